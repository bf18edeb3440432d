// A private key that stays on its token, as an OpenSSL EVP_PKEY: every
// signature OpenSSL asks of it (PKCS #7, CMS, a plain EVP_PKEY_sign) is made
// by the token (CKM_RSA_PKCS for RSA, CKM_ECDSA for EC keys). The public half
// comes from the certificate. The EVP_PKEY holds the session it signs in, so
// the token stays open and logged in while the key lives.
//
// OpenSSL 3 still drives keys like this through its RSA and EC_KEY method
// tables (the way engines work), and keeps such keys apart from its
// providers; Debian 12 ships no PKCS #11 provider for OpenSSL 3.
//
// A key whose token needs a PIN for every signature (CKA_ALWAYS_AUTHENTICATE)
// asks again through CPinPrompt before each one.
#pragma once

#include "platform/crypto/CPkcs11Session.h"

#include <memory>
#include <string>

struct evp_pkey_st;

class CTokenKey {
public:
    struct KeyFree {
        void operator()(evp_pkey_st* key) const;
    };
    using KeyPtr = std::unique_ptr<evp_pkey_st, KeyFree>;

    // The key object `key` in `session`, with the public key of `publicKey`
    // (an RSA or EC key). `request` names the certificate and token when the
    // token asks for the PIN again. Null when the key type is neither.
    static KeyPtr Make(std::shared_ptr<CPkcs11Session> session, CK_OBJECT_HANDLE key,
                       const evp_pkey_st* publicKey, const std::string& certificate,
                       const std::string& token);

    // The PKCS #11 result of the last signature that failed on this thread,
    // CKR_OK when none did (or the user cancelled a PIN prompt:
    // CKR_FUNCTION_CANCELED).
    static CK_RV LastSignError();
    static void ClearLastSignError();
};
