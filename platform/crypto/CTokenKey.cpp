// The method tables below are OpenSSL's interface for keys held elsewhere;
// OpenSSL 3 marks it deprecated in favour of providers but keeps it working.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "platform/crypto/CTokenKey.h"

#include "platform/crypto/CPinPrompt.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <mutex>

namespace {

// Set only when a signature fails and never reset here, so a caller learns something only by
// calling ClearLastSignError before signing. Being thread_local keeps one thread's failure from
// showing on another.
thread_local CK_RV t_lastSignError = CKR_OK;

// Carried inside each token key's RSA or EC_KEY object: the session that signs, the key's handle
// in it, whether every signature needs its own PIN, and the names the PIN prompt shows.
struct TokenKeyData {
    std::shared_ptr<CPkcs11Session> session;
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    bool alwaysAuthenticate = false;
    std::string certificate;
    std::string token;
};

// Registered as the free callback of both ex-data indexes, so freeing the RSA or EC_KEY deletes
// its TokenKeyData and drops its share of the session.
void FreeData(void* /*parent*/, void* ptr, CRYPTO_EX_DATA* /*ad*/, int /*idx*/, long /*argl*/,
              void* /*argp*/) {
    delete static_cast<TokenKeyData*>(ptr);
}

// The static initializer allocates the index on first use; every later call returns that same
// index.
int RsaIndex() {
    static const int index =
        CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_RSA, 0, nullptr, nullptr, nullptr, FreeData);
    return index;
}
int EcIndex() {
    static const int index =
        CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_EC_KEY, 0, nullptr, nullptr, nullptr, FreeData);
    return index;
}

// One signature by the token: init, the per-operation PIN when the key asks
// for one, sign.
bool TokenSign(TokenKeyData& data, CK_MECHANISM_TYPE mechanism, const unsigned char* in,
               std::size_t inLen, std::vector<unsigned char>& out) {
    // SignInit comes first because a context-specific login applies to an operation already begun.
    CK_RV rv = data.session->SignInit(mechanism, data.key);
    if (rv == CKR_OK && data.alwaysAuthenticate) {
        PinRequest request{data.certificate, data.token};
        // Only CKR_PIN_INCORRECT loops, with retry set so the prompt can say the last PIN was
        // wrong. A cancelled prompt or any other Login result ends the loop.
        for (;;) {
            CSecret pin;
            if (!CPinPrompt::Ask(request, pin)) {
                rv = CKR_FUNCTION_CANCELED;
                break;
            }
            rv = data.session->Login(CKU_CONTEXT_SPECIFIC, &pin.Text());
            if (rv != CKR_PIN_INCORRECT)
                break;
            request.retry = true;
        }
        if (rv != CKR_OK) {
            // End the operation that was begun; its result does not matter.
            std::vector<unsigned char> ignored;
            data.session->Sign(in, inLen, ignored);
        }
    }
    if (rv == CKR_OK)
        rv = data.session->Sign(in, inLen, out);
    if (rv != CKR_OK)
        t_lastSignError = rv;
    return rv == CKR_OK;
}

// OpenSSL calls this for RSA private-key operations. It returns the signature length, or -1 for
// other padding or a failed signature. The size check keeps the copy within `to`, which OpenSSL
// sizes to RSA_size.
int RsaPrivateEncrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa,
                      int padding) {
    auto* data = static_cast<TokenKeyData*>(RSA_get_ex_data(rsa, RsaIndex()));
    std::vector<unsigned char> signature;
    // PKCS #1 v1.5 signatures only: the DigestInfo arrives here encoded.
    if (!data || padding != RSA_PKCS1_PADDING || flen < 0 ||
        !TokenSign(*data, CKM_RSA_PKCS, from, static_cast<std::size_t>(flen), signature) ||
        signature.size() > static_cast<std::size_t>(RSA_size(rsa)))
        return -1;
    std::memcpy(to, signature.data(), signature.size());
    return static_cast<int>(signature.size());
}

int RsaPrivateDecrypt(int, const unsigned char*, unsigned char*, RSA*, int) {
    return -1; // these keys sign, nothing else
}

ECDSA_SIG* EcSign(const unsigned char* digest, int digestLen, const BIGNUM*, const BIGNUM*,
                  EC_KEY* ec) {
    auto* data = static_cast<TokenKeyData*>(EC_KEY_get_ex_data(ec, EcIndex()));
    std::vector<unsigned char> raw;
    if (!data || digestLen < 0 ||
        !TokenSign(*data, CKM_ECDSA, digest, static_cast<std::size_t>(digestLen), raw) ||
        raw.empty() || raw.size() % 2 != 0)
        return nullptr;
    // The token answers r and s side by side, each as wide as the order.
    const int half = static_cast<int>(raw.size() / 2);
    // For P-256 the token returns 64 bytes: r is bytes 0–31 and s is bytes 32–63.
    BIGNUM* r = BN_bin2bn(raw.data(), half, nullptr);
    BIGNUM* s = BN_bin2bn(raw.data() + half, half, nullptr);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // On failure everything made here is freed; the BN and ECDSA_SIG free functions accept null.
    // Once ECDSA_SIG_set0 succeeds, sig owns r and s.
    if (!r || !s || !sig || ECDSA_SIG_set0(sig, r, s) != 1) {
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(sig);
        return nullptr;
    }
    return sig;
}

const RSA_METHOD* TokenRsaMethod() {
    // Built once and kept for the process. It starts as a copy of OpenSSL's own table, so
    // public-key operations still work from the copied public half.
    static RSA_METHOD* method = [] {
        RSA_METHOD* m = RSA_meth_dup(RSA_PKCS1_OpenSSL());
        if (m) {
            RSA_meth_set1_name(m, "Vardeo token RSA key");
            RSA_meth_set_priv_enc(m, RsaPrivateEncrypt);
            RSA_meth_set_priv_dec(m, RsaPrivateDecrypt);
        }
        return m;
    }();
    return method;
}

const EC_KEY_METHOD* TokenEcMethod() {
    static EC_KEY_METHOD* method = [] {
        EC_KEY_METHOD* m = EC_KEY_METHOD_new(EC_KEY_OpenSSL());
        if (m) {
            int (*sign)(int, const unsigned char*, int, unsigned char*, unsigned int*,
                        const BIGNUM*, const BIGNUM*, EC_KEY*) = nullptr;
            // Keeps OpenSSL's own sign routine, which hands signing to this table's sign_sig entry
            // (EcSign) and DER-encodes its result. sign_setup stays null because the token needs
            // no precomputation.
            EC_KEY_METHOD_get_sign(EC_KEY_OpenSSL(), &sign, nullptr, nullptr);
            EC_KEY_METHOD_set_sign(m, sign, nullptr, EcSign);
        }
        return m;
    }();
    return method;
}

} // namespace

void CTokenKey::KeyFree::operator()(evp_pkey_st* key) const {
    EVP_PKEY_free(key);
}

CK_RV CTokenKey::LastSignError() {
    return t_lastSignError;
}

void CTokenKey::ClearLastSignError() {
    t_lastSignError = CKR_OK;
}

CTokenKey::KeyPtr CTokenKey::Make(std::shared_ptr<CPkcs11Session> session, CK_OBJECT_HANDLE key,
                                  const evp_pkey_st* publicKey, const std::string& certificate,
                                  const std::string& token) {
    auto data = std::make_unique<TokenKeyData>();
    // Must be read before the next line moves `session` away.
    data->alwaysAuthenticate = session->Flag(key, CKA_ALWAYS_AUTHENTICATE, false);
    data->session = std::move(session);
    data->key = key;
    data->certificate = certificate;
    data->token = token;

    KeyPtr pkey(EVP_PKEY_new());
    if (!pkey)
        return nullptr;
    switch (EVP_PKEY_get_base_id(publicKey)) {
    case EVP_PKEY_RSA: {
        const RSA* pub = EVP_PKEY_get0_RSA(publicKey);
        // The copy holds only public components; the private operations come from the method table
        // set next.
        RSA* rsa = pub && TokenRsaMethod() ? RSAPublicKey_dup(pub) : nullptr;
        if (!rsa)
            break;
        if (RSA_set_method(rsa, TokenRsaMethod()) != 1 ||
            RSA_set_ex_data(rsa, RsaIndex(), data.get()) != 1) {
            RSA_free(rsa);
            break;
        }
        // From here on, freeing rsa deletes the data through FreeData, so the failure path below
        // frees it only that way.
        data.release(); // the RSA object owns it now
        if (EVP_PKEY_assign_RSA(pkey.get(), rsa) != 1) {
            RSA_free(rsa);
            break;
        }
        return pkey;
    }
    case EVP_PKEY_EC: {
        const EC_KEY* pub = EVP_PKEY_get0_EC_KEY(publicKey);
        EC_KEY* ec = pub && TokenEcMethod() ? EC_KEY_dup(pub) : nullptr;
        if (!ec)
            break;
        if (EC_KEY_set_method(ec, TokenEcMethod()) != 1 ||
            EC_KEY_set_ex_data(ec, EcIndex(), data.get()) != 1) {
            EC_KEY_free(ec);
            break;
        }
        data.release();
        if (EVP_PKEY_assign_EC_KEY(pkey.get(), ec) != 1) {
            EC_KEY_free(ec);
            break;
        }
        return pkey;
    }
    default:
        break;
    }
    // Every failed path ends here, and the errors queued by the OpenSSL calls are dropped so none
    // linger for later callers.
    ERR_clear_error();
    return nullptr;
}
