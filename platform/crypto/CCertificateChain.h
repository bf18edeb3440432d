// The issuers of a certificate among the certificates a source holds, found
// by name and proven by signature: a candidate counts as the issuer only when
// its subject (and key identifier, where both have one) matches the
// certificate's issuer and its public key verifies the certificate's
// signature, so a certificate that merely bears the issuer's name is passed
// over.
#pragma once

#include <cstddef>
#include <vector>

struct x509_st;

class CCertificateChain {
public:
    // Issuers followed above the certificate at most.
    static constexpr int kMaxDepth = 8;

    // Whether `issuer` issued `cert`: names match and its key made the
    // signature on `cert`.
    static bool Issued(x509_st* issuer, x509_st* cert);

    // The positions in `candidates` of the issuers of `leaf`, nearest
    // first, as far as a self-signed certificate, kMaxDepth, or the first
    // certificate whose issuer is not among them. A candidate equal to
    // `leaf` is never taken, nor one taken before. Null candidates are
    // passed over.
    static std::vector<std::size_t> Build(x509_st* leaf, const std::vector<x509_st*>& candidates);
};
