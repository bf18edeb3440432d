/*
 * Collects the user's signing certificates into CertRecords from three sources, in this order: the
 * own CertificateStore, the NSS database opened read-only through the softoken module, and each
 * initialised token of each PKCS #11 module path. Process-wide statics hold the configured
 * settings, the last List's problems and the provider names seen so far, and one mutex guards all
 * of them. Each token record carries a TokenLocation and a PKCS #11 URI. AcquireTokenKey later
 * uses that location to reopen the same token, log in and hand back its private key made by
 * CTokenKey.
 */
#include "platform/crypto/CCertificateSources.h"

#include "platform/Environment.h"
#include "platform/crypto/CPinPrompt.h"
#include "platform/crypto/CPkcs11Session.h"
#include "platform/crypto/CTokenKey.h"
#include "platform/crypto/CertificateStore.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <p11-kit/p11-kit.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace vardeo::crypto;

namespace {

// These function-local statics are created on first use, so the order in which files are
// initialised does not matter. Every read and write of them below happens under this mutex.
std::mutex& ConfigMutex() {
    static std::mutex mutex;
    return mutex;
}
std::string& ConfiguredNss() {
    static std::string value;
    return value;
}
std::string& ConfiguredModules() {
    static std::string value;
    return value;
}
std::vector<std::string>& Problems() {
    static std::vector<std::string> problems;
    return problems;
}
std::set<std::string>& KnownProviders() {
    static std::set<std::string> names;
    return names;
}

// $NAME: set (possibly empty) or not.
bool Getenv(const char* name, std::string& value) {
    // The result separates an unset variable (false) from one set to an empty value (true with an
    // empty string). NssDatabaseDir and ModulePaths treat these two cases differently.
    const char* text = std::getenv(name);
    if (!text)
        return false;
    value = text;
    return true;
}

// The modules p11-kit has registered for this program, without those that
// only hold trust anchors.
std::vector<std::string> RegisteredModules() {
    std::vector<std::string> paths;
    // The returned array ends with a null entry, and p11_kit_modules_release frees it once the
    // paths have been copied out. The strings that p11-kit hands back are released with std::free,
    // which accepts null.
    CK_FUNCTION_LIST** modules = p11_kit_modules_load(nullptr, P11_KIT_MODULE_UNMANAGED);
    if (!modules)
        return paths;
    for (CK_FUNCTION_LIST** m = modules; *m; ++m) {
        char* trust = p11_kit_config_option(*m, "trust-policy");
        // A module whose trust-policy option reads exactly "yes" is left out.
        const bool trustOnly = trust && std::strcmp(trust, "yes") == 0;
        std::free(trust);
        char* file = p11_kit_module_get_filename(*m);
        if (file && !trustOnly)
            paths.emplace_back(file);
        std::free(file);
    }
    p11_kit_modules_release(modules);
    return paths;
}

std::string RvText(CK_RV rv) {
    char text[32];
    // The return value is printed as eight uppercase hex digits; for example, 0xA0 becomes
    // "0x000000A0".
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(rv));
    return text;
}

// RFC 7512 percent-encoding of a path attribute value.
std::string UriEncode(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Letters, digits and -._~ are kept as they are. Every other byte, including each byte of a
    // multibyte UTF-8 character, becomes %XX; for example, "My Card" gives "My%20Card".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out += static_cast<char>(c);
        else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}
// The id is encoded as raw octets; for example, bytes 01 AB give "%01%AB".
std::string UriEncode(const std::vector<BYTE>& bytes) {
    return UriEncode(std::string(bytes.begin(), bytes.end()));
}

std::vector<BYTE> NameDer(const X509_NAME* name) {
    unsigned char* der = nullptr;
    // When der starts out null, i2d allocates the buffer. A failure gives a length of 0 or less
    // and an empty result, and OPENSSL_free accepts the null pointer left behind.
    int len = i2d_X509_NAME(name, &der);
    std::vector<BYTE> bytes;
    if (len > 0)
        bytes.assign(der, der + len);
    OPENSSL_free(der);
    return bytes;
}

// The content octets of the DER INTEGER (two's complement, most significant
// first), turned round.
std::vector<BYTE> SerialLittleEndian(const ASN1_INTEGER* serial) {
    unsigned char* der = nullptr;
    int len = i2d_ASN1_INTEGER(serial, &der);
    std::vector<BYTE> bytes;
    // The header is a tag byte plus a length byte, followed by der[1] & 0x7F more length bytes
    // when the length is in long form. For example, 02 02 01 02 gives content 01 02, which is
    // returned as 02 01. A leading 00 sign byte stays and ends up last.
    if (len >= 2) {
        std::size_t header = 2;
        if (der[1] & 0x80)
            header += der[1] & 0x7F;
        // Content that is empty or cut short gives an empty result, and MakeRecord rejects that.
        if (header < static_cast<std::size_t>(len))
            bytes.assign(der + header, der + len);
    }
    OPENSSL_free(der);
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

using X509Ptr = std::unique_ptr<X509, void (*)(X509*)>;

X509Ptr ParseDer(const std::vector<BYTE>& der) {
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    // Trailing bytes after the certificate count as a failure, so a record's DER is exactly one
    // certificate.
    if (x && p != der.data() + der.size()) {
        X509_free(x);
        x = nullptr;
    }
    ERR_clear_error();
    return X509Ptr(x, X509_free);
}

// The certificates of one token whose key can sign.
void ListToken(const std::shared_ptr<CPkcs11Module>& module, CK_SLOT_ID slot, CertSource source,
               std::vector<std::shared_ptr<const CertRecord>>& out,
               std::vector<std::string>* problems) {
    CK_TOKEN_INFO info{};
    // A token whose info cannot be read, or that is not initialised, adds nothing to the list and
    // nothing to problems.
    if (module->TokenInfo(slot, info) != CKR_OK || !(info.flags & CKF_TOKEN_INITIALIZED))
        return;
    // The label and serial are kept so that AcquireTokenKey can confirm later that the same token
    // is still in the slot.
    const std::string label = CPkcs11Module::Text(info.label, sizeof info.label);
    const std::string serial = CPkcs11Module::Text(info.serialNumber, sizeof info.serialNumber);
    CK_RV rv = CKR_OK;
    auto session = CPkcs11Session::Open(module, slot, rv);
    if (!session) {
        if (problems)
            problems->push_back("token \"" + label + "\" (" + module->Path() +
                                "): cannot be read (" + RvText(rv) + ")");
        return;
    }
    std::set<std::vector<BYTE>> privateIds, publicIds;
    // Only private keys with a non-empty CKA_ID that pass the CKA_SIGN check are recorded.
    // Certificates are matched to them by that id.
    for (CK_OBJECT_HANDLE key : session->Find(CKO_PRIVATE_KEY)) {
        std::vector<BYTE> id;
        if (session->Attribute(key, CKA_ID, id) && !id.empty() &&
            session->Flag(key, CKA_SIGN, true))
            privateIds.insert(id);
    }
    // Public key ids are gathered only when the token needs a login and this session is not logged
    // in, because only then are the private keys out of sight.
    const bool keysHidden = (info.flags & CKF_LOGIN_REQUIRED) && !session->LoggedIn();
    if (keysHidden) {
        for (CK_OBJECT_HANDLE key : session->Find(CKO_PUBLIC_KEY)) {
            std::vector<BYTE> id;
            if (session->Attribute(key, CKA_ID, id) && !id.empty())
                publicIds.insert(id);
        }
    }
    for (CK_OBJECT_HANDLE object : session->Find(CKO_CERTIFICATE)) {
        // The type starts as X.509, so a certificate whose type attribute cannot be read is still
        // tried as X.509.
        CK_ULONG type = CKC_X_509;
        session->Number(object, CKA_CERTIFICATE_TYPE, type);
        std::vector<BYTE> id, der;
        if (type != CKC_X_509 || !session->Attribute(object, CKA_ID, id) || id.empty() ||
            !session->Attribute(object, CKA_VALUE, der))
            continue;
        X509Ptr cert = ParseDer(der);
        if (!cert)
            continue;
        bool hasKey = privateIds.count(id) > 0;
        // Logged out, the private keys are hidden: a public key with the
        // same id stands for one, and so does any certificate that is no
        // certification authority's.
        if (!hasKey && keysHidden)
            hasKey = publicIds.count(id) > 0 || X509_check_ca(cert.get()) == 0;
        // A certificate is kept only when it has a key and its public key is RSA or EC; every
        // other key type is skipped.
        const int keyType = EVP_PKEY_get_base_id(X509_get0_pubkey(cert.get()));
        ERR_clear_error();
        if (!hasKey || (keyType != EVP_PKEY_RSA && keyType != EVP_PKEY_EC))
            continue;
        // MakeRecord can still reject the certificate, for example when its issuer or serial
        // cannot be encoded.
        auto rec = MakeRecord(std::move(der));
        if (!rec)
            continue;
        auto where = std::make_shared<TokenLocation>();
        where->module = module;
        where->slot = slot;
        where->label = label;
        where->serial = serial;
        where->keyId = id;
        where->uri = "pkcs11:token=" + UriEncode(label) + ";serial=" + UriEncode(serial) +
                     ";id=" + UriEncode(id) + ";type=cert";
        // Token records always set hasKeyFile, since a certificate only reaches this point when a
        // key was found or inferred for it.
        rec->source = source;
        rec->provider = label;
        rec->token = std::move(where);
        rec->hasKeyFile = true;
        out.push_back(std::move(rec));
    }
}

void ListModule(const std::string& path, const std::string& initArgs, CertSource source,
                std::vector<std::shared_ptr<const CertRecord>>& out,
                std::vector<std::string>* problems) {
    std::string why;
    // A module that fails to open adds its reason to problems and lists nothing, and the caller
    // goes on to the next module.
    auto module = CPkcs11Module::Open(path, initArgs, why);
    if (!module) {
        if (problems)
            problems->push_back(why);
        return;
    }
    for (CK_SLOT_ID slot : module->SlotsWithToken())
        ListToken(module, slot, source, out, problems);
}

} // namespace

// PIN errors map to a wrong PIN, a locked PIN to a blocked card, a cancel to cancelled by the
// user, and a missing token or dead session to a removed card. Any other value, CKR_OK included,
// maps to NTE_FAIL.
DWORD CCertificateSources::ErrorFromRv(CK_RV rv) {
    switch (rv) {
    case CKR_PIN_INCORRECT:
    case CKR_PIN_INVALID:
    case CKR_PIN_LEN_RANGE:
        return SCARD_W_WRONG_CHV;
    case CKR_PIN_LOCKED:
        return SCARD_W_CHV_BLOCKED;
    case CKR_FUNCTION_CANCELED:
        return SCARD_W_CANCELLED_BY_USER;
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_TOKEN_NOT_RECOGNIZED:
    case CKR_DEVICE_REMOVED:
    case CKR_SLOT_ID_INVALID:
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_SESSION_CLOSED:
        return SCARD_W_REMOVED_CARD;
    default:
        return NTE_FAIL;
    }
}

namespace vardeo::crypto {

// The DER is parsed once to fill the issuer and subject name DER, the reversed serial, the SHA-1
// thumbprint and the simple name. Null comes back when the DER does not parse or the issuer or
// serial is empty.
std::shared_ptr<CertRecord> MakeRecord(std::vector<BYTE> der) {
    X509Ptr x = ParseDer(der);
    if (!x)
        return nullptr;
    auto rec = std::make_shared<CertRecord>();
    rec->der = std::move(der);
    rec->issuer = NameDer(X509_get_issuer_name(x.get()));
    rec->subject = NameDer(X509_get_subject_name(x.get()));
    rec->serialLE = SerialLittleEndian(X509_get0_serialNumber(x.get()));
    // 20 bytes is the size of a SHA-1 digest. If the digest fails, the vector is emptied rather
    // than left holding zeros.
    rec->sha1.resize(20);
    unsigned int mdLen = 0;
    if (EVP_Digest(rec->der.data(), rec->der.size(), rec->sha1.data(), &mdLen, EVP_sha1(),
                   nullptr) != 1)
        rec->sha1.clear();
    rec->simpleName = vardeo::CertificateStore::SimpleName(x.get());
    ERR_clear_error();
    if (rec->issuer.empty() || rec->serialLE.empty())
        return nullptr;
    return rec;
}

// Each call parses again, so every caller owns a fresh X509 that is freed with X509_free.
std::unique_ptr<X509, void (*)(X509*)> ParseCertificate(const CertRecord& rec) {
    return ParseDer(rec.der);
}

} // namespace vardeo::crypto

// The stored values are read later by NssDatabaseDir and ModulePaths, and the environment
// variables they check take precedence over them.
void CCertificateSources::Configure(const std::string& nssDatabase, const std::string& modules) {
    std::lock_guard lock(ConfigMutex());
    ConfiguredNss() = nssDatabase;
    ConfiguredModules() = modules;
}

// Some cases: VARDEO_NSS_DB unset with an empty setting gives the default directory; VARDEO_NSS_DB
// set to "" gives empty, meaning no database; "sql:/x" gives "/x".
std::string CCertificateSources::NssDatabaseDir() {
    std::string dir;
    if (!Getenv("VARDEO_NSS_DB", dir)) {
        std::lock_guard lock(ConfigMutex());
        dir = ConfiguredNss();
    }
    if (dir.empty() && !std::getenv("VARDEO_NSS_DB"))
        dir = DefaultNssDatabaseDir();
    if (dir.rfind("sql:", 0) == 0)
        dir.erase(0, 4);
    return dir;
}

std::string CCertificateSources::DefaultNssDatabaseDir() {
    return vardeo::UserHome() + "/.pki/nssdb";
}

bool CCertificateSources::HoldsNssDatabase(const std::string& dir) {
    // A "sql:" prefix is taken off before "/cert9.db" is appended. Only a readable regular file
    // counts, and an empty dir is always false.
    const std::string path = (dir.rfind("sql:", 0) == 0 ? dir.substr(4) : dir) + "/cert9.db";
    struct stat st {};
    return !dir.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), R_OK) == 0;
}

std::vector<std::string> CCertificateSources::SplitModuleList(const std::string& list) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    // The loop runs while start <= size, so the piece after the last ':' is also taken. For
    // example, "a.so::b.so:" gives a.so and b.so, and "" gives nothing.
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start)
            paths.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

bool CCertificateSources::CheckModule(const std::string& path, std::string& why) {
    // The module is opened with empty init arguments and released again straight away. Only
    // whether it opened, and the reason if it did not, are kept.
    return CPkcs11Module::Open(path, "", why) != nullptr;
}

std::vector<std::string> CCertificateSources::ModulePaths() {
    std::string list;
    // A set VARDEO_PKCS11_MODULES replaces the p11-kit list entirely. The setting's paths are
    // appended in either case, and exact duplicates are skipped so a path keeps its first
    // position.
    std::vector<std::string> paths =
        Getenv("VARDEO_PKCS11_MODULES", list) ? SplitModuleList(list) : RegisteredModules();
    {
        std::lock_guard lock(ConfigMutex());
        list = ConfiguredModules();
    }
    for (std::string& extra : SplitModuleList(list))
        if (std::find(paths.begin(), paths.end(), extra) == paths.end())
            paths.push_back(std::move(extra));
    return paths;
}

std::vector<std::shared_ptr<const CertRecord>>
CCertificateSources::List(bool& ownStoreOk, std::vector<std::string>* callerProblems) {
    std::vector<std::shared_ptr<const CertRecord>> out;
    std::vector<std::string> found;
    // Problems are gathered locally first, then appended to the caller's vector and stored for
    // LastProblems.
    std::vector<std::string>* problems = &found;

    std::vector<vardeo::StoredCertificate> entries;
    std::string why;
    // When the own store fails to load, its reason is recorded, its entries are still turned into
    // records, and the other sources are listed all the same.
    ownStoreOk = vardeo::CertificateStore::Load(entries, why);
    if (!ownStoreOk && problems)
        problems->push_back(why);
    for (auto& entry : entries) {
        auto rec = MakeRecord(std::move(entry.der));
        if (!rec)
            continue;
        rec->id = entry.id;
        rec->friendlyName = entry.friendlyName;
        // The friendly name is cut at its first NUL; for example, "Work\0\0" becomes "Work".
        rec->friendlyName.erase(std::find(rec->friendlyName.begin(), rec->friendlyName.end(), '\0'),
                                rec->friendlyName.end());
        rec->hasKeyFile = entry.hasKeyFile;
        for (auto& link : entry.chain)
            rec->chain.emplace_back(link.begin(), link.end());
        out.push_back(std::move(rec));
    }

    // Only a database that is there: NSS would make an empty one otherwise.
    const std::string nss = NssDatabaseDir();
    if (HoldsNssDatabase(nss)) {
        std::string quoted;
        // Quotes and backslashes get a backslash in front, so that a directory such as /home/o'n
        // stays one value inside configdir='...'.
        for (char c : nss) {
            if (c == '\'' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        // The softoken is initialised read-only, so the database is never changed by listing it,
        // and its certificates are tagged as NssDatabase.
        ListModule(kSoftokenModule,
                   "configdir='sql:" + quoted +
                       "' certPrefix='' keyPrefix='' secmod='secmod.db' flags=readOnly",
                   CertSource::NssDatabase, out, problems);
    }

    for (const std::string& path : ModulePaths())
        ListModule(path, "", CertSource::Token, out, problems);

    // The caller's vector is appended to, not replaced.
    if (callerProblems)
        callerProblems->insert(callerProblems->end(), found.begin(), found.end());
    // The lock is held until the function returns. KnownProviders only grows from call to call,
    // while Problems is replaced each time.
    std::lock_guard lock(ConfigMutex());
    for (const auto& rec : out)
        KnownProviders().insert(rec->provider);
    Problems() = std::move(found);
    return out;
}

// A copy is returned, so the caller can keep it after the lock is released.
std::vector<std::string> CCertificateSources::LastProblems() {
    std::lock_guard lock(ConfigMutex());
    return Problems();
}

bool CCertificateSources::IsKnownProvider(const std::string& name) {
    std::lock_guard lock(ConfigMutex());
    return KnownProviders().count(name) > 0;
}

KeyPtr CCertificateSources::AcquireTokenKey(const CertRecord& rec, DWORD& error) {
    KeyPtr none(nullptr, EVP_PKEY_free);
    // Records from the own store have no TokenLocation, so this path fails for them with
    // NTE_BAD_KEYSET.
    if (!rec.token) {
        error = NTE_BAD_KEYSET;
        return none;
    }
    const TokenLocation& where = *rec.token;
    const std::string name = rec.friendlyName.empty() ? rec.simpleName : rec.friendlyName;

    // The token must still be the one the certificate was listed from.
    CK_TOKEN_INFO info{};
    // A failed query, or a different serial or label in the slot, reports a removed card, so a
    // different card placed in the same slot is never used.
    CK_RV rv = where.module->TokenInfo(where.slot, info);
    if (rv != CKR_OK ||
        CPkcs11Module::Text(info.serialNumber, sizeof info.serialNumber) != where.serial ||
        CPkcs11Module::Text(info.label, sizeof info.label) != where.label) {
        error = SCARD_W_REMOVED_CARD;
        return none;
    }
    // A locked PIN is reported before any session is opened or any prompt is shown.
    if (info.flags & CKF_USER_PIN_LOCKED) {
        error = SCARD_W_CHV_BLOCKED;
        return none;
    }
    auto session = CPkcs11Session::Open(where.module, where.slot, rv);
    if (!session) {
        error = ErrorFromRv(rv);
        return none;
    }
    if ((info.flags & CKF_LOGIN_REQUIRED) && !session->LoggedIn()) {
        // A token with its own PIN entry logs in with a null PIN, and no prompt is shown.
        if (info.flags & CKF_PROTECTED_AUTHENTICATION_PATH) {
            rv = session->Login(CKU_USER, nullptr);
        } else {
            PinRequest request{name, where.label};
            // After each wrong PIN the token info is read again so the count-low and final-try
            // warnings follow the card. If that read fails, the flags are cleared and no warning
            // is shown. The loop ends on any result other than CKR_PIN_INCORRECT, or when the
            // prompt is cancelled.
            for (;;) {
                request.countLow = info.flags & CKF_USER_PIN_COUNT_LOW;
                request.finalTry = info.flags & CKF_USER_PIN_FINAL_TRY;
                CSecret pin;
                if (!CPinPrompt::Ask(request, pin)) {
                    // Giving up after a wrong PIN is a wrong PIN, not a
                    // change of mind.
                    rv = request.retry ? CKR_PIN_INCORRECT : CKR_FUNCTION_CANCELED;
                    break;
                }
                rv = session->Login(CKU_USER, &pin.Text());
                if (rv != CKR_PIN_INCORRECT)
                    break;
                request.retry = true;
                if (where.module->TokenInfo(where.slot, info) != CKR_OK)
                    info.flags = 0;
            }
        }
        if (rv != CKR_OK) {
            error = ErrorFromRv(rv);
            return none;
        }
    }
    // Private keys are looked up by the id saved when listing, and the first one found is used.
    // The certificate's public key goes to CTokenKey alongside it.
    std::vector<CK_OBJECT_HANDLE> keys = session->Find(CKO_PRIVATE_KEY, &where.keyId);
    auto cert = ParseDer(rec.der);
    if (keys.empty() || !cert) {
        error = NTE_BAD_KEYSET;
        return none;
    }
    CTokenKey::KeyPtr key =
        CTokenKey::Make(session, keys.front(), X509_get0_pubkey(cert.get()), name, where.label);
    if (!key) {
        error = NTE_BAD_KEY;
        return none;
    }
    // Ownership moves out of CTokenKey's pointer into a KeyPtr freed by EVP_PKEY_free.
    return KeyPtr(key.release(), EVP_PKEY_free);
}
