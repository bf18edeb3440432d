// CryptSignMessage: a PKCS #7 SignedData message with one signer and no
// attributes, so the signature is over the content's digest itself.
#include "platform/crypto/CryptoApi.h"

#include "platform/LastError.h"
#include "platform/crypto/CCertificateSources.h"
#include "platform/crypto/CTokenKey.h"
#include "platform/crypto/CryptoHandles.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <string>

using namespace vardeo::crypto;

namespace {

// This caps the combined size of the items to be signed. The check `rgcb > max - size` cannot
// overflow, because `size` never exceeds the cap.
constexpr std::size_t kMaxContentBytes = 64 * 1024 * 1024;

// Clearing the queue on every failure keeps OpenSSL errors from a failed step from surviving past
// this call.
BOOL Fail(DWORD code) {
    ERR_clear_error();
    return FailWith(code);
}

struct Pkcs7Free {
    void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};

// The digest of an algorithm identifier that names a digest or an RSA
// signature algorithm (`rsaOnly` then set); null for anything else.
const EVP_MD* DigestFor(const char* oid, bool& rsaOnly) {
    rsaOnly = false;
    if (!oid)
        return nullptr;
    // With the flag set to 1, only the numeric dotted form is accepted. Names are not looked up.
    ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
    int nid = obj ? OBJ_obj2nid(obj) : NID_undef;
    ASN1_OBJECT_free(obj);
    if (nid == NID_undef)
        return nullptr;
    int mdNid = NID_undef, pkeyNid = NID_undef;
    // A signature-algorithm OID is split into its digest and key type; for example, SHA-256 with
    // RSA gives SHA-256 with rsaOnly set. An ECDSA OID returns null. A plain digest OID is no
    // signature algorithm and is used as it is.
    if (OBJ_find_sigid_algs(nid, &mdNid, &pkeyNid)) {
        if (pkeyNid != NID_rsaEncryption)
            return nullptr;
        rsaOnly = true;
        nid = mdNid;
    }
    return EVP_get_digestbynid(nid);
}

std::unique_ptr<X509, X509Free> CertOf(const CertRecord& rec) {
    // d2i_X509 advances the pointer it is given, so it works on a local copy.
    const unsigned char* p = rec.der.data();
    return std::unique_ptr<X509, X509Free>(
        d2i_X509(nullptr, &p, static_cast<long>(rec.der.size())));
}

} // namespace

extern "C" BOOL CryptSignMessage(PCRYPT_SIGN_MESSAGE_PARA pSignPara, BOOL fDetachedSignature,
                                 DWORD cToBeSigned, const BYTE* rgpbToBeSigned[],
                                 DWORD rgcbToBeSigned[], BYTE* pbSignedBlob, DWORD* pcbSignedBlob) {
    try {
        if (!pSignPara || !pcbSignedBlob || pSignPara->cbSize != sizeof(CRYPT_SIGN_MESSAGE_PARA))
            return Fail(static_cast<DWORD>(E_INVALIDARG));
        const CRYPT_SIGN_MESSAGE_PARA& para = *pSignPara;
        // Only plain PKCS #7 messages are accepted: no CRLs, no attributes, no flags and no inner
        // content type.
        if ((para.dwMsgEncodingType & PKCS_7_ASN_ENCODING) == 0 || para.cMsgCrl != 0 ||
            para.cAuthAttr != 0 || para.cUnauthAttr != 0 || para.dwFlags != 0 ||
            para.dwInnerContentType != 0 || (para.cMsgCert != 0 && !para.rgpMsgCert))
            return Fail(static_cast<DWORD>(E_INVALIDARG));
        if (cToBeSigned != 0 && (!rgpbToBeSigned || !rgcbToBeSigned))
            return Fail(static_cast<DWORD>(E_INVALIDARG));
        // A message that carries its content carries exactly one item.
        if (!fDetachedSignature && cToBeSigned != 1)
            return Fail(static_cast<DWORD>(E_INVALIDARG));
        bool rsaOnly = false;
        const EVP_MD* md = DigestFor(para.HashAlgorithm.pszObjId, rsaOnly);
        if (!md)
            return Fail(NTE_BAD_ALGID);
        CertContextImpl* signer = CertContexts().Find(para.pSigningCert);
        if (!signer)
            return Fail(static_cast<DWORD>(E_INVALIDARG));

        std::string content;
        // The items are joined in order into one content. A non-empty item needs a pointer.
        for (DWORD i = 0; i < cToBeSigned; ++i) {
            if (rgcbToBeSigned[i] != 0 && !rgpbToBeSigned[i])
                return Fail(static_cast<DWORD>(E_INVALIDARG));
            if (rgcbToBeSigned[i] > kMaxContentBytes - content.size())
                return Fail(static_cast<DWORD>(E_INVALIDARG));
            content.append(reinterpret_cast<const char*>(rgpbToBeSigned[i]), rgcbToBeSigned[i]);
        }

        DWORD keyError = ERROR_SUCCESS;
        // The key is acquired only after every argument check, because acquiring it may prompt for
        // a PIN or passphrase.
        auto key = AcquireKey(*signer->record, keyError);
        if (!key)
            return Fail(keyError);
        // An RSA signature algorithm wants an RSA key.
        if (rsaOnly && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
            return Fail(NTE_BAD_KEY);
        auto signerCert = CertOf(*signer->record);
        if (!signerCert)
            return Fail(NTE_FAIL);

        // PARTIAL lets the signer and certificates be added before PKCS7_final signs. NOCERTS
        // keeps the signer's certificate out of the message, and NOATTR signs the content's digest
        // directly.
        int flags = PKCS7_BINARY | PKCS7_NOATTR | PKCS7_NOSMIMECAP | PKCS7_NOCERTS | PKCS7_PARTIAL;
        if (fDetachedSignature)
            flags |= PKCS7_DETACHED;
        std::unique_ptr<PKCS7, Pkcs7Free> p7(PKCS7_sign(nullptr, nullptr, nullptr, nullptr, flags));
        if (!p7 || !PKCS7_sign_add_signer(p7.get(), signerCert.get(), key.get(), md, flags))
            return Fail(NTE_FAIL);
        // The message carries exactly the certificates the caller lists.
        for (DWORD i = 0; i < para.cMsgCert; ++i) {
            CertContextImpl* extra = CertContexts().Find(para.rgpMsgCert[i]);
            if (!extra)
                return Fail(static_cast<DWORD>(E_INVALIDARG));
            auto cert = CertOf(*extra->record);
            if (!cert || !PKCS7_add_certificate(p7.get(), cert.get()))
                return Fail(NTE_FAIL);
        }
        std::unique_ptr<BIO, BioFree> in(
            BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
        // The token's last error is cleared first, so a failure left over from an earlier signing
        // is not reported here.
        CTokenKey::ClearLastSignError();
        if (!in || !PKCS7_final(p7.get(), in.get(), flags)) {
            // A key on a token says why it did not sign (removed, PIN refused).
            CK_RV rv = CTokenKey::LastSignError();
            return Fail(rv != CKR_OK ? CCertificateSources::ErrorFromRv(rv) : NTE_FAIL);
        }

        // The first call only measures the encoding. The second call advances `out`, which is why
        // it works on a copy of the buffer pointer.
        int len = i2d_PKCS7(p7.get(), nullptr);
        if (len <= 0)
            return Fail(NTE_FAIL);
        DWORD size = static_cast<DWORD>(len);
        // A null output buffer returns only the needed size, and the signature is computed anyway.
        if (!pbSignedBlob) {
            *pcbSignedBlob = size;
            return TRUE;
        }
        if (*pcbSignedBlob < size) {
            *pcbSignedBlob = size;
            return Fail(ERROR_MORE_DATA);
        }
        unsigned char* out = pbSignedBlob;
        if (i2d_PKCS7(p7.get(), &out) != len)
            return Fail(NTE_FAIL);
        *pcbSignedBlob = size;
        return TRUE;
    } catch (...) {
        return Fail(NTE_NO_MEMORY);
    }
}
