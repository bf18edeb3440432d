#include "pdfsign/CSignPDF.h"

#include "pdfsign/CPDFException.h"
#include "pdfwriter/CPdfCreator.h"
#include "platform/CInvalidArgException.h"
#include "platform/LastError.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr const char* kUnrecognized = "Unrecognized PDF file!";
constexpr DWORD kCertEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Handles of one signing, released in reverse order of acquisition.
struct StoreHandle {
    HCERTSTORE h = nullptr;
    ~StoreHandle() {
        if (h)
            CertCloseStore(h, 0);
    }
};
struct CertHandle {
    PCCERT_CONTEXT h = nullptr;
    ~CertHandle() {
        if (h)
            CertFreeCertificateContext(h);
    }
};
struct ProvHandle {
    HCRYPTPROV h = 0;
    ~ProvHandle() {
        if (h)
            CryptReleaseContext(h, 0);
    }
};
struct HashHandle {
    HCRYPTHASH h = 0;
    ~HashHandle() {
        if (h)
            CryptDestroyHash(h);
    }
};

// An advisory lock that keeps a second signer off the file, standing in for
// opening it without sharing. It is taken on a descriptor of its own, so it
// lasts until this object goes, whatever happens to the reader's file.
class SignLock {
public:
    explicit SignLock(const char* path) {
        m_fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (m_fd < 0)
            return; // the reader's open reports why
        if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            int error = errno;
            ::close(m_fd);
            m_fd = -1;
            CFileException e = CFileException::FromErrno(error, path, "cannot lock");
            if (error == EWOULDBLOCK) {
                e.m_cause = CFileException::accessDenied;
                e.m_strAction = "is being signed by another process; cannot lock";
            }
            throw e;
        }
    }
    ~SignLock() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SignLock(const SignLock&) = delete;
    SignLock& operator=(const SignLock&) = delete;

private:
    int m_fd = -1;
};

void WriteText(CFile& file, const std::string& text) {
    file.Write(text.data(), static_cast<UINT>(text.size()));
}

std::string Format(const char* format, unsigned long a, unsigned long b = 0) {
    char text[128];
    int n = std::snprintf(text, sizeof text, format, a, b);
    return std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

} // namespace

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

void CSignPDF::SignFile(int index, const char* path) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_certIds.size())
        return;
    m_bAppended = false;
    m_reader = std::make_unique<CPdfReader>();
    SignLock lock(path);
    // The result is not needed: BuildUpdate makes the checks that matter for
    // signing and refuses the file with its own message.
    m_reader->Open(path, TRUE);

    try {
        BuildUpdate(m_providers[static_cast<std::size_t>(index)].c_str());

        StoreHandle store;
        store.h =
            CertOpenStore(CERT_STORE_PROV_SYSTEM, 0, 0,
                          CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG, u"My");
        CertHandle cert;
        if (store.h)
            cert.h = CertFindCertificateInStore(store.h, kCertEncoding, 0, CERT_FIND_CERT_ID,
                                                &m_certIds[static_cast<std::size_t>(index)]->id,
                                                nullptr);
        // A certificate removed since it was listed cannot sign; say so now
        // rather than through the signing call's complaint about a null one.
        if (!cert.h)
            ThrowPdfError(nullptr);

        ProvHandle prov;
        if (!CryptAcquireContextA(&prov.h, nullptr,
                                  m_providers[static_cast<std::size_t>(index)].c_str(),
                                  PROV_RSA_FULL, 0))
            ThrowPdfError(nullptr);
        // A failure here shows at the first CryptHashData.
        HashHandle hash;
        CryptCreateHash(prov.h, CALG_SHA1, 0, 0, &hash.h);

        HashFileRange(m_nContentsStart, hash.h, 0);
        ULONGLONG end = File().SeekToEnd();
        HashFileRange(static_cast<UINT>(end), hash.h, m_nContentsEnd);

        BYTE digest[kHashValueBufferBytes];
        DWORD digestLen = sizeof digest;
        if (!CryptGetHashParam(hash.h, HP_HASHVAL, digest, &digestLen, 0))
            ThrowPdfError(nullptr);

        CRYPT_SIGN_MESSAGE_PARA para{};
        para.cbSize = sizeof para;
        para.dwMsgEncodingType = PKCS_7_ASN_ENCODING;
        para.pSigningCert = cert.h;
        para.HashAlgorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_SHA1RSA);
        PCCERT_CONTEXT messageCerts[1] = {cert.h};
        para.cMsgCert = 1;
        para.rgpMsgCert = messageCerts;
        const BYTE* items[1] = {digest};
        DWORD itemLengths[1] = {digestLen};
        std::vector<BYTE> message(kSignatureBufferBytes);
        DWORD messageLen = kSignatureBufferBytes;
        if (!CryptSignMessage(&para, FALSE, 1, items, itemLengths, message.data(), &messageLen))
            ThrowPdfError(nullptr);
        // The digits must end before the placeholder's closing '>'.
        if (messageLen > kMaxSignatureBytes) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            ThrowPdfError(nullptr);
        }

        static constexpr char kDigits[] = "0123456789abcdef";
        std::string hex;
        hex.reserve(2 * messageLen);
        for (DWORD i = 0; i < messageLen; ++i) {
            hex += kDigits[message[i] >> 4];
            hex += kDigits[message[i] & 0x0F];
        }
        File().Seek(m_nContentsStart + 1, CFile::begin);
        WriteText(File(), hex);
        m_bAppended = false; // from here on the update is the signed document
    } catch (const CPDFException&) {
        throw; // ThrowPdfError has cut off the update and closed the file
    } catch (...) {
        RestoreFile();
        throw;
    }
    File().Close();
}

void CSignPDF::BuildUpdate(const char* name) {
    CPdfCreator writer;
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    CPdfReader& reader = *m_reader;

    const PdfDictionaryPayload* trailer = reader.m_section.trailer.Dictionary();
    if (!trailer)
        ThrowPdfError(kUnrecognized);
    const PdfValue* root = reader.FindKey(*trailer, "Root");
    const PdfRef* rootRef = root ? root->Reference() : nullptr;
    if (!rootRef)
        ThrowPdfError(kUnrecognized);
    const LONG catalogNumber = rootRef->nObject;
    PdfObject* catalog = reader.GetObject(*rootRef);
    const PdfDictionaryPayload* catalogDict = catalog ? catalog->value.Dictionary() : nullptr;
    if (!catalogDict)
        ThrowPdfError(kUnrecognized);
    const PdfValue* pagesValue = reader.FindKey(*catalogDict, "Pages");
    const PdfDictionaryPayload* pages =
        pagesValue ? reader.ResolveDictionary(*pagesValue) : nullptr;
    if (!pages)
        ThrowPdfError(kUnrecognized);
    const PdfValue* kidsValue = reader.FindKey(*pages, "Kids");
    const PdfArrayPayload* kids = kidsValue ? kidsValue->Array() : nullptr;
    if (!kids)
        ThrowPdfError(kUnrecognized);
    if (kids->empty())
        throw CInvalidArgException("the page tree's /Kids array is empty");
    const PdfRef* kidRef = kids->front().Reference();
    if (!kidRef)
        ThrowPdfError(kUnrecognized);
    const LONG kidNumber = kidRef->nObject;
    PdfObject* kid = reader.GetObject(*kidRef);
    // A kid that is no dictionary would be written back as an empty object,
    // which would take the page out of the document.
    if (!kid || !kid->value.Dictionary())
        ThrowPdfError(kUnrecognized);

    CFile& file = File();
    m_nOriginalLength = file.SeekToEnd();
    m_bAppended = true;
    WriteText(file, "\n");

    writer.BeginUpdate(&file, static_cast<int>(reader.GetEntryCount()));
    writer.m_nPrevXref = static_cast<std::uint32_t>(reader.GetStartXref());

    // The calendar fields are UTC, as the "-00'00'" after them says.
    const std::string date = CPdfCreator::FormatTime("%Y%m%d%H%M%S", now);

    const int sigNumber = writer.BeginObject();
    WriteText(file, "<</Contents <");
    m_nContentsStart = static_cast<UINT>(file.GetPosition() - 1);
    WriteText(file, std::string(kPlaceholderDigits, '0'));
    m_nContentsEnd = static_cast<UINT>(file.GetPosition() + 1);
    WriteText(file, Format("> /ByteRange [0000000000 %010lu %010lu 0000000000]", m_nContentsStart,
                           m_nContentsEnd));
    PdfValue nameValue;
    nameValue.SetString(name ? name : "");
    std::string signer;
    CPdfReader::AppendValue(signer, nameValue);
    WriteText(file, " /Location (PT) /Name " + signer + " /Reason (Document Seal) /M (D:" + date +
                        "-00'00') /SubFilter /adbe.pkcs7.sha1 /Filter /Adobe.PPKMS /Type /Sig ");
    WriteText(file, ">>\n");
    writer.EndObject();

    writer.BeginObject();
    writer.WriteDictionary(Format("/Fields [%lu 0 R] /SigFlags 3", sigNumber + 2ul));
    writer.EndObject();

    writer.BeginObject();
    writer.WriteDictionary(
        Format("/FT /Sig /Type /Annot /Subtype /Widget /V %lu 0 R /T (ASSINATURA) "
               "/Rect [0 0 0 0] /H /N",
               static_cast<unsigned long>(sigNumber)));
    writer.EndObject();

    writer.m_nRootObject = writer.BeginObject(static_cast<int>(catalogNumber));
    CPdfReader::WriteExtendedDictionary(file, catalog->value,
                                        Format("/Perms <</DocMDP %lu 0 R>> /AcroForm %lu 0 R",
                                               static_cast<unsigned long>(sigNumber),
                                               sigNumber + 1ul));
    WriteText(file, "\r\n");
    writer.EndObject();

    writer.BeginObject(static_cast<int>(kidNumber));
    CPdfReader::WriteExtendedDictionary(file, kid->value,
                                        Format("/Annots [%lu 0 R]", sigNumber + 2ul));
    WriteText(file, "\r\n");
    writer.EndObject();

    writer.EndDocument();

    const ULONGLONG total = file.GetPosition();
    file.Seek(m_nContentsEnd + kByteRangeLengthOffset, CFile::begin);
    WriteText(file, Format("%010lu", static_cast<unsigned long>(total - m_nContentsEnd)));
}

void CSignPDF::HashFileRange(UINT length, HCRYPTHASH hash, UINT offset) {
    CFile& file = File();
    file.Seek(offset, CFile::begin);
    BYTE buffer[kHashBlockBytes];
    while (length > 0) {
        UINT got = file.Read(buffer, length < sizeof buffer ? length : sizeof buffer);
        if (got == 0)
            break;
        BOOL ok = CryptHashData(hash, buffer, got, 0);
        length -= got;
        if (!ok)
            ThrowPdfError(nullptr);
    }
}

void CSignPDF::ThrowPdfError(const char* message) {
    std::string text;
    DWORD error = 0;
    if (message) {
        text = message;
    } else {
        error = GetLastError();
        char code[16];
        std::snprintf(code, sizeof code, "%X", static_cast<unsigned>(error));
        text = code;
    }
    RestoreFile();
    if (m_reader)
        File().Abort();
    throw CPDFException(std::move(text), error);
}

void CSignPDF::RestoreFile() noexcept {
    if (!m_bAppended || !m_reader)
        return;
    m_bAppended = false;
    CFile& file = File();
    if (!file.IsOpen())
        return;
    // Every byte this signing wrote lies past the old end, the placeholder
    // and the /ByteRange patch included, so cutting there restores the file.
    while (::ftruncate(file.m_hFile, static_cast<off_t>(m_nOriginalLength)) != 0 &&
           errno == EINTR) {
    }
}
