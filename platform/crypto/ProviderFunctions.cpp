// The provider calls: key contexts for stored certificates, the hashing
// context, and SHA-1 hashes.
#include "platform/crypto/CryptoApi.h"

#include "platform/LastError.h"
#include "platform/crypto/CCertificateSources.h"
#include "platform/crypto/CPinPrompt.h"
#include "platform/crypto/CertificateStore.h"
#include "platform/crypto/CryptoHandles.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>

namespace vardeo::crypto {

// Each table is a function-local static, so it is built on first use and every handle of its kind,
// from any thread, goes through that one table.
HandleTable<ProvImpl>& Providers() {
    static HandleTable<ProvImpl> table;
    return table;
}
HandleTable<HashImpl>& Hashes() {
    static HandleTable<HashImpl> table;
    return table;
}

namespace {

// Key types this provider signs with: RSA, and EC on a named curve (the
// signature format decides whether an EC key may sign; see CSignPDF).
bool SignableKeyType(const EVP_PKEY* key) {
    // The null check comes first because EVP_PKEY_get_base_id must not see a null key. Any key
    // type other than RSA or EC, for example DSA, counts as unsignable.
    return key &&
           (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA || EVP_PKEY_get_base_id(key) == EVP_PKEY_EC);
}

// The own store's key of `rec` when it is an RSA or EC key that matches the
// certificate; `passphrase` decrypts an encrypted key file.
KeyPtr StoreKey(const CertRecord& rec, const std::string* passphrase, DWORD& error) {
    KeyPtr none(nullptr, EVP_PKEY_free);
    vardeo::CertificateStore::KeyPtr key = vardeo::CertificateStore::LoadKey(rec.id, passphrase);
    if (!key) {
        // With a passphrase, a failed load is reported as a wrong passphrase, which is the one
        // error that makes AcquireKey's loop ask again. Without one, the key is reported as
        // missing.
        error = passphrase ? SCARD_W_WRONG_CHV : NTE_BAD_KEYSET;
        return none;
    }
    if (!SignableKeyType(key.get())) {
        error = NTE_BAD_KEY;
        return none;
    }
    auto cert = ParseCertificate(rec);
    // A key that loads but belongs to another certificate is rejected here. The error queue is
    // cleared whatever the outcome, so the check leaves nothing behind for a later OpenSslReason
    // call to report.
    bool matches = cert && X509_check_private_key(cert.get(), key.get()) == 1;
    ERR_clear_error();
    if (!matches) {
        error = NTE_BAD_KEY;
        return none;
    }
    // Ownership moves from the store's pointer type into this layer's KeyPtr with EVP_PKEY_free as
    // its deleter.
    return KeyPtr(key.release(), EVP_PKEY_free);
}

} // namespace

bool HasUsableKey(const CertRecord& rec, DWORD& error) {
    // For NSS and token records this returns true and leaves `error` untouched.
    if (rec.source != CertSource::OwnStore)
        return true; // listed only with a key that can sign
    if (!rec.hasKeyFile) {
        error = CRYPT_E_NO_KEY_PROPERTY;
        return false;
    }
    // An unencrypted key file is loaded in full and checked for both type and match, so true here
    // means it really signs.
    if (!vardeo::CertificateStore::KeyIsEncrypted(rec.id))
        return StoreKey(rec, nullptr, error) != nullptr;
    // Without the passphrase only the certificate tells what the key is.
    auto cert = ParseCertificate(rec);
    // For an encrypted file only the certificate's public key type is checked, so a key that does
    // not match is found out only when AcquireKey decrypts it.
    bool signable = cert && SignableKeyType(X509_get0_pubkey(cert.get()));
    ERR_clear_error();
    if (!signable)
        error = NTE_BAD_KEY;
    return signable;
}

KeyPtr AcquireKey(const CertRecord& rec, DWORD& error) {
    if (rec.source != CertSource::OwnStore)
        return CCertificateSources::AcquireTokenKey(rec, error);
    if (!rec.hasKeyFile) {
        error = CRYPT_E_NO_KEY_PROPERTY;
        return KeyPtr(nullptr, EVP_PKEY_free);
    }
    if (!vardeo::CertificateStore::KeyIsEncrypted(rec.id))
        return StoreKey(rec, nullptr, error);
    // The prompt names the certificate by its friendly name, or by its simple name when the
    // friendly name is empty.
    PinRequest request{rec.friendlyName.empty() ? rec.simpleName : rec.friendlyName,
                       VARDEO_KEY_STORE_PROVIDER, true};
    // Each wrong passphrase sets retry and asks again. The loop ends on a key, on any other error,
    // or when the prompt returns false. After a wrong attempt that last case is reported as
    // SCARD_W_WRONG_CHV rather than as cancelled.
    for (;;) {
        CSecret passphrase;
        if (!CPinPrompt::Ask(request, passphrase)) {
            error = request.retry ? SCARD_W_WRONG_CHV : SCARD_W_CANCELLED_BY_USER;
            return KeyPtr(nullptr, EVP_PKEY_free);
        }
        KeyPtr key = StoreKey(rec, &passphrase.Text(), error);
        if (key || error != SCARD_W_WRONG_CHV)
            return key;
        request.retry = true;
    }
}

} // namespace vardeo::crypto

using namespace vardeo::crypto;

namespace {

// Copies `size` bytes out the way every Get*Param call does.
BOOL CopyOut(const void* data, DWORD size, BYTE* pbData, DWORD* pdwDataLen) {
    // This is the usual two-call size protocol. A null buffer only reports the size. If a 20-byte
    // value meets *pdwDataLen of 16, the length is set to 20 and the call fails with
    // ERROR_MORE_DATA, copying nothing.
    if (!pdwDataLen)
        return FailWith(ERROR_INVALID_PARAMETER);
    if (!pbData) {
        *pdwDataLen = size;
        return TRUE;
    }
    if (*pdwDataLen < size) {
        *pdwDataLen = size;
        return FailWith(ERROR_MORE_DATA);
    }
    std::memcpy(pbData, data, size);
    *pdwDataLen = size;
    return TRUE;
}

// The digest is finalised at most once and the stored value is returned after that. If finalising
// fails, this returns null and leaves `finished` false.
HashImpl* FinishedHash(HCRYPTHASH hHash) {
    HashImpl* hash = Hashes().Find(reinterpret_cast<void*>(hHash));
    if (!hash || hash->finished)
        return hash;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(hash->md.get(), md, &len) != 1)
        return nullptr;
    hash->value.assign(md, md + len);
    // Once `finished` is set, CryptHashData refuses more data, because the digest context cannot
    // take any after EVP_DigestFinal_ex.
    hash->finished = true;
    return hash;
}

} // namespace

extern "C" BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags,
                                                  void* /*pvParameters*/,
                                                  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProv,
                                                  DWORD* pdwKeySpec, BOOL* pfCallerFreeProv) {
    try {
        // The handle is zeroed right after the null check, so every later failure leaves the
        // caller 0.
        if (!phCryptProv)
            return FailWith(ERROR_INVALID_PARAMETER);
        *phCryptProv = 0;
        if (dwFlags != 0)
            return FailWith(NTE_BAD_FLAGS);
        CertContextImpl* impl = CertContexts().Find(pCert);
        if (!impl)
            return FailWith(static_cast<DWORD>(E_INVALIDARG));
        DWORD error = ERROR_SUCCESS;
        // HasUsableKey never asks for a PIN, so acquiring a context never prompts. Any prompt
        // comes later, when AcquireKey runs at signing time.
        if (!HasUsableKey(*impl->record, error))
            return FailWith(error);
        auto prov = std::make_unique<ProvImpl>();
        prov->name = impl->record->provider;
        // The context shares the certificate record, so the record outlives the certificate
        // context and store that the key was acquired through.
        prov->record = impl->record;
        *phCryptProv = reinterpret_cast<HCRYPTPROV>(Providers().Add(std::move(prov)));
        if (pdwKeySpec)
            *pdwKeySpec = AT_SIGNATURE;
        // The caller owns the new handle and releases it with CryptReleaseContext.
        if (pfCallerFreeProv)
            *pfCallerFreeProv = TRUE;
        return TRUE;
    } catch (...) {
        // Allocation failures from make_unique, the string copy or the table insert all come back
        // as NTE_NO_MEMORY.
        return FailWith(NTE_NO_MEMORY);
    }
}

extern "C" BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                                  DWORD /*dwFlags*/) {
    ProvImpl* prov = Providers().Find(reinterpret_cast<void*>(hProv));
    if (!prov)
        return FailWith(ERROR_INVALID_HANDLE);
    if (dwParam != PP_NAME)
        return FailWith(NTE_BAD_TYPE);
    // The size counts the terminating NUL: a 10-character name copies out as 11 bytes.
    return CopyOut(prov->name.c_str(), static_cast<DWORD>(prov->name.size() + 1), pbData,
                   pdwDataLen);
}

extern "C" BOOL CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider,
                                     DWORD dwProvType, DWORD dwFlags) {
    try {
        if (!phProv)
            return FailWith(ERROR_INVALID_PARAMETER);
        *phProv = 0;
        if (dwFlags != 0 && dwFlags != CRYPT_VERIFYCONTEXT)
            return FailWith(NTE_BAD_FLAGS);
        if (dwProvType != PROV_RSA_FULL)
            return FailWith(NTE_PROV_TYPE_NOT_DEF);
        // A null provider means the own store. Any other name must be either the store's own name
        // or a name that the certificate sources know.
        if (szProvider && std::strcmp(szProvider, VARDEO_KEY_STORE_PROVIDER) != 0 &&
            !CCertificateSources::IsKnownProvider(szProvider))
            return FailWith(NTE_KEYSET_NOT_DEF);
        // Keys live with their certificates, not in named containers.
        if (szContainer && *szContainer)
            return FailWith(NTE_BAD_KEYSET);
        auto prov = std::make_unique<ProvImpl>();
        // The record stays null, so a context opened this way holds no certificate key.
        prov->name = szProvider ? szProvider : VARDEO_KEY_STORE_PROVIDER;
        *phProv = reinterpret_cast<HCRYPTPROV>(Providers().Add(std::move(prov)));
        return TRUE;
    } catch (...) {
        return FailWith(NTE_NO_MEMORY);
    }
}

extern "C" BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
    // The handle is removed before the flags are checked, so nonzero flags still release it, even
    // though the call then fails.
    if (!Providers().Remove(reinterpret_cast<void*>(hProv)))
        return FailWith(ERROR_INVALID_HANDLE);
    if (dwFlags != 0)
        return FailWith(NTE_BAD_FLAGS);
    return TRUE;
}

extern "C" BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags,
                                HCRYPTHASH* phHash) {
    try {
        if (!phHash)
            return FailWith(ERROR_INVALID_PARAMETER);
        *phHash = 0;
        // The provider is only checked for validity and is not kept, so the hash keeps working
        // after the provider is released.
        if (!Providers().Find(reinterpret_cast<void*>(hProv)))
            return FailWith(ERROR_INVALID_HANDLE);
        if (Algid != CALG_SHA1)
            return FailWith(NTE_BAD_ALGID);
        if (hKey != 0)
            return FailWith(NTE_BAD_KEY);
        if (dwFlags != 0)
            return FailWith(NTE_BAD_FLAGS);
        auto hash = std::make_unique<HashImpl>();
        hash->md = {EVP_MD_CTX_new(), EVP_MD_CTX_free};
        // This also catches EVP_MD_CTX_new returning null.
        if (!hash->md || EVP_DigestInit_ex(hash->md.get(), EVP_sha1(), nullptr) != 1) {
            ERR_clear_error();
            return FailWith(NTE_FAIL);
        }
        *phHash = reinterpret_cast<HCRYPTHASH>(Hashes().Add(std::move(hash)));
        return TRUE;
    } catch (...) {
        return FailWith(NTE_NO_MEMORY);
    }
}

extern "C" BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen,
                              DWORD dwFlags) {
    HashImpl* hash = Hashes().Find(reinterpret_cast<void*>(hHash));
    if (!hash)
        return FailWith(NTE_BAD_HASH);
    if (dwFlags != 0)
        return FailWith(NTE_BAD_FLAGS);
    if (hash->finished)
        return FailWith(NTE_BAD_HASH_STATE);
    // Zero bytes with a null pointer is accepted, and no update is made.
    if (dwDataLen != 0 && !pbData)
        return FailWith(ERROR_INVALID_PARAMETER);
    if (dwDataLen != 0 && EVP_DigestUpdate(hash->md.get(), pbData, dwDataLen) != 1) {
        ERR_clear_error();
        return FailWith(NTE_FAIL);
    }
    return TRUE;
}

extern "C" BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                                  DWORD dwFlags) {
    if (!Hashes().Find(reinterpret_cast<void*>(hHash)))
        return FailWith(NTE_BAD_HASH);
    if (dwFlags != 0)
        return FailWith(NTE_BAD_FLAGS);
    switch (dwParam) {
    case HP_ALGID: {
        DWORD alg = CALG_SHA1;
        return CopyOut(&alg, sizeof alg, pbData, pdwDataLen);
    }
    case HP_HASHSIZE: {
        // A SHA-1 digest is 20 bytes.
        DWORD size = 20;
        return CopyOut(&size, sizeof size, pbData, pdwDataLen);
    }
    case HP_HASHVAL: {
        // Asking only for the size leaves the hash open for more data.
        if (!pbData)
            return CopyOut(nullptr, 20, nullptr, pdwDataLen);
        // The first value request finalises the hash. After that, CryptHashData fails with
        // NTE_BAD_HASH_STATE, and repeated requests return the same bytes.
        HashImpl* hash = FinishedHash(hHash);
        if (!hash) {
            ERR_clear_error();
            return FailWith(NTE_FAIL);
        }
        return CopyOut(hash->value.data(), static_cast<DWORD>(hash->value.size()), pbData,
                       pdwDataLen);
    }
    default:
        return FailWith(NTE_BAD_TYPE);
    }
}

extern "C" BOOL CryptDestroyHash(HCRYPTHASH hHash) {
    // Removing the handle destroys the HashImpl together with its digest context.
    if (!Hashes().Remove(reinterpret_cast<void*>(hHash)))
        return FailWith(NTE_BAD_HASH);
    return TRUE;
}
