#include "pdfsign/CSignPDF.h"

#include "pdfsign/CPDFException.h"
#include "pdfsign/CPdfSecurity.h"
#include "pdfwriter/CPdfCreator.h"
#include "platform/CInvalidArgException.h"
#include "platform/LastError.h"
#include "platform/crypto/CCmsSigner.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <set>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kUnrecognized = "Unrecognized PDF file!";
constexpr const char* kChanged = "the file changed while it was being signed";
constexpr const char* kTooLarge = "the signature is larger than the space reserved for it";
constexpr const char* kFieldName = "ASSINATURA";
// Fields of a form followed below the top level when looking for signatures.
constexpr int kMaxFieldDepth = 32;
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
// lasts until this object goes, whatever happens to the reader's file. It
// is also where a file that is no regular file is refused, before anything
// waits on it.
class SignLock {
public:
    explicit SignLock(const char* path) {
        m_fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (m_fd < 0)
            return; // the reader's open reports why
        if (::fstat(m_fd, &m_stat) != 0 || !S_ISREG(m_stat.st_mode)) {
            ::close(m_fd);
            m_fd = -1;
            throw CPDFException("it is not a regular file; only regular files are signed");
        }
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

    // Whether `fd` is the file this lock holds.
    bool Holds(int fd) const {
        struct stat st {};
        return m_fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
               st.st_dev == m_stat.st_dev && st.st_ino == m_stat.st_ino;
    }

private:
    int m_fd = -1;
    struct stat m_stat {};
};

void WriteText(CFile& file, const std::string& text) {
    file.Write(text.data(), static_cast<UINT>(text.size()));
}

std::string Printf(const char* format, unsigned long a, unsigned long b = 0) {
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

namespace {

std::string HexString(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out = "<";
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 0x0F];
    }
    return out + ">";
}

// A string as it is written into object `ref` of the document: plain, or
// encrypted as the document's strings are.
std::string StringText(const std::string& text, const CPdfSecurity* security, const PdfRef& ref) {
    PdfValue value;
    if (!security || security->GetMethod() == CPdfSecurity::Method::identity) {
        value.SetString(text);
        std::string out;
        CPdfReader::AppendValue(out, value);
        return out;
    }
    return HexString(security->EncryptString(text, ref.nObject, ref.nGeneration));
}

std::string RefText(const PdfRef& ref) {
    return std::to_string(ref.nObject) + " " + std::to_string(ref.nGeneration) + " R";
}

// An array's elements followed by one more.
std::string AppendedArray(const PdfArrayPayload* elements, const std::string& more) {
    std::string out = "[";
    if (elements) {
        for (const PdfValue& element : *elements) {
            CPdfReader::AppendValue(out, element);
            out += ' ';
        }
    }
    return out + more + "]";
}

// Where a container that the update changes lives: in the dictionary of
// the object that holds it (or nowhere yet), or in an object of its own,
// which is then written again under its own number.
struct Container {
    const PdfValue* value = nullptr; // the entry in its holder; null when absent
    PdfRef ref{-1, 0};               // its own object when the entry is a reference
    PdfObject* object = nullptr;     // that object

    bool OwnObject() const { return object != nullptr; }
};

// Looks `key` up in `holder` and, for a reference, reads the object;
// a reference to nothing (a free or missing object) counts as absent.
Container FindContainer(CPdfReader& reader, const PdfDictionaryPayload& holder, const char* key) {
    Container c;
    c.value = reader.FindKey(holder, key);
    if (!c.value)
        return c;
    if (const PdfRef* ref = c.value->Reference()) {
        if (ref->nObject >= 0 && ref->nObject < reader.GetSize())
            c.object = reader.GetObject(*ref);
        if (!c.object)
            c.value = nullptr;
        else
            c.ref = PdfRef{ref->nObject, c.object->nGeneration};
    } else if (c.value->IsNull()) {
        c.value = nullptr;
    }
    return c;
}

const PdfValue* Resolved(const Container& c) {
    return c.object ? &c.object->value : c.value;
}

// What the form holds already: the names of its top-level fields, and
// whether a field carries a signature.
struct FormState {
    std::set<std::string> names;
    bool signedField = false;
};

void ScanFields(CPdfReader& reader, const CPdfSecurity* security, const PdfArrayPayload& fields,
                const PdfRef& holder, int depth, bool inheritedSig, std::set<LONG>& seen,
                FormState& state) {
    for (const PdfValue& element : fields) {
        PdfRef owner = holder;
        const PdfDictionaryPayload* field = nullptr;
        if (const PdfRef* ref = element.Reference()) {
            if (ref->nObject < 0 || ref->nObject >= reader.GetSize() ||
                !seen.insert(ref->nObject).second)
                continue;
            PdfObject* object = reader.GetObject(*ref);
            if (!object)
                continue;
            field = object->value.Dictionary();
            owner = PdfRef{ref->nObject, object->nGeneration};
        } else {
            field = element.Dictionary();
        }
        if (!field)
            continue;
        const PdfValue* type = reader.FindKey(*field, "FT");
        const bool isSig = type && type->Name() ? *type->Name() == "Sig" : inheritedSig;
        const PdfValue* v = reader.FindKey(*field, "V");
        if (isSig && v && !v->IsNull())
            state.signedField = true;
        const PdfValue* name = reader.FindKey(*field, "T");
        if (depth == 0 && name && name->String())
            state.names.insert(security ? security->DecryptString(*name->String(), owner.nObject,
                                                                  owner.nGeneration)
                                        : *name->String());
        const PdfValue* kids = reader.FindKey(*field, "Kids");
        const PdfArrayPayload* kidArray = kids ? reader.ResolveArray(*kids) : nullptr;
        if (kidArray && depth < kMaxFieldDepth)
            ScanFields(reader, security, *kidArray, owner, depth + 1, isSig, seen, state);
    }
}

// The P value of an existing certification: 0 when there is none to read.
long DocMdpPermissions(CPdfReader& reader, const PdfDictionaryPayload& perms) {
    const PdfValue* docMdp = reader.FindKey(perms, "DocMDP");
    const PdfDictionaryPayload* signature = docMdp ? reader.ResolveDictionary(*docMdp) : nullptr;
    const PdfValue* references = signature ? reader.FindKey(*signature, "Reference") : nullptr;
    const PdfArrayPayload* list = references ? reader.ResolveArray(*references) : nullptr;
    if (!list)
        return 0;
    for (const PdfValue& element : *list) {
        const PdfDictionaryPayload* reference = reader.ResolveDictionary(element);
        const PdfValue* method =
            reference ? reader.FindKey(*reference, "TransformMethod") : nullptr;
        if (!method || !method->Name() || *method->Name() != "DocMDP")
            continue;
        const PdfValue* paramsValue = reader.FindKey(*reference, "TransformParams");
        const PdfDictionaryPayload* params =
            paramsValue ? reader.ResolveDictionary(*paramsValue) : nullptr;
        const PdfValue* p = params ? reader.FindKey(*params, "P") : nullptr;
        // A missing /P means 2.
        return p && p->Number() ? static_cast<long>(*p->Number()) : 2;
    }
    return 0;
}

} // namespace

const char* CSignPDF::FormatName(Format format) {
    switch (format) {
    case Format::Pkcs7Detached:
        return "adbe.pkcs7.detached";
    case Format::CadesDetached:
        return "ETSI.CAdES.detached";
    case Format::Pkcs7Sha1:
        break;
    }
    return "adbe.pkcs7.sha1";
}

bool CSignPDF::ParseFormat(const std::string& text, Format& format) {
    if (text.empty()) {
        format = kDefaultFormat;
        return true;
    }
    for (Format f : {Format::Pkcs7Sha1, Format::Pkcs7Detached, Format::CadesDetached}) {
        if (::strcasecmp(text.c_str(), FormatName(f)) == 0) {
            format = f;
            return true;
        }
    }
    return false;
}

CSignPDF::SignatureFormat CSignPDF::GetSignatureFormat() const {
    return SignatureFormat{m_format == Format::Pkcs7Sha1 ? "Adobe.PPKMS" : "Adobe.PPKLite",
                           FormatName(m_format), m_nPlaceholderDigits};
}

void CSignPDF::SignFile(int index, const char* path) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_certIds.size())
        return;
    const auto entry = static_cast<std::size_t>(index);
    m_bAppended = false;
    m_reader = std::make_unique<CPdfReader>();
    SignLock lock(path);
    try {
        // The result is not needed: BuildUpdate makes the checks that matter
        // for signing and refuses the file with its own message.
        m_reader->Open(path, TRUE);
        // The name may have been given to another file since the lock was
        // taken; that one is not what was checked and locked.
        if (!lock.Holds(File().m_hFile))
            ThrowPdfError(kChanged);

        StoreHandle store;
        store.h =
            CertOpenStore(CERT_STORE_PROV_SYSTEM, 0, 0,
                          CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG, u"My");
        CertHandle cert;
        if (store.h)
            cert.h = CertFindCertificateInStore(store.h, kCertEncoding, 0, CERT_FIND_CERT_ID,
                                                &m_certIds[entry]->id, nullptr);
        // A certificate removed since it was listed cannot sign; say so now
        // rather than through the signing call's complaint about a null one.
        if (!cert.h)
            ThrowPdfError("the certificate is no longer in the store", true);
        if (m_format == Format::Pkcs7Sha1) {
            if (!CCmsSigner::IsRsaKey(cert.h))
                ThrowPdfError("the certificate's key is " + CCmsSigner::KeyType(cert.h) +
                              "; the signature format adbe.pkcs7.sha1 signs with RSA keys "
                              "only (adbe.pkcs7.detached and ETSI.CAdES.detached take it)");
            m_nPlaceholderDigits = kPlaceholderDigits;
        } else {
            const std::size_t bound = CCmsSigner::SizeBound(cert.h, !m_strTimestampUrl.empty());
            m_nPlaceholderDigits = static_cast<UINT>(2 * bound);
        }

        BuildUpdate(m_providers[entry].c_str());
        CheckLength(m_nUpdateEnd);
        const std::vector<BYTE> message = m_format == Format::Pkcs7Sha1
                                              ? MakeSignature(entry, cert.h)
                                              : MakeDetachedSignature(cert.h);
        // The digits must end before the placeholder's closing '>'.
        if (message.size() > GetSignatureFormat().placeholderDigits / 2) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            ThrowPdfError(kTooLarge, true);
        }
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string hex;
        hex.reserve(2 * message.size());
        for (BYTE b : message) {
            hex += kDigits[b >> 4];
            hex += kDigits[b & 0x0F];
        }
        File().Seek(m_nContentsStart + 1, CFile::begin);
        WriteText(File(), hex);
        CheckLength(m_nUpdateEnd);
        m_bAppended = false; // from here on the update is the signed document
        File().Close();
    } catch (const CPDFException&) {
        throw; // ThrowPdfError has cut off the update and closed the file
    } catch (...) {
        RestoreFile();
        if (m_reader)
            File().Abort();
        throw;
    }
}

std::vector<BYTE> CSignPDF::MakeSignature(std::size_t index, PCCERT_CONTEXT cert) {
    ProvHandle prov;
    if (!CryptAcquireContextA(&prov.h, nullptr, m_providers[index].c_str(), PROV_RSA_FULL, 0))
        ThrowPdfError("the certificate's private key cannot be used", true);
    // A failure here shows at the first CryptHashData.
    HashHandle hash;
    CryptCreateHash(prov.h, CALG_SHA1, 0, 0, &hash.h);

    HashFileRange(m_nContentsStart, hash.h, 0);
    HashFileRange(static_cast<UINT>(m_nUpdateEnd - m_nContentsEnd), hash.h, m_nContentsEnd);

    BYTE digest[kHashValueBufferBytes];
    DWORD digestLen = sizeof digest;
    if (!CryptGetHashParam(hash.h, HP_HASHVAL, digest, &digestLen, 0))
        ThrowPdfError("the document could not be hashed", true);

    CRYPT_SIGN_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = PKCS_7_ASN_ENCODING;
    para.pSigningCert = cert;
    para.HashAlgorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_SHA1RSA);
    PCCERT_CONTEXT messageCerts[1] = {cert};
    para.cMsgCert = 1;
    para.rgpMsgCert = messageCerts;
    const BYTE* items[1] = {digest};
    DWORD itemLengths[1] = {digestLen};
    std::vector<BYTE> message(kSignatureBufferBytes);
    DWORD messageLen = kSignatureBufferBytes;
    if (!CryptSignMessage(&para, FALSE, 1, items, itemLengths, message.data(), &messageLen))
        ThrowPdfError(GetLastError() == ERROR_MORE_DATA ? kTooLarge
                                                        : "the signature could not be made",
                      true);
    message.resize(messageLen);
    return message;
}

std::vector<BYTE> CSignPDF::MakeDetachedSignature(PCCERT_CONTEXT cert) {
    const EVP_MD* md = CCmsSigner::DigestFor(cert);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!md || !ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
        SetLastError(NTE_BAD_ALGID);
        ThrowPdfError("the document could not be hashed", true);
    }
    auto feed = [&](const BYTE* data, UINT size) {
        if (EVP_DigestUpdate(ctx.get(), data, size) != 1) {
            SetLastError(NTE_FAIL);
            ThrowPdfError("the document could not be hashed", true);
        }
    };
    ReadFileRange(m_nContentsStart, 0, feed);
    ReadFileRange(static_cast<UINT>(m_nUpdateEnd - m_nContentsEnd), m_nContentsEnd, feed);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &digestLen) != 1) {
        SetLastError(NTE_FAIL);
        ThrowPdfError("the document could not be hashed", true);
    }
    const CCmsSigner::Profile profile = m_format == Format::CadesDetached
                                            ? CCmsSigner::Profile::Cades
                                            : CCmsSigner::Profile::Pkcs7Detached;
    std::vector<BYTE> message;
    DWORD error = 0;
    std::string why;
    if (!CCmsSigner::Sign(cert, profile, digest, digestLen,
                          static_cast<std::time_t>(m_nSigningTime), m_strTimestampUrl, message,
                          error, why)) {
        SetLastError(error);
        ThrowPdfError(why, true);
    }
    return message;
}

void CSignPDF::BuildUpdate(const char* name) {
    CPdfCreator writer;
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    m_nSigningTime = now;
    CPdfReader& reader = *m_reader;

    // What the reader found when it could not read something, or the
    // general refusal.
    auto unrecognized = [&]() {
        ThrowPdfError(reader.GetError().empty() ? std::string(kUnrecognized) : reader.GetError());
    };
    const PdfDictionaryPayload* trailer = reader.Trailer().Dictionary();
    if (!trailer)
        unrecognized();
    const PdfValue* root = reader.FindKey(*trailer, "Root");
    const PdfRef* rootRef = root ? root->Reference() : nullptr;
    if (!rootRef)
        ThrowPdfError(kUnrecognized);
    PdfObject* catalog = reader.GetObject(*rootRef);
    const PdfDictionaryPayload* catalogDict = catalog ? catalog->value.Dictionary() : nullptr;
    if (!catalogDict)
        unrecognized();
    const PdfRef catalogRef{rootRef->nObject, catalog->nGeneration};
    const PdfValue* pagesValue = reader.FindKey(*catalogDict, "Pages");
    const PdfDictionaryPayload* pages =
        pagesValue ? reader.ResolveDictionary(*pagesValue) : nullptr;
    if (!pages)
        unrecognized();
    PdfRef firstPage;
    bool found = false;
    if (!reader.FindFirstPage(*pages, firstPage, found))
        unrecognized();
    if (!found)
        throw CInvalidArgException("the page tree has no page");
    PdfObject* page = reader.GetObject(firstPage);
    // A page that is no dictionary would be written back as an empty object,
    // which would take the page out of the document.
    const PdfDictionaryPayload* pageDict = page ? page->value.Dictionary() : nullptr;
    if (!pageDict)
        unrecognized();
    const PdfRef pageRef{firstPage.nObject, page->nGeneration};

    if (reader.IsEncrypted() && !reader.GetSecurity())
        ThrowPdfError(reader.GetSecurityError());
    const CPdfSecurity* const security = reader.GetSecurity();

    // The form as it is: its fields, their names, earlier signatures.
    const Container acroForm = FindContainer(reader, *catalogDict, "AcroForm");
    const PdfDictionaryPayload* acroFormDict =
        acroForm.value ? Resolved(acroForm)->Dictionary() : nullptr;
    Container fields;
    const PdfArrayPayload* fieldArray = nullptr;
    FormState form;
    if (acroFormDict) {
        fields = FindContainer(reader, *acroFormDict, "Fields");
        fieldArray = fields.value ? Resolved(fields)->Array() : nullptr;
        std::set<LONG> seen;
        if (fieldArray)
            ScanFields(reader, security, *fieldArray,
                       acroForm.OwnObject() ? acroForm.ref : catalogRef, 0, false, seen, form);
    }
    const Container perms = FindContainer(reader, *catalogDict, "Perms");
    const PdfDictionaryPayload* permsDict = perms.value ? Resolved(perms)->Dictionary() : nullptr;
    const bool certified = permsDict && reader.FindKey(*permsDict, "DocMDP");
    if (certified && DocMdpPermissions(reader, *permsDict) == 1)
        ThrowPdfError("the document is certified against any change and cannot be signed");
    // Only the first signature of a document may certify it.
    const bool certify = !certified && !form.signedField;
    std::string fieldName = kFieldName;
    for (int n = 2; form.names.count(fieldName); ++n)
        fieldName = kFieldName + std::to_string(n);
    const Container annots = FindContainer(reader, *pageDict, "Annots");
    const PdfArrayPayload* annotArray = annots.value ? Resolved(annots)->Array() : nullptr;

    // Every object is written once: a document whose containers share an
    // object (the catalog its own page, the fields its annotations) is not
    // one this update can change safely.
    std::set<LONG> rewritten{catalogRef.nObject};
    for (const Container* c :
         std::initializer_list<const Container*>{&acroForm, &fields, &perms, &annots}) {
        if (c->OwnObject() && !rewritten.insert(c->ref.nObject).second)
            ThrowPdfError(kUnrecognized);
    }
    if ((!annots.OwnObject() || !annotArray) && !rewritten.insert(pageRef.nObject).second)
        ThrowPdfError(kUnrecognized);

    CFile& file = File();
    m_nOriginalLength = reader.GetLex().GetFileLength();
    if (file.SeekToEnd() != m_nOriginalLength)
        ThrowPdfError(kChanged);
    m_bAppended = true;
    WriteText(file, "\n");

    writer.BeginUpdate(&file, static_cast<int>(reader.GetSize()));
    writer.m_nPrevXref = static_cast<std::uint32_t>(reader.GetStartXref());
    // The update's cross-reference is of the newest section's kind: a
    // reader that took the document's stream takes the update's too.
    writer.m_bXrefStream = reader.Sections().front().bXrefStream;
    // What the document needs to stay readable and described.
    for (const char* key : {"Info", "Encrypt", "ID"}) {
        const PdfValue* value = reader.FindKey(*trailer, key);
        if (!value)
            continue;
        std::string& entries = writer.m_strTrailerEntries;
        entries += std::string("/") + key + " ";
        const PdfArrayPayload* ids = value->Array();
        if (std::string(key) == "ID" && ids) {
            // Identifiers are bytes, written as they are usually written.
            entries += "[";
            for (const PdfValue& id : *ids) {
                if (id.String())
                    entries += HexString(*id.String()) + " ";
                else
                    CPdfReader::AppendValue(entries, id);
            }
            entries += "] ";
        } else {
            CPdfReader::AppendValue(entries, *value);
            entries += " ";
        }
    }

    // The calendar fields are UTC, as the "-00'00'" after them says.
    const std::string date = CPdfCreator::FormatTime("%Y%m%d%H%M%S", now);
    const SignatureFormat format = GetSignatureFormat();

    const int sigNumber = writer.BeginObject();
    const PdfRef sigRef{sigNumber, 0};
    const bool newAcroForm = !acroFormDict;
    const PdfRef widgetRef{sigNumber + (newAcroForm ? 2 : 1), 0};
    WriteText(file, "<</Contents <");
    m_nContentsStart = static_cast<UINT>(file.GetPosition() - 1);
    WriteText(file, std::string(format.placeholderDigits, '0'));
    m_nContentsEnd = static_cast<UINT>(file.GetPosition() + 1);
    WriteText(file, Printf("> /ByteRange [0000000000 %010lu %010lu 0000000000]", m_nContentsStart,
                           m_nContentsEnd));
    const CPdfSecurity* crypt = security;
    WriteText(file, " /Location " + StringText("PT", crypt, sigRef) + " /Name " +
                        StringText(name ? name : "", crypt, sigRef) + " /Reason " +
                        StringText("Document Seal", crypt, sigRef) + " /M " +
                        StringText("D:" + date + "-00'00'", crypt, sigRef) + " /SubFilter /" +
                        format.subFilter + " /Filter /" + format.filter + " /Type /Sig ");
    // A certification names what it permits: filling in forms and signing.
    if (certify)
        WriteText(file, "/Reference [<</Type /SigRef /TransformMethod /DocMDP /TransformParams "
                        "<</Type /TransformParams /P 2 /V /1.2>>>>] ");
    WriteText(file, ">>\n");
    writer.EndObject();

    const std::string widgetText = RefText(widgetRef);
    if (newAcroForm) {
        writer.BeginObject();
        writer.WriteDictionary("/Fields [" + widgetText + "] /SigFlags 3");
        writer.EndObject();
    }

    writer.BeginObject();
    writer.WriteDictionary(Printf("/FT /Sig /Type /Annot /Subtype /Widget /V %lu 0 R /T ",
                                  static_cast<unsigned long>(sigNumber)) +
                           StringText(fieldName, crypt, widgetRef) + " /Rect [0 0 0 0] /H /N /P " +
                           RefText(pageRef));
    writer.EndObject();

    // An object written again under its own number and generation, so that
    // references to it and strings encrypted under it stay right.
    auto rewrite = [&](const PdfRef& ref, const std::string& text) {
        int number = writer.BeginObject(static_cast<int>(ref.nObject), true,
                                        static_cast<int>(ref.nGeneration));
        WriteText(file, text);
        WriteText(file, "\r\n");
        writer.EndObject();
        return number;
    };
    auto changed = [](const PdfDictionaryPayload& dictionary,
                      const std::vector<std::pair<std::string, std::string>>& changes) {
        std::string text;
        CPdfReader::AppendChangedDictionary(text, dictionary, changes);
        return text;
    };

    // The form: its fields gain the new one, its flags say that it holds
    // signatures and that changes append.
    std::vector<std::pair<std::string, std::string>> catalogChanges;
    const std::string docMdp = RefText(sigRef);
    if (certify) {
        if (!permsDict)
            catalogChanges.emplace_back("Perms", "<</DocMDP " + docMdp + ">>");
        else if (perms.OwnObject())
            rewrite(perms.ref, changed(*permsDict, {{"DocMDP", docMdp}}));
        else
            catalogChanges.emplace_back("Perms", changed(*permsDict, {{"DocMDP", docMdp}}));
    }
    if (newAcroForm) {
        catalogChanges.emplace_back("AcroForm", Printf("%lu 0 R", sigNumber + 1ul));
    } else {
        std::vector<std::pair<std::string, std::string>> formChanges;
        if (fields.OwnObject() && fieldArray)
            rewrite(fields.ref, AppendedArray(fieldArray, widgetText));
        else
            formChanges.emplace_back("Fields", AppendedArray(fieldArray, widgetText));
        const PdfValue* flags = reader.FindKey(*acroFormDict, "SigFlags");
        const double* flagValue = flags ? flags->Number() : nullptr;
        const long sigFlags =
            (flagValue && *flagValue >= 0 && *flagValue < 1e9 ? static_cast<long>(*flagValue) : 0) |
            3;
        formChanges.emplace_back("SigFlags", std::to_string(sigFlags));
        if (acroForm.OwnObject())
            rewrite(acroForm.ref, changed(*acroFormDict, formChanges));
        else
            catalogChanges.emplace_back("AcroForm", changed(*acroFormDict, formChanges));
    }
    writer.m_nRootObject = rewrite(catalogRef, changed(*catalogDict, catalogChanges));

    // The page: its annotations gain the widget.
    if (annots.OwnObject() && annotArray)
        rewrite(annots.ref, AppendedArray(annotArray, widgetText));
    else
        rewrite(pageRef, changed(*pageDict, {{"Annots", AppendedArray(annotArray, widgetText)}}));

    writer.EndDocument();

    m_nUpdateEnd = file.GetPosition();
    file.Seek(m_nContentsEnd + kByteRangeLengthOffset, CFile::begin);
    WriteText(file, Printf("%010lu", static_cast<unsigned long>(m_nUpdateEnd - m_nContentsEnd)));
}

template <class Sink> void CSignPDF::ReadFileRange(UINT length, UINT offset, Sink sink) {
    CFile& file = File();
    file.Seek(offset, CFile::begin);
    std::vector<BYTE> buffer(kHashBlockBytes);
    while (length > 0) {
        UINT got = file.Read(buffer.data(), std::min<UINT>(length, kHashBlockBytes));
        if (got == 0)
            ThrowPdfError(kChanged);
        length -= got;
        sink(buffer.data(), got);
    }
}

void CSignPDF::HashFileRange(UINT length, HCRYPTHASH hash, UINT offset) {
    ReadFileRange(length, offset, [&](const BYTE* data, UINT size) {
        if (!CryptHashData(hash, data, size, 0))
            ThrowPdfError("the document could not be hashed", true);
    });
}

void CSignPDF::CheckLength(ULONGLONG length) {
    struct stat st {};
    if (::fstat(File().m_hFile, &st) != 0 || static_cast<ULONGLONG>(st.st_size) != length)
        ThrowPdfError(kChanged);
}

void CSignPDF::ThrowPdfError(const std::string& message, bool bWithErrorCode) {
    std::string text = message;
    DWORD error = 0;
    if (bWithErrorCode) {
        error = GetLastError();
        char code[16];
        std::snprintf(code, sizeof code, "%X", static_cast<unsigned>(error));
        text += std::string(" (error ") + code + ")";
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
