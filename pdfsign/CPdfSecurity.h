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
// Strings and streams may use different methods (/StrF and /StmF): the
// reader decrypts object streams with the stream method.
//
// Make throws CPDFException, with the reason in words, for an encryption
// dictionary it cannot use: another security handler, a version or
// revision it does not know, values of the wrong size, or a document that
// needs a password to open. Encryption and decryption never throw for the
// bytes given: a string that does not decrypt comes back as it was, a stream
// that does not decrypt gives FALSE.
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
    // The data of the stream of object `nObject` `nGeneration`, as its
    // filters see it; FALSE for data that does not decrypt.
    bool DecryptStream(const std::string& stored, LONG nObject, LONG nGeneration,
                       std::string& plain) const;

    enum class Method { identity, rc4, aesV2, aesV3 };
    // The method of strings.
    Method GetMethod() const { return m_method; }

private:
    CPdfSecurity() = default;
    // The key of one object's strings or streams under `method` (the file
    // key itself for AES-256).
    std::string ObjectKey(Method method, LONG nObject, LONG nGeneration) const;
    bool Decrypt(Method method, const std::string& stored, LONG nObject, LONG nGeneration,
                 std::string& plain) const;

    Method m_method = Method::identity;
    Method m_streamMethod = Method::identity;
    std::string m_fileKey;
};
