// The certificate store calls: opening the user's "My" store, walking and
// searching it, and naming its certificates.
#include "platform/crypto/CryptoApi.h"

#include "platform/LastError.h"
#include "platform/crypto/CCertificateSources.h"
#include "platform/crypto/CryptoHandles.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <strings.h>

namespace vardeo::crypto {

// Each table is a function-local static created on first call, so it exists before any API call
// reaches it.
HandleTable<StoreHandle>& Stores() {
    static HandleTable<StoreHandle> table;
    return table;
}
HandleTable<CertContextImpl>& CertContexts() {
    static HandleTable<CertContextImpl> table;
    return table;
}

// Builds the context a caller gets for entry `index`. Its blobs and encoded bytes point into the
// record rather than copying it, so the context keeps the record and its store with it. The
// returned pointer is also the key that Find and Remove take.
PCCERT_CONTEXT MakeCertContext(const std::shared_ptr<StoreImpl>& store, std::size_t index,
                               HCERTSTORE handle) {
    auto impl = std::make_unique<CertContextImpl>();
    impl->store = store;
    impl->index = index;
    impl->record = store->certs[index];
    const CertRecord& rec = *impl->record;
    auto blob = [](const std::vector<BYTE>& bytes) {
        return CRYPTOAPI_BLOB{static_cast<DWORD>(bytes.size()), const_cast<BYTE*>(bytes.data())};
    };
    // 2 is the CertInfo version value for an X.509 version 3 certificate.
    impl->info.dwVersion = 2;
    impl->info.SerialNumber = blob(rec.serialLE);
    impl->info.Issuer = blob(rec.issuer);
    impl->info.Subject = blob(rec.subject);
    impl->ctx.dwCertEncodingType = X509_ASN_ENCODING;
    impl->ctx.pbCertEncoded = const_cast<BYTE*>(rec.der.data());
    impl->ctx.cbCertEncoded = static_cast<DWORD>(rec.der.size());
    impl->ctx.pCertInfo = &impl->info;
    impl->ctx.hCertStore = handle;
    return static_cast<PCCERT_CONTEXT>(CertContexts().Add(std::move(impl)));
}

} // namespace vardeo::crypto

using namespace vardeo::crypto;

namespace {

std::shared_ptr<StoreImpl> FindStore(HCERTSTORE handle) {
    StoreHandle* open = Stores().Find(handle);
    return open ? open->store : nullptr;
}

// An empty vector matches any zero-length blob, even one whose pbData is null.
bool SameBlob(const CRYPTOAPI_BLOB& blob, const std::vector<BYTE>& bytes) {
    return blob.cbData == bytes.size() &&
           (bytes.empty() ||
            (blob.pbData && std::memcmp(blob.pbData, bytes.data(), bytes.size()) == 0));
}

bool MatchesId(const CertRecord& rec, const CERT_ID& id) {
    switch (id.dwIdChoice) {
    case CERT_ID_ISSUER_SERIAL_NUMBER:
        return SameBlob(id.IssuerSerialNumber.Issuer, rec.issuer) &&
               SameBlob(id.IssuerSerialNumber.SerialNumber, rec.serialLE);
    case CERT_ID_SHA1_HASH:
        // A record with no SHA-1 never matches, so a zero-length HashId cannot select it.
        return !rec.sha1.empty() && SameBlob(id.HashId, rec.sha1);
    default:
        return false;
    }
}

bool IsMyStoreName(LPCSTR provider, const void* pvPara) {
    if (!pvPara)
        return false;
    // Provider values are compared as the constants themselves. Only the _A provider passes a
    // narrow name; any other passes a wide one.
    if (provider == CERT_STORE_PROV_SYSTEM_A)
        return strcasecmp(static_cast<const char*>(pvPara), "My") == 0;
    const WCHAR* wide = static_cast<const WCHAR*>(pvPara);
    const WCHAR my[] = u"My";
    // Compares up to three WCHARs, terminator included, folding only ASCII letters: "my" and "MY"
    // match, "M" fails at index 1, and "Myx" fails at index 2.
    for (std::size_t i = 0; i < 3; ++i) {
        WCHAR a = wide[i], b = my[i];
        if (a >= u'a' && a <= u'z')
            a = static_cast<WCHAR>(a - u'a' + u'A');
        if (b >= u'a' && b <= u'z')
            b = static_cast<WCHAR>(b - u'a' + u'A');
        if (a != b)
            return false;
        if (a == 0)
            break;
    }
    return true;
}

// The next context after `prev` in its store (or the first of `store`),
// freeing `prev`.
template <class Match>
PCCERT_CONTEXT NextMatching(HCERTSTORE hCertStore, PCCERT_CONTEXT prev, Match match) {
    std::shared_ptr<StoreImpl> store = FindStore(hCertStore);
    std::size_t start = 0;
    if (prev) {
        CertContextImpl* impl = CertContexts().Find(prev);
        // A context that is unknown or belongs to another store fails here without being freed. An
        // invalid store handle paired with a valid prev also ends here.
        if (!impl || impl->store != store) {
            SetLastError(static_cast<DWORD>(E_INVALIDARG));
            return nullptr;
        }
        // If prev was entry 3, the scan resumes at 4. Prev is freed before the scan, so it is gone
        // whether or not another match turns up.
        start = impl->index + 1;
        CertContexts().Remove(prev);
    }
    if (!store) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    for (std::size_t i = start; i < store->certs.size(); ++i) {
        if (match(*store->certs[i])) {
            // These are C entry points, so an allocation failure becomes an error code instead of
            // an exception.
            try {
                return MakeCertContext(store, i, hCertStore);
            } catch (const std::bad_alloc&) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
        }
    }
    SetLastError(CRYPT_E_NOT_FOUND);
    return nullptr;
}

} // namespace

extern "C" HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD /*dwEncodingType*/,
                                    HCRYPTPROV /*hCryptProv*/, DWORD dwFlags, const void* pvPara) {
    try {
        // Only the current user's "My" system store exists here; every other provider, location or
        // name is refused.
        if (lpszStoreProvider != CERT_STORE_PROV_SYSTEM_W &&
            lpszStoreProvider != CERT_STORE_PROV_SYSTEM_A) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return nullptr;
        }
        if ((dwFlags & CERT_SYSTEM_STORE_LOCATION_MASK) != CERT_SYSTEM_STORE_CURRENT_USER ||
            !IsMyStoreName(lpszStoreProvider, pvPara)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        bool ownStoreOk = false;
        auto store = std::make_shared<StoreImpl>();
        // The store is a snapshot listed once, when it opens. When List reports ownStoreOk false,
        // the open is refused rather than returning the partial list.
        store->certs = CCertificateSources::List(ownStoreOk);
        if (!ownStoreOk) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        auto open = std::make_unique<StoreHandle>();
        open->store = std::move(store);
        return Stores().Add(std::move(open));
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

extern "C" BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD /*dwFlags*/) {
    // A null handle is accepted and closes nothing.
    if (!hCertStore)
        return TRUE;
    if (!Stores().Remove(hCertStore))
        return FailWith(ERROR_INVALID_HANDLE);
    return TRUE;
}

extern "C" PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore,
                                                      PCCERT_CONTEXT pPrevCertContext) {
    return NextMatching(hCertStore, pPrevCertContext, [](const CertRecord&) { return true; });
}

extern "C" PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore,
                                                     DWORD /*dwCertEncodingType*/,
                                                     DWORD /*dwFindFlags*/, DWORD dwFindType,
                                                     const void* pvFindPara,
                                                     PCCERT_CONTEXT pPrevCertContext) {
    if (dwFindType == CERT_FIND_ANY)
        return NextMatching(hCertStore, pPrevCertContext, [](const CertRecord&) { return true; });
    const CERT_ID* id = static_cast<const CERT_ID*>(pvFindPara);
    if (dwFindType != CERT_FIND_CERT_ID || !id ||
        (id->dwIdChoice != CERT_ID_ISSUER_SERIAL_NUMBER && id->dwIdChoice != CERT_ID_SHA1_HASH)) {
        // The previous context is freed even on this failure, just as NextMatching frees it on the
        // other paths.
        if (pPrevCertContext)
            CertFreeCertificateContext(pPrevCertContext);
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    return NextMatching(hCertStore, pPrevCertContext,
                        [id](const CertRecord& rec) { return MatchesId(rec, *id); });
}

extern "C" BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
    if (pCertContext && !CertContexts().Remove(pCertContext))
        return FailWith(static_cast<DWORD>(E_INVALIDARG));
    return TRUE;
}

// Other name types and unknown contexts yield an empty name. The call then returns 1 and writes
// only the terminator.
extern "C" DWORD CertGetNameStringA(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD /*dwFlags*/,
                                    void* /*pvTypePara*/, LPSTR pszNameString,
                                    DWORD cchNameString) {
    std::string name;
    if (CertContextImpl* impl = CertContexts().Find(pCertContext)) {
        const CertRecord& rec = *impl->record;
        if (dwType == CERT_NAME_FRIENDLY_DISPLAY_TYPE && !rec.friendlyName.empty())
            name = rec.friendlyName;
        else if (dwType == CERT_NAME_FRIENDLY_DISPLAY_TYPE ||
                 dwType == CERT_NAME_SIMPLE_DISPLAY_TYPE)
            name = rec.simpleName;
    }
    // A size query returns the bytes needed, terminator included.
    if (!pszNameString || cchNameString == 0)
        return static_cast<DWORD>(name.size() + 1);
    std::size_t room = cchNameString - 1;
    if (name.size() > room) {
        // Cut at a character boundary: half a UTF-8 sequence is no name.
        std::size_t end = room;
        // Steps back over UTF-8 continuation bytes. For "abé" (61 62 C3 A9) and a buffer of 4,
        // room is 3 and name[3] is A9, so end becomes 2 and "ab" is written.
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
            --end;
        name.resize(end);
    }
    std::memcpy(pszNameString, name.data(), name.size());
    pszNameString[name.size()] = '\0';
    // The count includes the terminator, matching the size query.
    return static_cast<DWORD>(name.size() + 1);
}
