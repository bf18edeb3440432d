// Key material for the crypto tests, made fresh in every test: nothing of it
// is kept in the repository.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace testkeys {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* x) const { X509_free(x); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key MakeRsaKey(int bits = 2048);
Key MakeEcKey();

// A self-signed certificate for `key` whose subject holds `entries` (field
// name, UTF-8 value) in order, with a random serial number.
Cert MakeCertificate(EVP_PKEY* key,
                     const std::vector<std::pair<std::string, std::string>>& entries);
inline Cert MakeCertificate(EVP_PKEY* key, const std::string& commonName) {
    return MakeCertificate(key, {{"CN", commonName}});
}

// A certificate for `key` named `commonName` that `issuer` issued and
// `issuerKey` signed (no extensions: only names and the signature link them).
Cert IssueCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer,
                      EVP_PKEY* issuerKey);

// Adds to the user's store; returns the entry id (fails the test otherwise).
std::string AddToStore(X509* cert, EVP_PKEY* key, const std::string& friendlyName = "");

// DER of a certificate.
std::string Der(X509* cert);

} // namespace testkeys
