// The standard security handler of an encrypted document, as far as an
// incremental update needs it: the file key that opens the document without
// a password (an empty user password, which is how documents that only
// restrict printing or copying are made), and string encryption and
// decryption under an object's number and generation.
//
// Understood: /Filter /Standard with /V 1 and 2 (RC4, 40 to 128 bits), /V 4
// (crypt filters /V2 and /AESV2, or /Identity strings) and /V 5 (/R 5 and 6,
// AES-256). RC4 comes from OpenSSL's legacy provider, loaded into a library
// context of this class's own so that the rest of the process keeps the
// default algorithms only.
//
// Make throws CPDFException, with the reason in words, for an encryption
// dictionary it cannot use: another security handler, a version or
// revision it does not know, values of the wrong size, or a document that
// needs a password to open. Encryption and decryption never throw for the
// bytes given: a string that does not decrypt comes back as it was.
#pragma once

#include "pdfsign/PdfObjectModel.h"

#include <memory>
#include <string>

class CPdfReader;

class CPdfSecurity {
public:
    // Null when the newest trailer has no /Encrypt entry.
    static std::unique_ptr<CPdfSecurity> Make(CPdfReader& reader);

    // The bytes of a string written into object `nObject` `nGeneration`.
    std::string EncryptString(const std::string& plain, LONG nObject, LONG nGeneration) const;
    // The text of a string read from that object.
    std::string DecryptString(const std::string& stored, LONG nObject, LONG nGeneration) const;

    enum class Method { identity, rc4, aesV2, aesV3 };
    Method GetMethod() const { return m_method; }

private:
    CPdfSecurity() = default;
    // The key of one object's strings (the file key itself for AES-256).
    std::string ObjectKey(LONG nObject, LONG nGeneration) const;

    Method m_method = Method::identity;
    std::string m_fileKey;
};
