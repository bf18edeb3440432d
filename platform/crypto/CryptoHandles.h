// What the crypto layer's handles point at, and the tables of live handles
// that every call checks its handles against. Internal to the crypto layer.
#pragma once

#include "platform/crypto/CryptoApi.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct evp_md_ctx_st;
struct evp_pkey_st;

namespace vardeo::crypto {

// One certificate as the store loaded it, shared by every context on it.
struct CertRecord {
    std::string id;
    std::vector<BYTE> der;
    std::vector<BYTE> issuer;   // DER of the issuer name
    std::vector<BYTE> subject;  // DER of the subject name
    std::vector<BYTE> serialLE; // serial number bytes, least significant first
    std::vector<BYTE> sha1;     // hash of `der`
    std::string friendlyName;
    std::string simpleName; // common name, else the first naming attribute
    bool hasKeyFile = false;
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

// The RSA key of `rec` that matches its certificate; null with the error code
// in `error` when there is none usable.
std::unique_ptr<evp_pkey_st, void (*)(evp_pkey_st*)> UsableKey(const CertRecord& rec, DWORD& error);

} // namespace vardeo::crypto
