/*
 * Turns entries of a certificate list into the strings a setting stores, and resolves such a
 * string back to an entry. Both directions open the current user's "My" store, look up entry i by
 * idAt(i) with CertFindCertificateInStore, compare, free each context and close the store.
 */
#include "platform/crypto/CertificateSelection.h"

#include "platform/crypto/CryptoHandles.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace vardeo::crypto {

// A null context or a failed digest returns only the prefix. For SHA-256's 32 bytes the text is 7
// + 64 = 71 characters of lower-case hex.
std::string Fingerprint(PCCERT_CONTEXT cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    std::string text = "sha256:";
    if (!cert || EVP_Digest(cert->pbCertEncoded, cert->cbCertEncoded, digest, &length, EVP_sha256(),
                            nullptr) != 1)
        return text;
    for (unsigned int i = 0; i < length; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        text += hex;
    }
    return text;
}

std::string Pkcs11Uri(PCCERT_CONTEXT cert) {
    const CertContextImpl* impl = cert ? CertContexts().Find(cert) : nullptr;
    if (!impl || !impl->record->token)
        return {};
    return impl->record->token->uri;
}

namespace {

// The name is wide, which IsMyStoreName assumes for any provider except the _A one.
HCERTSTORE OpenMyStore() {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM, 0, 0,
                         CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG, u"My");
}

} // namespace

std::vector<std::string> Selections(const std::vector<std::string>& names,
                                    const std::function<const CERT_ID&(std::size_t)>& idAt) {
    std::vector<std::string> selections = names;
    HCERTSTORE store = nullptr;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Only names that occur twice or more are replaced: for {"A","B","A"}, entries 0 and 2
        // become fingerprints and entry 1 stays "B".
        if (std::count(names.begin(), names.end(), names[i]) < 2)
            continue;
        // The store opens only once a duplicate is seen. If it fails to open, the remaining
        // entries keep their names.
        if (!store && !(store = OpenMyStore()))
            break;
        PCCERT_CONTEXT cert =
            CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                       CERT_FIND_CERT_ID, &idAt(i), nullptr);
        if (cert)
            selections[i] = Fingerprint(cert);
        // Called even when cert is null, which CertFreeCertificateContext accepts.
        CertFreeCertificateContext(cert);
    }
    if (store)
        CertCloseStore(store, 0);
    return selections;
}

int SelectCertificate(const std::vector<std::string>& names,
                      const std::function<const CERT_ID&(std::size_t)>& idAt,
                      const std::string& selection) {
    if (selection.empty())
        return -1;
    // A name first, whatever it looks like: every name selects as it did.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == selection)
            return static_cast<int>(i);
    const bool byFingerprint = selection.rfind("sha256:", 0) == 0;
    const bool byUri = selection.rfind("pkcs11:", 0) == 0;
    if (!byFingerprint && !byUri)
        return -1;
    std::string wanted = selection;
    // Fingerprint writes lower-case hex, so only a fingerprint selection is folded; a pkcs11: URI
    // is compared exactly.
    if (byFingerprint)
        for (char& c : wanted)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    HCERTSTORE store = OpenMyStore();
    if (!store)
        return -1;
    int found = -1;
    // The loop stops at the first match, so the lowest index wins.
    for (std::size_t i = 0; i < names.size() && found < 0; ++i) {
        PCCERT_CONTEXT cert =
            CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                       CERT_FIND_CERT_ID, &idAt(i), nullptr);
        if (!cert)
            continue;
        if ((byFingerprint ? Fingerprint(cert) : Pkcs11Uri(cert)) == wanted)
            found = static_cast<int>(i);
        CertFreeCertificateContext(cert);
    }
    CertCloseStore(store, 0);
    return found;
}

} // namespace vardeo::crypto
