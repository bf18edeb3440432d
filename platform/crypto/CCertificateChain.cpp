/*
 * Finds the certificates above a given one by name and by signature. Issued first lets
 * X509_check_issued compare the names and key identifiers, and only then proves the match by
 * verifying the certificate's signature with the issuer's public key. Build climbs from the leaf
 * one level at a time, at each level taking the first unused candidate that Issued accepts for the
 * current certificate, and returns those candidates' positions.
 */
#include "platform/crypto/CCertificateChain.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

// Verification runs only when the name check passes, and a missing public key counts as no match.
// The OpenSSL error queue is cleared on every path, so a failed check leaves nothing behind for
// later callers to pick up.
bool CCertificateChain::Issued(X509* issuer, X509* cert) {
    bool issued = issuer && cert && X509_check_issued(issuer, cert) == X509_V_OK;
    EVP_PKEY* key = issued ? X509_get0_pubkey(issuer) : nullptr;
    issued = key && X509_verify(cert, key) == 1;
    ERR_clear_error();
    return issued;
}

std::vector<std::size_t> CCertificateChain::Build(X509* leaf,
                                                  const std::vector<X509*>& candidates) {
    std::vector<std::size_t> chain;
    std::vector<bool> used(candidates.size(), false);
    X509* current = leaf;
    // Three things stop the climb: a self-signed certificate, a level with no issuer among the
    // candidates, or kMaxDepth levels. With kMaxDepth 8, at most 8 positions come back.
    for (int depth = 0; current && depth < kMaxDepth; ++depth) {
        if (X509_check_issued(current, current) == X509_V_OK)
            break; // self-signed: the top
        std::size_t found = candidates.size();
        // At each level the first matching candidate in list order is taken. The used flags keep
        // two certificates that issued each other from looping until the depth limit.
        for (std::size_t i = 0; i < candidates.size() && found == candidates.size(); ++i)
            if (!used[i] && candidates[i] && X509_cmp(candidates[i], leaf) != 0 &&
                Issued(candidates[i], current))
                found = i;
        if (found == candidates.size())
            break;
        used[found] = true;
        chain.push_back(found);
        current = candidates[found];
    }
    ERR_clear_error();
    return chain;
}
