// What the crypto layer's handles point at, and the tables of live handles
// that every call checks its handles against. Internal to the crypto layer.
#pragma once

#include "platform/crypto/CPkcs11Module.h"
#include "platform/crypto/CryptoApi.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct evp_md_ctx_st;
struct evp_pkey_st;
struct x509_st;

namespace vardeo::crypto {

// Where a certificate of the NSS database or a token keeps its key: the
// module (held, so it stays initialised while the record lives), the slot and
// the token that was in it, and the CKA_ID that the certificate and its key
// share.
struct TokenLocation {
    std::shared_ptr<CPkcs11Module> module;
    CK_SLOT_ID slot = 0;
    std::string label;
    std::string serial;
    std::vector<BYTE> keyId;
    std::string uri; // pkcs11: URI of the certificate object
};

enum class CertSource { OwnStore, NssDatabase, Token };

// One certificate as the store loaded it, shared by every context on it.
struct CertRecord {
    CertSource source = CertSource::OwnStore;
    // The provider that holds the key: the store's own name, or the token's
    // label ("NSS Certificate DB" for the NSS database).
    std::string provider = VARDEO_KEY_STORE_PROVIDER;
    std::shared_ptr<const TokenLocation> token; // for the NSS database and tokens
    std::string id;                             // the own store's entry id
    std::vector<BYTE> der;
    std::vector<BYTE> issuer;   // DER of the issuer name
    std::vector<BYTE> subject;  // DER of the subject name
    std::vector<BYTE> serialLE; // serial number bytes, least significant first
    std::vector<BYTE> sha1;     // hash of `der`
    std::string friendlyName;
    std::string simpleName; // common name, else the first naming attribute
    bool hasKeyFile = false;
    // Certificates kept with it that may vouch for it (the own store's
    // .chain file), DER.
    std::vector<std::vector<BYTE>> chain;
};

struct StoreImpl {
    std::vector<std::shared_ptr<const CertRecord>> certs;
};

// CERT_CONTEXT comes first, so a PCCERT_CONTEXT is the address of the whole.
struct CertContextImpl {
    CERT_CONTEXT ctx{};
    CERT_INFO info{};
    std::shared_ptr<const CertRecord> record;
    std::shared_ptr<StoreImpl> store;
    std::size_t index = 0;
};

struct ProvImpl {
    std::string name;
    std::shared_ptr<const CertRecord> record; // set when the context holds a certificate's key
};

struct HashImpl {
    std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> md{nullptr, nullptr};
    bool finished = false;
    std::vector<BYTE> value;
};

// Live objects of one kind, by address. Handles are the addresses.
template <class T> class HandleTable {
public:
    void* Add(std::unique_ptr<T> object) {
        std::lock_guard lock(m_mutex);
        void* key = object.get();
        m_live.emplace(key, std::move(object));
        return key;
    }
    // The live object, or null for an unknown handle.
    T* Find(const void* handle) {
        std::lock_guard lock(m_mutex);
        auto it = m_live.find(handle);
        return it == m_live.end() ? nullptr : it->second.get();
    }
    bool Remove(const void* handle) {
        std::unique_ptr<T> doomed;
        std::lock_guard lock(m_mutex);
        auto it = m_live.find(handle);
        if (it == m_live.end())
            return false;
        doomed = std::move(it->second);
        m_live.erase(it);
        return true;
    }

private:
    std::mutex m_mutex;
    std::unordered_map<const void*, std::unique_ptr<T>> m_live;
};

// An open store handle; contexts keep the store itself alive after it closes.
struct StoreHandle {
    std::shared_ptr<StoreImpl> store;
};

HandleTable<StoreHandle>& Stores();
HandleTable<CertContextImpl>& CertContexts();
HandleTable<ProvImpl>& Providers();
HandleTable<HashImpl>& Hashes();

// A new context on entry `index` of `store` (as a handle in CertContexts()),
// opened through `handle`.
PCCERT_CONTEXT MakeCertContext(const std::shared_ptr<StoreImpl>& store, std::size_t index,
                               HCERTSTORE handle);

using KeyPtr = std::unique_ptr<evp_pkey_st, void (*)(evp_pkey_st*)>;

// Whether `rec` has a key that can sign, without asking for a PIN or
// passphrase; false with the error code in `error` when not.
bool HasUsableKey(const CertRecord& rec, DWORD& error);

// The key of `rec`, ready to sign: asks for the PIN or passphrase through
// CPinPrompt when the key needs one. Null with the error code in `error`
// (SCARD_W_CANCELLED_BY_USER, SCARD_W_WRONG_CHV, SCARD_W_CHV_BLOCKED,
// SCARD_W_REMOVED_CARD, NTE_BAD_KEY, ...).
KeyPtr AcquireKey(const CertRecord& rec, DWORD& error);

// The certificate of `rec`, parsed.
std::unique_ptr<x509_st, void (*)(x509_st*)> ParseCertificate(const CertRecord& rec);

// A record for the encoded certificate `der` with its names and identifiers
// filled in; null when `der` is no certificate.
std::shared_ptr<CertRecord> MakeRecord(std::vector<BYTE> der);

} // namespace vardeo::crypto
