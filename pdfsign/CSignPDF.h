// Signs PDF files in place with a certificate from the current user's "My"
// store.
//
// EnumCertificates lists the certificates whose private key this user can
// use, by display name, and keeps for each one, at the same index, what
// signing needs later: an identifier that finds the certificate again
// (issuer and serial number, owned copies) and the name of the provider that
// holds its key. It appends to the caller's list without emptying it, so a
// caller that wants the indexes to line up passes an empty list. It neither
// throws nor reports anything: an empty or unreadable store lists nothing.
#pragma once

#include "platform/crypto/CryptoApi.h"

#include <memory>
#include <string>
#include <vector>

class CSignPDF {
public:
    // Display names are cut to this many bytes, as the name buffer holds 255
    // characters with the terminating zero.
    static constexpr DWORD kNameBufferChars = 255;
    static constexpr DWORD kProviderNameBytes = 255;

    CSignPDF();
    virtual ~CSignPDF();
    CSignPDF(const CSignPDF&) = delete;
    CSignPDF& operator=(const CSignPDF&) = delete;

    void EnumCertificates(std::vector<std::string>& names);

    // What EnumCertificates kept, by list index.
    std::size_t CertificateCount() const { return m_certIds.size(); }
    const CERT_ID& CertId(std::size_t index) const { return m_certIds.at(index)->id; }
    const std::string& Provider(std::size_t index) const { return m_providers.at(index); }

private:
    // A CERT_ID of the issuer-and-serial-number kind whose blobs point into
    // its own copies of the certificate's bytes.
    struct CertIdRecord {
        CERT_ID id{};
        std::vector<BYTE> issuer;
        std::vector<BYTE> serial;

        CertIdRecord(const CERT_INFO& info);
        CertIdRecord(const CertIdRecord&) = delete;
        CertIdRecord& operator=(const CertIdRecord&) = delete;
    };

    std::vector<std::unique_ptr<CertIdRecord>> m_certIds;
    std::vector<std::string> m_providers;
};
