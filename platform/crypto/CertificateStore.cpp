#include "platform/crypto/CertificateStore.h"

#include "platform/CFileLock.h"
#include "platform/Environment.h"
#include "platform/FdIo.h"
#include "platform/UniqueFd.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vardeo {

void CertificateStore::KeyFree::operator()(evp_pkey_st* key) const {
    EVP_PKEY_free(key);
}

namespace {

constexpr std::size_t kIdDigits = 8;
constexpr int kRsaBits = 2048;
constexpr std::size_t kMaxCommonNameChars = 64;
constexpr std::size_t kMaxPasswordBytes = 1024;

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// The directory must be ours and closed to everyone else: it holds keys.
bool CheckPrivateDir(const std::string& dir, bool& exists, std::string& why) {
    struct stat st {};
    exists = false;
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        why = Errno(dir.c_str());
        return false;
    }
    exists = true;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        why = dir + ": not a private directory of this user (expected mode 0700)";
        return false;
    }
    return true;
}

bool IsIdName(const std::string& name, const char* suffix, std::string& id) {
    std::size_t suffixLen = std::strlen(suffix);
    if (name.size() != kIdDigits + suffixLen || name.compare(kIdDigits, suffixLen, suffix) != 0)
        return false;
    for (std::size_t i = 0; i < kIdDigits; ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    id = name.substr(0, kIdDigits);
    return true;
}

// Writes `bytes` to a fresh 0600 file in `dir` and renames it to `name`.
bool WriteFileAtomically(const std::string& dir, const std::string& name, const void* data,
                         std::size_t size, std::string& why) {
    const std::string path = dir + "/" + name;
    if (vardeo::ReplaceFileAtomically(path, data, size, 0600))
        return true;
    why = Errno(path.c_str());
    return false;
}

bool OpenForWriting(std::string& dir, std::string& why) {
    dir = CertificateStoreDir();
    bool exists = false;
    if (!CheckPrivateDir(dir, exists, why))
        return false;
    if (!exists && !MakeDirectories(dir, 0700)) {
        why = Errno(dir.c_str());
        return false;
    }
    return CheckPrivateDir(dir, exists, why);
}

// The numbers of the files present, for choosing the next one.
bool ListIds(const std::string& dir, std::vector<std::string>& ids, std::vector<std::string>& all) {
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return false;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name, id;
        if (IsIdName(name, ".crt", id))
            ids.push_back(id);
        if (IsIdName(name, ".crt", id) || IsIdName(name, ".key", id) ||
            IsIdName(name, ".name", id) || IsIdName(name, ".chain", id))
            all.push_back(id);
    }
    ::closedir(d);
    std::sort(ids.begin(), ids.end());
    std::sort(all.begin(), all.end());
    return true;
}

std::string OpenSslReason() {
    unsigned long code = ERR_peek_last_error();
    char text[256] = "unknown error";
    if (code != 0)
        ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return text;
}

std::size_t Utf8Chars(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

std::string CutUtf8Chars(const std::string& text, std::size_t chars) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && n++ == chars)
            return text.substr(0, i);
    }
    return text;
}

} // namespace

bool CertificateStore::Load(std::vector<StoredCertificate>& entries, std::string& why) {
    std::string dir = CertificateStoreDir();
    bool exists = false;
    if (!CheckPrivateDir(dir, exists, why))
        return false;
    if (!exists)
        return true;
    std::vector<std::string> ids, all;
    if (!ListIds(dir, ids, all)) {
        why = Errno(dir.c_str());
        return false;
    }
    for (const std::string& id : ids) {
        StoredCertificate entry;
        entry.id = id;
        std::string der;
        if (!vardeo::ReadSmallFile(dir + "/" + id + ".crt", kMaxCertificateBytes, der) ||
            der.empty())
            continue;
        entry.der.assign(der.begin(), der.end());
        if (!vardeo::ReadSmallFile(dir + "/" + id + ".name", kMaxFriendlyNameBytes,
                                   entry.friendlyName))
            entry.friendlyName.clear();
        struct stat st {};
        entry.hasKeyFile =
            ::lstat((dir + "/" + id + ".key").c_str(), &st) == 0 && S_ISREG(st.st_mode);
        std::string chain;
        if (vardeo::ReadSmallFile(dir + "/" + id + ".chain", kMaxChainBytes, chain)) {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(chain.data());
            const unsigned char* end = p + chain.size();
            while (p < end && entry.chain.size() < kMaxChainCertificates) {
                const unsigned char* start = p;
                X509* link = d2i_X509(nullptr, &p, static_cast<long>(end - p));
                if (!link)
                    break;
                X509_free(link);
                entry.chain.emplace_back(start, p);
            }
            ERR_clear_error();
        }
        entries.push_back(std::move(entry));
    }
    return true;
}

namespace {

constexpr char kEncryptedPemHeader[] = "-----BEGIN ENCRYPTED PRIVATE KEY-----";

bool ReadKeyFile(const std::string& id, std::string& pem) {
    std::string dir = CertificateStoreDir(), why;
    bool exists = false;
    return CheckPrivateDir(dir, exists, why) && exists &&
           vardeo::ReadSmallFile(dir + "/" + id + ".key", CertificateStore::kMaxKeyFileBytes, pem);
}

// Hands OpenSSL the passphrase given, or none: never a terminal prompt.
int GivenPassphrase(char* buffer, int size, int /*rwflag*/, void* user) {
    const auto* passphrase = static_cast<const std::string*>(user);
    if (!passphrase || size <= 0 || passphrase->size() > static_cast<std::size_t>(size))
        return -1;
    std::memcpy(buffer, passphrase->data(), passphrase->size());
    return static_cast<int>(passphrase->size());
}

} // namespace

bool CertificateStore::KeyIsEncrypted(const std::string& id) {
    std::string pem;
    bool encrypted = ReadKeyFile(id, pem) && pem.find(kEncryptedPemHeader) != std::string::npos;
    OPENSSL_cleanse(pem.data(), pem.size());
    return encrypted;
}

CertificateStore::KeyPtr CertificateStore::LoadKey(const std::string& id,
                                                   const std::string* passphrase) {
    std::string pem;
    if (!ReadKeyFile(id, pem))
        return nullptr;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key =
        bio ? PEM_read_bio_PrivateKey(bio, nullptr, GivenPassphrase,
                                      const_cast<void*>(static_cast<const void*>(passphrase)))
            : nullptr;
    BIO_free(bio);
    OPENSSL_cleanse(pem.data(), pem.size());
    ERR_clear_error();
    return KeyPtr(key);
}

bool CertificateStore::Add(X509* cert, EVP_PKEY* key, const std::string& friendlyName,
                           std::string& id, std::string& why, const std::string* passphrase,
                           const std::vector<X509*>* chain) {
    if (!cert) {
        why = "no certificate";
        return false;
    }
    if (friendlyName.size() > kMaxFriendlyNameBytes ||
        friendlyName.find('\0') != std::string::npos) {
        why = "the friendly name is longer than " + std::to_string(kMaxFriendlyNameBytes) +
              " bytes or holds a zero byte";
        return false;
    }
    if (key && X509_check_private_key(cert, key) != 1) {
        ERR_clear_error();
        why = "the private key does not belong to the certificate";
        return false;
    }
    unsigned char* der = nullptr;
    int derLen = i2d_X509(cert, &der);
    if (derLen <= 0 || static_cast<std::size_t>(derLen) > kMaxCertificateBytes) {
        OPENSSL_free(der);
        why = "the certificate cannot be encoded";
        return false;
    }
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> derOwner(
        der, [](unsigned char* p) { OPENSSL_free(p); });
    std::string chainDer;
    for (std::size_t i = 0; chain && i < chain->size() && i < kMaxChainCertificates; ++i) {
        unsigned char* link = nullptr;
        int linkLen = (*chain)[i] ? i2d_X509((*chain)[i], &link) : 0;
        if (linkLen > 0 && chainDer.size() + static_cast<std::size_t>(linkLen) <= kMaxChainBytes)
            chainDer.append(reinterpret_cast<char*>(link), static_cast<std::size_t>(linkLen));
        OPENSSL_free(link);
    }

    std::string dir;
    if (!OpenForWriting(dir, why))
        return false;
    CFileLock lock(dir + "/.lock");
    if (!lock.Held()) {
        why = dir + "/.lock: " + std::strerror(lock.Error());
        return false;
    }
    std::vector<std::string> ids, all;
    if (!ListIds(dir, ids, all)) {
        why = Errno(dir.c_str());
        return false;
    }
    unsigned long next = all.empty() ? 1 : std::strtoul(all.back().c_str(), nullptr, 10) + 1;
    if (next > kMaxEntries) {
        why = "the store is full";
        return false;
    }
    char number[kIdDigits + 1];
    std::snprintf(number, sizeof number, "%08lu", next);
    id = number;

    if (key) {
        BIO* bio = BIO_new(BIO_s_secmem());
        if (!bio)
            bio = BIO_new(BIO_s_mem());
        const bool encrypt = passphrase && !passphrase->empty();
        bool ok = bio && PEM_write_bio_PKCS8PrivateKey(
                             bio, key, encrypt ? EVP_aes_256_cbc() : nullptr, nullptr, 0,
                             encrypt ? GivenPassphrase : nullptr,
                             const_cast<void*>(static_cast<const void*>(passphrase))) == 1;
        char* pem = nullptr;
        long pemLen = ok ? BIO_get_mem_data(bio, &pem) : 0;
        ok = ok && pemLen > 0 &&
             WriteFileAtomically(dir, id + ".key", pem, static_cast<std::size_t>(pemLen), why);
        if (pem && pemLen > 0)
            OPENSSL_cleanse(pem, static_cast<std::size_t>(pemLen));
        BIO_free(bio);
        ERR_clear_error();
        if (!ok) {
            if (why.empty())
                why = "the private key cannot be encoded";
            return false;
        }
    }
    if (!friendlyName.empty() &&
        !WriteFileAtomically(dir, id + ".name", friendlyName.data(), friendlyName.size(), why)) {
        ::unlink((dir + "/" + id + ".key").c_str());
        return false;
    }
    if (!chainDer.empty() &&
        !WriteFileAtomically(dir, id + ".chain", chainDer.data(), chainDer.size(), why)) {
        ::unlink((dir + "/" + id + ".key").c_str());
        ::unlink((dir + "/" + id + ".name").c_str());
        return false;
    }
    if (!WriteFileAtomically(dir, id + ".crt", der, static_cast<std::size_t>(derLen), why)) {
        ::unlink((dir + "/" + id + ".key").c_str());
        ::unlink((dir + "/" + id + ".name").c_str());
        ::unlink((dir + "/" + id + ".chain").c_str());
        return false;
    }
    return true;
}

bool CertificateStore::ImportPkcs12(const std::string& path, const std::string& password,
                                    const std::string& friendlyName, std::string& id,
                                    std::string& why) {
    if (password.size() > kMaxPasswordBytes) {
        why = "the password is longer than " + std::to_string(kMaxPasswordBytes) + " bytes";
        return false;
    }
    std::string bytes;
    if (!vardeo::ReadSmallFile(path, kMaxPkcs12Bytes, bytes)) {
        why = path + ": cannot be read (or is larger than " + std::to_string(kMaxPkcs12Bytes) +
              " bytes)";
        return false;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size()));
    if (!p12) {
        ERR_clear_error();
        why = path + ": not a PKCS #12 file";
        return false;
    }
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    int parsed = PKCS12_parse(p12, password.c_str(), &key, &cert, &ca);
    if (parsed != 1) {
        // Older files use ciphers that only the legacy provider offers.
        ERR_clear_error();
        if (OSSL_PROVIDER_available(nullptr, "legacy") == 0) {
            // Loading one provider stops the default one from loading by
            // itself, so both are held for the retry and let go after it.
            OSSL_PROVIDER* fallback = OSSL_PROVIDER_load(nullptr, "default");
            OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
            if (legacy)
                parsed = PKCS12_parse(p12, password.c_str(), &key, &cert, &ca);
            OSSL_PROVIDER_unload(legacy);
            OSSL_PROVIDER_unload(fallback);
        }
    }
    PKCS12_free(p12);
    if (parsed != 1) {
        ERR_clear_error();
        why = path + ": wrong password or unreadable contents";
        return false;
    }
    if (!cert && ca && sk_X509_num(ca) > 0)
        cert = sk_X509_shift(ca);
    std::string name = friendlyName;
    if (name.empty() && cert) {
        int len = 0;
        const unsigned char* alias = X509_alias_get0(cert, &len);
        if (alias && len > 0)
            name.assign(reinterpret_cast<const char*>(alias), static_cast<std::size_t>(len));
    }
    bool ok = cert != nullptr;
    if (!ok)
        why = path + ": holds no certificate";
    else {
        std::vector<X509*> issuers;
        for (int i = 0; ca && i < sk_X509_num(ca); ++i)
            issuers.push_back(sk_X509_value(ca, i));
        ok = Add(cert, key, name, id, why, &password, &issuers);
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    sk_X509_pop_free(ca, X509_free);
    return ok;
}

bool CertificateStore::CreateSelfSigned(const std::string& name, int days, std::string& id,
                                        std::string& why, const std::string* passphrase) {
    if (name.empty()) {
        why = "the name is empty";
        return false;
    }

    if (days < 1 || days > kMaxDays) {
        why = "the validity must be 1 to " + std::to_string(kMaxDays) + " days";
        return false;
    }
    KeyPtr key(EVP_RSA_gen(kRsaBits));
    X509Ptr cert(X509_new());
    bool ok = key && cert;
    ok = ok && X509_set_version(cert.get(), X509_VERSION_3) == 1;
    // A random positive 128-bit serial number: unique without a counter.
    unsigned char serial[16];
    ok = ok && RAND_bytes(serial, sizeof serial) == 1;
    if (ok) {
        serial[0] = static_cast<unsigned char>((serial[0] & 0x7F) | 0x01);
        BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
        ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr;
        BN_free(bn);
    }
    ok = ok && X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) != nullptr &&
         X509_time_adj_ex(X509_getm_notAfter(cert.get()), days, 0, nullptr) != nullptr;
    std::string cn =
        Utf8Chars(name) > kMaxCommonNameChars ? CutUtf8Chars(name, kMaxCommonNameChars) : name;
    X509_NAME* subject = ok ? X509_get_subject_name(cert.get()) : nullptr;
    ok = ok && X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                          reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                                          -1, 0) == 1;
    ok = ok && X509_set_issuer_name(cert.get(), subject) == 1 &&
         X509_set_pubkey(cert.get(), key.get()) == 1;
    X509V3_CTX ctx;
    if (ok) {
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
        for (auto [extName, value] :
             {std::pair{"basicConstraints", "critical,CA:FALSE"},
              std::pair{"keyUsage", "critical,digitalSignature,nonRepudiation"},
              std::pair{"subjectKeyIdentifier", "hash"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf(nullptr, &ctx, extName, value);
            ok = ok && ext && X509_add_ext(cert.get(), ext, -1) == 1;
            X509_EXTENSION_free(ext);
        }
    }
    ok = ok && X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    if (!ok) {
        why = "cannot make the certificate: " + OpenSslReason();
        return false;
    }
    return Add(cert.get(), key.get(), name, id, why, passphrase);
}

std::string CertificateStore::SimpleName(X509* cert) {
    auto text = [](const X509_NAME_ENTRY* entry) {
        unsigned char* utf8 = nullptr;
        int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
        std::string value;
        if (len > 0)
            value.assign(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(len));
        OPENSSL_free(utf8);
        // A zero byte would end the name early wherever it is passed on as C text.
        value.erase(std::find(value.begin(), value.end(), '\0'), value.end());
        return value;
    };
    const X509_NAME* subject = X509_get_subject_name(cert);
    std::string name;
    int cn = subject ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
    if (cn >= 0)
        name = text(X509_NAME_get_entry(subject, cn));
    if (name.empty() && subject && X509_NAME_entry_count(subject) > 0)
        name = text(X509_NAME_get_entry(subject, 0));
    ERR_clear_error();
    return name;
}

bool CertificateStore::FindByDisplayName(const std::string& name, std::vector<std::string>& ids,
                                         std::string& why) {
    std::vector<StoredCertificate> entries;
    if (!Load(entries, why))
        return false;
    for (const StoredCertificate& entry : entries) {
        std::string display = entry.friendlyName;
        if (display.empty()) {
            const unsigned char* p = entry.der.data();
            X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(entry.der.size())));
            ERR_clear_error();
            if (cert)
                display = SimpleName(cert.get());
        }
        if (display == name)
            ids.push_back(entry.id);
    }
    return true;
}

bool CertificateStore::Remove(const std::string& id, std::string& why) {
    std::string found;
    if (!IsIdName(id + ".crt", ".crt", found)) {
        why = "no entry " + id;
        return false;
    }
    std::string dir;
    if (!OpenForWriting(dir, why))
        return false;
    CFileLock lock(dir + "/.lock");
    if (!lock.Held()) {
        why = dir + "/.lock: " + std::strerror(lock.Error());
        return false;
    }
    if (::unlink((dir + "/" + id + ".crt").c_str()) != 0) {
        why = Errno((dir + "/" + id + ".crt").c_str());
        return false;
    }
    ::unlink((dir + "/" + id + ".key").c_str());
    ::unlink((dir + "/" + id + ".name").c_str());
    ::unlink((dir + "/" + id + ".chain").c_str());
    return true;
}

} // namespace vardeo
