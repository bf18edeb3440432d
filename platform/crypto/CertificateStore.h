// The current user's certificate store on disk: the private directory
// vardeo::CertificateStoreDir() (0700, owned by the user). Each entry is
// numbered in the order of import and kept as up to three files, all 0600:
//
//   NNNNNNNN.crt   the certificate, DER
//   NNNNNNNN.key   its private key, PKCS #8 PEM (absent for certificates without
//                  one); encrypted (AES-256, PBKDF2) when it was stored with a
//                  passphrase
//   NNNNNNNN.name  its friendly name, UTF-8 (absent when it has none)
//   NNNNNNNN.chain the certificates that came with it to vouch for it (the
//                  issuers of a PKCS #12 file), DER one after another
//                  (absent when none came)
//
// The .crt file is written last and removed first, so an entry exists exactly
// when its .crt file does. Writers hold an exclusive lock on ".lock" in the
// directory; files are written to a fresh temporary name and renamed into
// place. Key material goes nowhere but the .key files: it is never logged,
// shown or put into an error text.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct evp_pkey_st;
struct x509_st;

namespace vardeo {

struct StoredCertificate {
    std::string id;                 // "NNNNNNNN"
    std::vector<unsigned char> der; // the encoded certificate
    std::string friendlyName;       // empty when none was given
    bool hasKeyFile = false;
    std::vector<std::vector<unsigned char>> chain; // from the .chain file
};

class CertificateStore {
public:
    static constexpr std::size_t kMaxCertificateBytes = 256 * 1024;
    static constexpr std::size_t kMaxKeyFileBytes = 256 * 1024;
    static constexpr std::size_t kMaxFriendlyNameBytes = 4096;
    static constexpr std::size_t kMaxPkcs12Bytes = 4 * 1024 * 1024;
    static constexpr std::size_t kMaxChainBytes = 1024 * 1024;
    static constexpr std::size_t kMaxChainCertificates = 16;
    static constexpr std::size_t kMaxEntries = 99999999;
    static constexpr int kMaxDays = 36500;

    struct KeyFree {
        void operator()(evp_pkey_st* key) const;
    };
    using KeyPtr = std::unique_ptr<evp_pkey_st, KeyFree>;

    // The entries in store order. A missing directory is an empty store.
    // False with a reason when the directory is not private to this user or
    // cannot be read; entries whose files are unreadable are skipped.
    static bool Load(std::vector<StoredCertificate>& entries, std::string& why);

    // The private key of entry `id`, of whatever type it is; null when the
    // entry has none, its key file cannot be read, or it is encrypted and
    // `passphrase` is missing or wrong.
    static KeyPtr LoadKey(const std::string& id, const std::string* passphrase = nullptr);

    // True when the key file of entry `id` is encrypted with a passphrase.
    static bool KeyIsEncrypted(const std::string& id);

    // Adds a certificate with its key (may be null) and friendly name (may be
    // empty) as the last entry; creates the directory when needed. Sets `id`.
    // With a non-empty `passphrase` the key file is encrypted with it.
    // `chain` (may be null) are certificates kept beside it for signatures
    // that carry their chain (at most kMaxChainCertificates).
    static bool Add(x509_st* cert, evp_pkey_st* key, const std::string& friendlyName,
                    std::string& id, std::string& why, const std::string* passphrase = nullptr,
                    const std::vector<x509_st*>* chain = nullptr);

    // Imports the certificate and key of a PKCS #12 file. The friendly name is
    // `friendlyName` when not empty, else the one the file gives the
    // certificate, if any. Only the certificate that goes with the key (or the
    // first one, when there is no key) is imported, with the file's other
    // certificates as its chain. A key that came protected by a password
    // stays protected by it (the key file is encrypted with it).
    static bool ImportPkcs12(const std::string& path, const std::string& password,
                             const std::string& friendlyName, std::string& id, std::string& why);

    // A self-signed RSA-2048 certificate valid for `days` days from now,
    // with `name` as friendly name and (cut to 64 characters) common name;
    // its key encrypted with `passphrase` when one is given.
    static bool CreateSelfSigned(const std::string& name, int days, std::string& id,
                                 std::string& why, const std::string* passphrase = nullptr);

    // The subject's common name, else the value of its first naming
    // attribute, as UTF-8 (empty when the subject has neither).
    static std::string SimpleName(x509_st* cert);

    // The ids of the entries whose display name (friendly name, else the
    // simple name) is `name`, in store order.
    static bool FindByDisplayName(const std::string& name, std::vector<std::string>& ids,
                                  std::string& why);

    // Removes entry `id`.
    static bool Remove(const std::string& id, std::string& why);
};

} // namespace vardeo
