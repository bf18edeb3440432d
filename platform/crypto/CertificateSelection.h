// Which listed certificate a setting or a --cert argument names. The display
// name comes first (matched exactly, the first one listed wins); failing
// that, a selection may
// be "sha256:" and the certificate's SHA-256 fingerprint in hexadecimal (as
// `vardeo cert list` shows it; letter case does not matter) or the pkcs11:
// URI of a token's certificate, so that two certificates of one name stay
// apart.
#pragma once

#include "platform/crypto/CryptoApi.h"

#include <functional>
#include <string>
#include <vector>

namespace vardeo::crypto {

// The index in `names` of the certificate `selection` names, or -1. `idAt(i)`
// is the identifier kept for entry i of the list (issuer and serial number).
int SelectCertificate(const std::vector<std::string>& names,
                      const std::function<const CERT_ID&(std::size_t)>& idAt,
                      const std::string& selection);

// For each entry of `names`, what a setting stores to choose it: its name
// when no other entry has that name, else its "sha256:" fingerprint, which
// keeps it apart from the others (its name when the certificate cannot be
// found again).
std::vector<std::string> Selections(const std::vector<std::string>& names,
                                    const std::function<const CERT_ID&(std::size_t)>& idAt);

// "sha256:" and the lower-case hexadecimal SHA-256 of the encoded certificate.
std::string Fingerprint(PCCERT_CONTEXT cert);

// The pkcs11: URI of a certificate from a token or the NSS database (as
// SelectCertificate takes it); empty for one of Vardeo's own store.
std::string Pkcs11Uri(PCCERT_CONTEXT cert);

} // namespace vardeo::crypto
