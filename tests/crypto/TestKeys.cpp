/*
 * Creates the fresh OpenSSL keys and certificates the crypto tests use and adds them to the user's
 * certificate store. Results are wrapped in the unique_ptr types from TestKeys.h, so they are
 * freed when they go out of scope. Build is shared by self-signed and issued certificates.
 * Failures are reported as test expectations, not by return value.
 */
#include "tests/crypto/TestKeys.h"

#include "platform/crypto/CertificateStore.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/rand.h>

namespace testkeys {

Key MakeRsaKey(int bits) {
    return Key(EVP_RSA_gen(static_cast<unsigned>(bits)));
}

Key MakeEcKey() {
    // The key is on curve P-256.
    return Key(EVP_EC_gen("P-256"));
}

namespace {

// A certificate for `key` with `entries` as its subject, signed by
// `issuerKey` under the issuer name `issuer` (null: its own subject).
Cert Build(EVP_PKEY* key, const std::vector<std::pair<std::string, std::string>>& entries,
           const X509_NAME* issuer, EVP_PKEY* issuerKey) {
    // Setup steps report failures through EXPECT and the certificate is still returned, so a test
    // that uses it goes on and fails later.
    Cert cert(X509_new());
    X509_set_version(cert.get(), X509_VERSION_3);
    unsigned char serial[12];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 12-byte serial a positive DER INTEGER.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    // The certificate is valid from now for 86400 seconds, which is one day.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_NAME* name = X509_get_subject_name(cert.get());
    for (const auto& [field, value] : entries)
        EXPECT_EQ(1, X509_NAME_add_entry_by_txt(
                         name, field.c_str(), MBSTRING_UTF8,
                         reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0));
    // With no issuer given, the subject name is reused, which makes the certificate self-signed
    // when `issuerKey` is `key`.
    X509_set_issuer_name(cert.get(), issuer ? issuer : name);
    X509_set_pubkey(cert.get(), key);
    EXPECT_GT(X509_sign(cert.get(), issuerKey, EVP_sha256()), 0);
    return cert;
}

} // namespace

Cert MakeCertificate(EVP_PKEY* key,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
    return Build(key, entries, nullptr, key);
}

Cert IssueCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer,
                      EVP_PKEY* issuerKey) {
    return Build(key, {{"CN", commonName}}, X509_get_subject_name(issuer), issuerKey);
}

std::string AddToStore(X509* cert, EVP_PKEY* key, const std::string& friendlyName) {
    std::string id, why;
    // On failure the store's reason is printed with the failed expectation.
    EXPECT_TRUE(vardeo::CertificateStore::Add(cert, key, friendlyName, id, why)) << why;
    return id;
}

std::string Der(X509* cert) {
    unsigned char* der = nullptr;
    int len = i2d_X509(cert, &der);
    // i2d_X509 allocates `der` when it starts null. A negative length yields an empty string, and
    // the buffer is still freed.
    std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(len > 0 ? len : 0));
    OPENSSL_free(der);
    return bytes;
}

} // namespace testkeys
