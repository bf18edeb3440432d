// Detached CMS SignedData messages (RFC 5652) over bytes the caller has
// hashed, made with the key of a certificate of the "My" store.
//
// The message has one signer, identified by issuer and serial number, and
// carries the signer's certificate and the certificates of its chain that
// the store holds (kept with the certificate, or listed in the same store),
// up to a self-signed one. Its signed attributes are content-type (data),
// message-digest and, by profile:
//   Pkcs7Detached  signing-time;
//   Cades          signing-certificate-v2 (ESS, RFC 5035) and no
//                  signing-time, as CAdES-B/PAdES baseline signatures have it.
// With a timestamp server, the token it gives for the signature value is
// added as the unsigned attribute signature-time-stamp (RFC 3161 appendix A).
//
// The digest algorithm follows the key: SHA-256 (every RSA key and P-256),
// SHA-384 for P-384, SHA-512 for P-521. RSA signs PKCS #1 v1.5, EC signs
// ECDSA.
#pragma once

#include "platform/crypto/CryptoApi.h"

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

struct evp_md_st;

class CCmsSigner {
public:
    enum class Profile { Pkcs7Detached, Cades };

    // Room for what a message holds besides its certificates: structure,
    // attributes and a signature of the largest key.
    static constexpr std::size_t kBaseBytes = 3072;
    // Room reserved for a timestamp token (with the server's certificates).
    static constexpr std::size_t kTimestampBytes = 12288;
    // Certificates followed from the signer towards its root.
    static constexpr int kMaxChainDepth = 8;

    // The digest for the key of `cert`; null when the certificate cannot be read.
    static const evp_md_st* DigestFor(PCCERT_CONTEXT cert);

    // The key of `cert` in words, as the certificate states it: "RSA 2048",
    // "EC P-256"; "unknown" when it cannot be read.
    static std::string KeyType(PCCERT_CONTEXT cert);
    static bool IsRsaKey(PCCERT_CONTEXT cert);

    // An upper bound of the message's size for `cert` (its chain counted),
    // with or without a timestamp.
    static std::size_t SizeBound(PCCERT_CONTEXT cert, bool timestamp);

    // The message for `digest` (made with DigestFor(cert)) of the signed
    // bytes. `signingTime` goes into the signing-time attribute where the
    // profile has one; `tsaUrl` (empty: none) is the timestamp server. False
    // with the error code (GetLastError style: a key's SCARD_W_*, NTE_BAD_KEY,
    // TRUST_E_TIME_STAMP for the timestamp, NTE_FAIL) in `error` and the
    // reason in words in `why`. Never throws.
    static bool Sign(PCCERT_CONTEXT cert, Profile profile, const unsigned char* digest,
                     std::size_t digestLength, std::time_t signingTime, const std::string& tsaUrl,
                     std::vector<BYTE>& message, DWORD& error, std::string& why);
};
