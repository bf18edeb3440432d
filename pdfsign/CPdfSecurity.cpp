/*
 * Makes the key of an encrypted document and uses it on strings and streams. Make reads the
 * trailer's /Encrypt dictionary through the reader. It accepts only the /Standard handler, and
 * only a document whose empty user password opens it. It stores the file key and the methods that
 * strings and streams use. EncryptString, DecryptString and DecryptStream then derive each
 * object's key from that file key and the object's number and generation. RC4 goes through a
 * context of its own that holds OpenSSL's legacy provider. AES goes through the built-in ciphers.
 */
#include "pdfsign/CPdfSecurity.h"

#include "pdfsign/CPDFException.h"
#include "pdfsign/CPdfReader.h"

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// The 32 bytes an empty password is padded with.
constexpr unsigned char kPadding[32] = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
// One AES block, which is also the length of the initialisation vector at the front of every
// AES-encrypted string or stream.
constexpr std::size_t kAesBlock = 16;

// Thrown for encryption this code cannot handle, as distinct from the password refusals further
// down.
[[noreturn]] void Unsupported(const std::string& why) {
    throw CPDFException("the document's encryption is not supported: " + why);
}

std::string Padding() {
    return std::string(reinterpret_cast<const char*>(kPadding), sizeof kPadding);
}

// Deleters so that unique_ptr frees OpenSSL objects with the matching free call.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct CipherFree {
    void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};

// RC4 lives in OpenSSL's legacy provider; it is loaded into a context of
// its own, once, and only for documents that need it.
class LegacyCiphers {
public:
    // The default provider is loaded only once the legacy one has loaded. A library context with a
    // provider loaded into it does not fall back to the default one, so it is loaded beside
    // legacy. If either load fails, m_default stays null and Rc4() gives null.
    LegacyCiphers() {
        m_ctx = OSSL_LIB_CTX_new();
        if (m_ctx)
            m_legacy = OSSL_PROVIDER_load(m_ctx, "legacy");
        if (m_legacy)
            m_default = OSSL_PROVIDER_load(m_ctx, "default");
    }
    ~LegacyCiphers() {
        if (m_default)
            OSSL_PROVIDER_unload(m_default);
        if (m_legacy)
            OSSL_PROVIDER_unload(m_legacy);
        OSSL_LIB_CTX_free(m_ctx);
    }
    LegacyCiphers(const LegacyCiphers&) = delete;
    LegacyCiphers& operator=(const LegacyCiphers&) = delete;

    std::unique_ptr<EVP_CIPHER, CipherFree> Rc4() const {
        if (!m_default)
            return nullptr;
        return std::unique_ptr<EVP_CIPHER, CipherFree>(EVP_CIPHER_fetch(m_ctx, "RC4", nullptr));
    }

private:
    OSSL_LIB_CTX* m_ctx = nullptr;
    OSSL_PROVIDER* m_legacy = nullptr;
    OSSL_PROVIDER* m_default = nullptr;
};

std::string Digest(const EVP_MD* md, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(data.data(), data.size(), out, &length, md, nullptr))
        throw CPDFException("the document's key could not be computed");
    return std::string(reinterpret_cast<char*>(out), length);
}

std::string Md5(const std::string& data) {
    return Digest(EVP_md5(), data);
}

std::string Rc4(const std::string& key, const std::string& data) {
    // A function-local static, so the context is built on the first RC4 call and only by documents
    // that use RC4.
    static const LegacyCiphers ciphers;
    auto cipher = ciphers.Rc4();
    if (!cipher)
        Unsupported("RC4 is not available (OpenSSL's legacy provider is missing)");
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    std::string out(data.size(), '\0');
    int length = 0;
    // RC4 is a stream cipher, so the output has the input's length and no final call is needed.
    // The key length is set before the key, so keys from 5 to 16 bytes are taken as given.
    if (!ctx || !EVP_EncryptInit_ex2(ctx.get(), cipher.get(), nullptr, nullptr, nullptr) ||
        !EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size())) ||
        !EVP_EncryptInit_ex2(ctx.get(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                             nullptr, nullptr) ||
        !EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                           reinterpret_cast<const unsigned char*>(data.data()),
                           static_cast<int>(data.size())))
        Unsupported("RC4 failed");
    return out;
}

// AES in CBC mode; `pad` adds or removes the standard padding. Empty on
// failure (a cipher text that does not decrypt).
std::string Aes(bool encrypt, const std::string& key, const std::string& iv,
                const std::string& data, bool pad) {
    // A 32-byte key selects AES-256; any other size selects AES-128, which reads 16 key bytes.
    const EVP_CIPHER* cipher = key.size() == 32 ? EVP_aes_256_cbc() : EVP_aes_128_cbc();
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    // One extra block, because padding can add up to 16 bytes when encrypting. The string is cut
    // to the real length afterwards.
    std::string out(data.size() + kAesBlock, '\0');
    int length = 0;
    int tail = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (!ctx ||
        !EVP_CipherInit_ex(ctx.get(), cipher, nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()),
                           iv.empty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.data()),
                           encrypt ? 1 : 0) ||
        !EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0) ||
        !EVP_CipherUpdate(ctx.get(), o, &length,
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size())) ||
        !EVP_CipherFinal_ex(ctx.get(), o + length, &tail))
        return {};
    out.resize(static_cast<std::size_t>(length + tail));
    return out;
}

// The hash of a password and salt for revision 6 (and plain SHA-256 for 5).
std::string PasswordHash(int revision, const std::string& password, const std::string& salt) {
    // The first hash is SHA-256 of password and salt. Revision 5 stops here, and revision 6 goes
    // on with the rounds below.
    std::string k = Digest(EVP_sha256(), password + salt);
    if (revision < 6)
        return k;
    std::string e;
    // e starts empty, but e.back() is only read once round reaches 64. Rounds go on past 64 while
    // the last byte of e exceeds round - 32. For example, after 64 rounds the loop continues if
    // that byte is above 32.
    for (int round = 0; round < 64 || static_cast<unsigned char>(e.back()) > round - 32;) {
        std::string k1;
        const std::string unit = password + k;
        k1.reserve(unit.size() * 64);
        for (int i = 0; i < 64; ++i)
            k1 += unit;
        // The key is the first 16 bytes of k and the vector is the next 16. With the empty
        // password used here, unit is 32, 48 or 64 bytes, so k1 is whole blocks and no padding is
        // needed.
        e = Aes(true, k.substr(0, 16), k.substr(16, 16), k1, false);
        if (e.size() < kAesBlock)
            throw CPDFException("the document's key could not be computed");
        unsigned sum = 0;
        for (std::size_t i = 0; i < kAesBlock; ++i)
            sum += static_cast<unsigned char>(e[i]);
        // The first 16 bytes of e, summed and taken mod 3, choose the next hash. A sum of 300
        // gives 0, which selects SHA-256.
        const EVP_MD* md = sum % 3 == 0 ? EVP_sha256() : sum % 3 == 1 ? EVP_sha384() : EVP_sha512();
        k = Digest(md, e);
        ++round;
    }
    return k.substr(0, 32);
}

// value in little-endian order, the low byte first, over `bytes` bytes. Le(0x010203, 3) gives 03
// 02 01.
std::string Le(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// Direct entries only: a reference is not followed, so an indirect /O or /U counts as missing.
const std::string* StringEntry(const PdfDictionaryPayload& dict, const char* key) {
    const PdfValue* value = FindKey(dict, key);
    return value ? value->String() : nullptr;
}

// Only whole numbers no larger than 1e12 in magnitude pass. 4 passes, while 4.5 or a name fails.
bool IntegerEntry(const PdfDictionaryPayload& dict, const char* key, long long& out) {
    const PdfValue* value = FindKey(dict, key);
    const double* number = value ? value->Number() : nullptr;
    if (!number || *number != std::floor(*number) || std::fabs(*number) > 1e12)
        return false;
    out = static_cast<long long>(*number);
    return true;
}

} // namespace

// Null when the trailer has no /Encrypt. Otherwise it throws CPDFException when the encryption
// cannot be handled or when a password is needed.
std::unique_ptr<CPdfSecurity> CPdfSecurity::Make(CPdfReader& reader) {
    const PdfValue* encryptValue = FindKey(reader.Trailer(), "Encrypt");
    if (!encryptValue)
        return nullptr;
    const PdfDictionaryPayload* encrypt = reader.ResolveDictionary(*encryptValue);
    if (!encrypt)
        Unsupported("its encryption dictionary cannot be read");
    const PdfValue* filter = FindKey(*encrypt, "Filter");
    if (!filter || !filter->Name() || *filter->Name() != "Standard")
        Unsupported("it is not the standard password handler");
    long long version = 0, revision = 0, permissions = 0;
    if (!IntegerEntry(*encrypt, "V", version) || !IntegerEntry(*encrypt, "R", revision) ||
        !IntegerEntry(*encrypt, "P", permissions))
        Unsupported("/V, /R or /P is missing");
    const std::string* owner = StringEntry(*encrypt, "O");
    const std::string* user = StringEntry(*encrypt, "U");
    if (!owner || !user)
        Unsupported("/O or /U is missing");

    std::unique_ptr<CPdfSecurity> security(new CPdfSecurity());
    // The methods of strings and streams: /V 4 and 5 name them through the
    // /StrF and /StmF crypt filters.
    Method method = Method::rc4;
    Method streamMethod = Method::rc4;
    long long keyBytes = 5;
    // For /V 4 and 5, a missing /StrF or /StmF, or the name Identity, means no encryption. Any
    // other name is looked up in /CF. A missing or None /CFM also gives identity, and an unknown
    // method is refused.
    if (version == 4 || version == 5) {
        auto filterMethod = [&](const char* key) {
            const PdfValue* entry = FindKey(*encrypt, key);
            const std::string filterName = entry && entry->Name() ? *entry->Name() : "Identity";
            if (filterName == "Identity")
                return Method::identity;
            const PdfValue* cfValue = FindKey(*encrypt, "CF");
            const PdfDictionaryPayload* cf = cfValue ? reader.ResolveDictionary(*cfValue) : nullptr;
            const PdfValue* stdValue = cf ? FindKey(*cf, filterName) : nullptr;
            const PdfDictionaryPayload* cryptFilter =
                stdValue ? reader.ResolveDictionary(*stdValue) : nullptr;
            const PdfValue* cfm = cryptFilter ? FindKey(*cryptFilter, "CFM") : nullptr;
            const std::string cfmName = cfm && cfm->Name() ? *cfm->Name() : "None";
            if (cfmName == "V2" && version == 4)
                return Method::rc4;
            if (cfmName == "AESV2" && version == 4)
                return Method::aesV2;
            if (cfmName == "AESV3" && version == 5)
                return Method::aesV3;
            if (cfmName != "None")
                Unsupported("the crypt filter method " + cfmName);
            return Method::identity;
        };
        method = filterMethod("StrF");
        streamMethod = filterMethod("StmF");
        // The /V 4 default of 16 bytes, which /Length below may change. /V 1 keeps 5 bytes.
        keyBytes = 16;
    } else if (version != 1 && version != 2) {
        Unsupported("version " + std::to_string(version));
    }
    long long lengthBits = 0;
    if (version == 2 || version == 4) {
        // /Length is in bits and must be a multiple of 8 from 40 to 128. For example, 128 gives a
        // 16-byte key and 40 gives 5 bytes.
        if (IntegerEntry(*encrypt, "Length", lengthBits)) {
            if (lengthBits < 40 || lengthBits > 128 || lengthBits % 8 != 0)
                Unsupported("a key of " + std::to_string(lengthBits) + " bits");
            keyBytes = lengthBits / 8;
        } else if (version == 2) {
            keyBytes = 5;
        }
    }
    security->m_method = method;
    security->m_streamMethod = streamMethod;

    if (version == 5) {
        if (revision != 5 && revision != 6)
            Unsupported("revision " + std::to_string(revision));
        const std::string* ue = StringEntry(*encrypt, "UE");
        // /U holds a 32-byte hash, an 8-byte validation salt at 32 and an 8-byte key salt at 40.
        // These are the offsets used below.
        if (user->size() < 48 || !ue || ue->size() < 32)
            Unsupported("/U or /UE has the wrong size");
        const std::string validation =
            PasswordHash(static_cast<int>(revision), "", user->substr(32, 8));
        if (validation != user->substr(0, 32))
            throw CPDFException("the document is protected by a password and cannot be signed");
        const std::string intermediate =
            PasswordHash(static_cast<int>(revision), "", user->substr(40, 8));
        // /UE is decrypted with the empty password's key, a zero vector and no padding. 32 bytes
        // of result is the file key.
        security->m_fileKey =
            Aes(false, intermediate, std::string(kAesBlock, '\0'), ue->substr(0, 32), false);
        if (security->m_fileKey.size() != 32)
            Unsupported("its key does not decrypt");
        return security;
    }

    if (revision < 2 || revision > 4)
        Unsupported("revision " + std::to_string(revision));
    if (owner->size() < 32 || user->size() < 32)
        Unsupported("/O or /U has the wrong size");
    const PdfValue* idValue = FindKey(reader.Trailer(), "ID");
    const PdfArrayPayload* ids = idValue ? idValue->Array() : nullptr;
    // A missing or malformed /ID gives an empty first ID, which is still hashed in as nothing.
    const std::string firstId =
        ids && !ids->empty() && (*ids)[0].String() ? *(*ids)[0].String() : std::string();
    // Revision 2 always uses 5 bytes, whatever /Length says.
    if (revision == 2)
        keyBytes = 5;

    std::string input =
        Padding() + owner->substr(0, 32) + Le(static_cast<std::uint32_t>(permissions), 4) + firstId;
    const PdfValue* encryptMetadata = FindKey(*encrypt, "EncryptMetadata");
    // Only an explicit false /EncryptMetadata, in revision 4 or later, adds the four 0xFF bytes.
    if (revision >= 4 && encryptMetadata && encryptMetadata->Boolean() &&
        !*encryptMetadata->Boolean())
        input += std::string(4, '\xFF');
    std::string key = Md5(input);
    if (revision >= 3) {
        // Revision 3 and later rehash the first keyBytes bytes of the digest 50 times.
        for (int i = 0; i < 50; ++i)
            key = Md5(key.substr(0, static_cast<std::size_t>(keyBytes)));
    }
    // MD5 gives 16 bytes and keyBytes is at most 16, so this only shortens the key.
    key.resize(static_cast<std::size_t>(keyBytes));

    // The empty password opens the document when it gives back /U.
    bool opens = false;
    if (revision == 2) {
        opens = Rc4(key, Padding()) == user->substr(0, 32);
    } else {
        // The check takes 20 RC4 passes: one with the key, then 19 with each key byte XORed by 1
        // to 19. It is compared with the first 16 bytes of /U, because the rest of /U is not
        // compared.
        std::string check = Rc4(key, Md5(Padding() + firstId));
        for (int i = 1; i <= 19; ++i) {
            std::string roundKey = key;
            for (char& c : roundKey)
                c = static_cast<char>(c ^ i);
            check = Rc4(roundKey, check);
        }
        opens = check == user->substr(0, 16);
    }
    if (!opens)
        throw CPDFException("the document is protected by a password and cannot be signed");
    security->m_fileKey = key;
    return security;
}

// AESV3 uses the file key itself. The other methods hash the file key, three bytes of the object
// number, two of the generation and, for AESV2, a fixed suffix. A 5-byte file key gives a 10-byte
// object key, and a 16-byte one is capped at 16.
std::string CPdfSecurity::ObjectKey(Method method, LONG nObject, LONG nGeneration) const {
    if (method == Method::aesV3)
        return m_fileKey;
    std::string input = m_fileKey + Le(static_cast<std::uint32_t>(nObject), 3) +
                        Le(static_cast<std::uint32_t>(nGeneration), 2);
    if (method == Method::aesV2)
        input += "sAlT";
    std::string key = Md5(input);
    key.resize(std::min<std::size_t>(m_fileKey.size() + 5, 16));
    return key;
}

// Strings use m_method. AES output is a fresh random vector followed by the padded cipher text, so
// encrypting the same string twice gives different bytes. RC4 output keeps the input's length.
std::string CPdfSecurity::EncryptString(const std::string& plain, LONG nObject,
                                        LONG nGeneration) const {
    switch (m_method) {
    case Method::identity:
        return plain;
    case Method::rc4:
        return Rc4(ObjectKey(m_method, nObject, nGeneration), plain);
    case Method::aesV2:
    case Method::aesV3: {
        std::string iv(kAesBlock, '\0');
        if (RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), static_cast<int>(iv.size())) !=
            1)
            throw CPDFException("no random bytes for the encryption of a string");
        std::string cipher = Aes(true, ObjectKey(m_method, nObject, nGeneration), iv, plain, true);
        if (cipher.empty())
            throw CPDFException("a string could not be encrypted");
        return iv + cipher;
    }
    }
    return plain;
}

// Shared by strings and streams, which pass their own method.
bool CPdfSecurity::Decrypt(Method method, const std::string& stored, LONG nObject, LONG nGeneration,
                           std::string& plain) const {
    switch (method) {
    case Method::identity:
        plain = stored;
        return true;
    case Method::rc4:
        plain = Rc4(ObjectKey(method, nObject, nGeneration), stored);
        return true;
    case Method::aesV2:
    case Method::aesV3:
        // The initialisation vector, then whole blocks; an empty text is
        // the vector and one block of padding.
        if (stored.size() < 2 * kAesBlock || stored.size() % kAesBlock != 0)
            return false;
        plain = Aes(false, ObjectKey(method, nObject, nGeneration), stored.substr(0, kAesBlock),
                    stored.substr(kAesBlock), true);
        // An empty result means failure, except for exactly two blocks: a vector plus one block of
        // padding, which is the encryption of an empty text.
        return !plain.empty() || stored.size() == 2 * kAesBlock;
    }
    return false;
}

std::string CPdfSecurity::DecryptString(const std::string& stored, LONG nObject,
                                        LONG nGeneration) const {
    std::string plain;
    // A string that does not decrypt is handed back as stored rather than refused.
    return Decrypt(m_method, stored, nObject, nGeneration, plain) ? plain : stored;
}

bool CPdfSecurity::DecryptStream(const std::string& stored, LONG nObject, LONG nGeneration,
                                 std::string& plain) const {
    // Unlike strings, a stream that does not decrypt is reported as false.
    return Decrypt(m_streamMethod, stored, nObject, nGeneration, plain);
}
