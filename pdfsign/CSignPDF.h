// Signs PDF files in place with a certificate from the current user's "My"
// store.
//
// EnumCertificates lists the certificates whose private key this user can
// use, by display name cut to kMaxNameChars bytes (at a character boundary),
// and keeps for each one, at the same index, what signing needs later: an
// identifier that finds the certificate again (issuer and serial number,
// owned copies) and the name of the provider that holds its key. It appends
// to the caller's list without emptying it, so a caller that wants the
// indexes to line up passes an empty list. It neither throws nor reports
// anything: an empty or unreadable store lists nothing.
//
// SignFile(index, path) signs the file with the certificate at `index` of
// the list. Only a regular file is signed; a symbolic link is followed and
// the file it names is signed. The update is appended to the newest revision
// of the document: new objects are numbered from its size, and everything
// is read through the newest section that lists it. It holds a signature
// dictionary (adbe.pkcs7.sha1, a /Contents placeholder of kPlaceholderDigits
// zeros and a final /ByteRange), an AcroForm when the document has none, an
// invisible signature widget on the first page (with /P), and new versions of
// the objects that change: the catalog, and the page or its /Annots array,
// the AcroForm or its /Fields array, and /Perms when they are objects of
// their own. Existing /Annots, /AcroForm /Fields, /SigFlags and /Perms are
// merged, never written twice. The field is named "ASSINATURA", or
// "ASSINATURA2", "ASSINATURA3", ... when the form uses that name already.
// The first signature of a document is a certification signature (/Perms
// /DocMDP and its /Reference, changes permitted: forms and signing); a
// document that is signed or certified already gets an approval signature.
// The trailer carries the document's /Info, /Encrypt and /ID forward; in an
// encrypted document the new strings are encrypted as the document's own
// (CPdfSecurity), all but /Contents. The update's cross-reference is of the
// kind of the document's newest one: a classic table after a table (a job
// file's update is what it always was), a cross-reference stream after a
// stream.
//
// It then hashes exactly the two byte ranges of /ByteRange and writes the
// signed message into the placeholder as lower-case hexadecimal digits. The
// message is of the format set with SetFormat:
// - adbe.pkcs7.sha1 (the default, /Filter /Adobe.PPKMS, a placeholder of
//   kPlaceholderDigits): the ranges' SHA-1 digest signed as a PKCS #7
//   SignedData message that holds the digest as its content and the
//   signer's certificate; RSA keys only, an EC key is refused before
//   anything is written;
// - adbe.pkcs7.detached and ETSI.CAdES.detached (/Filter /Adobe.PPKLite): a
//   detached CMS SignedData over the ranges (CCmsSigner: SHA-256 or the
//   larger digest an EC key asks for, the chain the store holds, the
//   profile's signed attributes), with a timestamp token from the server
//   set with SetTimestampUrl when one is set; the placeholder is sized for
//   the certificates and the timestamp (CCmsSigner::SizeBound). The file's size is checked
// before the update is written, before it is hashed and after the signature
// is written: a file that someone else changed meanwhile is cut back to its
// length before the update and refused. An index outside the list returns at
// once and touches nothing.
//
// Failures are thrown and the file is then as it was before the call
// (unless another writer changed it meanwhile), and closed:
// - CPDFException with what the reader found when the cross-reference chain
//   cannot be read, or an object the update needs lies in an object stream
//   that cannot ("/Prev 99999999 points outside the file", "the
//   cross-reference stream at offset 2209: predictor 3 is not supported");
//   CPDFException("Unrecognized PDF file!") when the trailer, catalog, page
//   tree or its first page cannot be found otherwise; nothing has been
//   written;
// - CPDFException with the reason in words for a file that is not a regular
//   file, that changed while it was being signed, whose encryption cannot be
//   used, that is certified against any change, or for a signature larger
//   than the placeholder; failures of the certificate store, the provider,
//   hashing or signing add the system's code: "... (error 80092004)";
// - CPDFException with the server's answer in words and the code
//   TRUST_E_TIME_STAMP when no timestamp could be had;
// - CFileException when the file cannot be opened, is being signed by
//   another signer, or cannot be read or written;
// - CInvalidArgException from the reader for an object number outside the
//   document, or for a page tree without a page.
#pragma once

#include "pdfsign/CPdfReader.h"
#include "platform/crypto/CryptoApi.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CSignPDF {
public:
    // The signature formats, by the /SubFilter each writes.
    enum class Format { Pkcs7Sha1, Pkcs7Detached, CadesDetached };
    static constexpr Format kDefaultFormat = Format::Pkcs7Sha1;
    static const char* FormatName(Format format);
    // The format named `text` (letter case does not matter); false for
    // anything else. An empty text names the default.
    static bool ParseFormat(const std::string& text, Format& format);

    // Display names are cut to kMaxNameChars bytes: the name buffer holds
    // that many and the terminating zero. Whatever shows or matches names of
    // the store's certificates (`vardeo cert list`, `vardeo sign --cert`,
    // the settings) cuts them the same way.
    static constexpr DWORD kNameBufferChars = 255;
    static constexpr DWORD kMaxNameChars = kNameBufferChars - 1;
    static constexpr DWORD kProviderNameBytes = 255;
    // Hexadecimal digits reserved for the signed message in /Contents; the
    // message may therefore take at most half as many bytes.
    static constexpr UINT kPlaceholderDigits = 6000;
    static constexpr UINT kMaxSignatureBytes = kPlaceholderDigits / 2;
    // The buffer CryptSignMessage writes the message into.
    static constexpr DWORD kSignatureBufferBytes = 4096;
    // From the first byte after the '>' of /Contents to the fourth number of
    // /ByteRange: " /ByteRange [" and three ten-digit numbers with a space each.
    static constexpr UINT kByteRangeLengthOffset = 46;
    // Bytes read from the file per CryptHashData call.
    static constexpr UINT kHashBlockBytes = 64 * 1024;
    // The digest is read into a buffer of this size.
    static constexpr DWORD kHashValueBufferBytes = 200;

    CSignPDF();
    virtual ~CSignPDF();
    CSignPDF(const CSignPDF&) = delete;
    CSignPDF& operator=(const CSignPDF&) = delete;

    void EnumCertificates(std::vector<std::string>& names);

    void SignFile(int index, const char* path);

    // The format and timestamp server of the next SignFile (by default
    // kDefaultFormat and none). The timestamp server is asked only in the
    // detached formats.
    void SetFormat(Format format) { m_format = format; }
    Format GetFormat() const { return m_format; }
    void SetTimestampUrl(std::string url) { m_strTimestampUrl = std::move(url); }

    // What EnumCertificates kept, by list index.
    std::size_t CertificateCount() const { return m_certIds.size(); }
    const CERT_ID& CertId(std::size_t index) const { return m_certIds.at(index)->id; }
    const std::string& Provider(std::size_t index) const { return m_providers.at(index); }

    // Where the last SignFile put the '<' that opens /Contents, and the offset
    // just after the '>' that closes it.
    UINT ContentsStart() const { return m_nContentsStart; }
    UINT ContentsEnd() const { return m_nContentsEnd; }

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

    // The signature's format, in one place: what the signature dictionary
    // names as /Filter and /SubFilter, the digits reserved for /Contents,
    // and the bytes that go into them (MakeSignature).
    struct SignatureFormat {
        const char* filter;
        const char* subFilter;
        UINT placeholderDigits;
    };
    SignatureFormat GetSignatureFormat() const;
    // The signature of the file's two byte ranges with `cert`: in the
    // default format its SHA-1 digest signed as PKCS #7 SignedData, else a
    // detached CMS message.
    std::vector<BYTE> MakeSignature(std::size_t index, PCCERT_CONTEXT cert);
    std::vector<BYTE> MakeDetachedSignature(PCCERT_CONTEXT cert);
    // Reads exactly `length` bytes from `offset` on and hands them to `sink`
    // in blocks; a file that ends sooner has changed.
    template <class Sink> void ReadFileRange(UINT length, UINT offset, Sink sink);

    // Checks the document, then appends the update with `name` as /Name and
    // patches the length of the second byte range. The file stays open.
    void BuildUpdate(const char* name);
    // Feeds exactly `length` bytes from `offset` on into `hash`; a file
    // that ends sooner has changed.
    void HashFileRange(UINT length, HCRYPTHASH hash, UINT offset);
    // Cuts off what this signing appended, closes the file and throws
    // CPDFException with `message`, followed by " (error %X)" of
    // GetLastError() when `bWithErrorCode`.
    [[noreturn]] void ThrowPdfError(const std::string& message, bool bWithErrorCode = false);
    // Throws "the file changed while it was being signed" unless the file
    // is `length` bytes long.
    void CheckLength(ULONGLONG length);
    // Truncates the file back to its length before the update, if anything
    // was appended and the file is still open. Never throws.
    void RestoreFile() noexcept;
    CFile& File() { return m_reader->GetFile(); }

    std::vector<std::unique_ptr<CertIdRecord>> m_certIds;
    std::vector<std::string> m_providers;
    // The reader of the file being signed; its lexer owns the open file.
    std::unique_ptr<CPdfReader> m_reader;
    UINT m_nContentsStart = 0;
    UINT m_nContentsEnd = 0;
    Format m_format = kDefaultFormat;
    std::string m_strTimestampUrl;
    // Hexadecimal digits of the placeholder the next update gets.
    UINT m_nPlaceholderDigits = kPlaceholderDigits;
    // The time written as /M, and as signing-time where the format has one.
    std::int64_t m_nSigningTime = 0;
    // The file's length when the update is complete.
    ULONGLONG m_nUpdateEnd = 0;
    // The file's length before the update; valid while m_bAppended is set.
    ULONGLONG m_nOriginalLength = 0;
    bool m_bAppended = false;
};
