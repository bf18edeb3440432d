#include "pdfsign/CSignPDF.h"

#include <new>

CSignPDF::CertIdRecord::CertIdRecord(const CERT_INFO& info)
    : issuer(info.Issuer.pbData, info.Issuer.pbData + info.Issuer.cbData),
      serial(info.SerialNumber.pbData, info.SerialNumber.pbData + info.SerialNumber.cbData) {
    id.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
    id.IssuerSerialNumber.Issuer = {static_cast<DWORD>(issuer.size()), issuer.data()};
    id.IssuerSerialNumber.SerialNumber = {static_cast<DWORD>(serial.size()), serial.data()};
}

CSignPDF::CSignPDF() = default;

CSignPDF::~CSignPDF() = default;

void CSignPDF::EnumCertificates(std::vector<std::string>& names) {
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM, 0, 0,
                      CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG, u"My");
    if (!store)
        return;
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
        char name[kNameBufferChars];
        CertGetNameStringA(cert, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, name, sizeof name);

        HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
        DWORD keySpec = 0;
        BOOL callerFrees = FALSE;
        if (!CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, &keySpec, &callerFrees))
            continue;
        BYTE provider[kProviderNameBytes] = {};
        DWORD providerLen = sizeof provider;
        if (!CryptGetProvParam(prov, PP_NAME, provider, &providerLen, 0))
            provider[0] = 0;
        provider[sizeof provider - 1] = 0;
        try {
            // All three grow together or not at all, so the indexes stay in step.
            auto record = std::make_unique<CertIdRecord>(*cert->pCertInfo);
            std::string displayName(name);
            std::string providerName(reinterpret_cast<const char*>(provider));
            m_certIds.reserve(m_certIds.size() + 1);
            m_providers.reserve(m_providers.size() + 1);
            names.reserve(names.size() + 1);
            names.push_back(std::move(displayName));
            m_providers.push_back(std::move(providerName));
            m_certIds.push_back(std::move(record));
        } catch (const std::bad_alloc&) {
            // Nothing is reported from here; the certificate is simply not listed.
        }
        CryptReleaseContext(prov, 0);
    }
    CertCloseStore(store, 0);
}
