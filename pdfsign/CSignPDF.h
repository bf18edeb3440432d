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
//
// SignFile(index, path) signs the file with the certificate at `index` of
// the list: it appends an incremental update holding a signature dictionary
// (adbe.pkcs7.sha1, a /Contents placeholder of kPlaceholderDigits zeros and
// a final /ByteRange), an AcroForm, an invisible signature widget, and new
// versions of the catalog and of the first kid of the page-tree root; then
// it hashes the whole file except the placeholder with SHA-1, signs the
// digest as a PKCS #7 SignedData message and writes the message into the
// placeholder as lower-case hexadecimal digits. An index outside the list
// returns at once and touches nothing.
//
// Failures are thrown and the file is then exactly as it was before the
// call, bytes and length:
// - CPDFException("Unrecognized PDF file!") when the trailer, catalog, page
//   tree or its first kid cannot be found; nothing has been written;
// - CPDFException with the provider's error code in upper-case hexadecimal
//   ("%X") when acquiring the provider, finding the certificate, hashing or
//   signing fails, or when the signed message does not fit the placeholder
//   (ERROR_INSUFFICIENT_BUFFER, "7A"); the appended update is cut off again;
// - CFileException when the file cannot be opened, is being signed by
//   another signer, or cannot be read or written (an append cut short is cut
//   off again);
// - CInvalidArgException from the reader for an object number outside its
//   table, or for a page-tree root whose /Kids is empty.
// The file is closed when SignFile returns or throws CPDFException; after
// the other exceptions it is closed by the destructor or the next SignFile.
#pragma once

#include "pdfsign/CPdfReader.h"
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
    static constexpr UINT kHashBlockBytes = 1024;
    // The digest is read into a buffer of this size.
    static constexpr DWORD kHashValueBufferBytes = 200;

    CSignPDF();
    virtual ~CSignPDF();
    CSignPDF(const CSignPDF&) = delete;
    CSignPDF& operator=(const CSignPDF&) = delete;

    void EnumCertificates(std::vector<std::string>& names);

    void SignFile(int index, const char* path);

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

    // Checks the document, then appends the update with `name` as /Name and
    // patches the length of the second byte range. The file stays open.
    void BuildUpdate(const char* name);
    // Feeds up to `length` bytes from `offset` on into `hash`, stopping at
    // the end of the file.
    void HashFileRange(UINT length, HCRYPTHASH hash, UINT offset);
    // Cuts off what this signing appended, closes the file and throws
    // CPDFException with `message`, or with "%X" of GetLastError() when
    // `message` is null.
    [[noreturn]] void ThrowPdfError(const char* message);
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
    // The file's length before the update; valid while m_bAppended is set.
    ULONGLONG m_nOriginalLength = 0;
    bool m_bAppended = false;
};
