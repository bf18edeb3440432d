/*
 * Makes a detached CMS signature over a digest the caller has already computed. It finds the
 * CertRecord behind a certificate context, chooses a digest from the key, acquires the private key
 * and adds the issuer chain found by CCertificateChain. It then encodes the signed attributes
 * itself, signs that encoding directly and, when a TSA URL is given, adds a timestamp token over
 * the signature value. DigestFor, KeyType, IsRsaKey and SizeBound answer questions about the same
 * certificate without signing. Every failure goes through Fail, which sets the error code, the
 * reason text and the thread's last error together.
 */
#include "platform/crypto/CCmsSigner.h"

#include "platform/LastError.h"
#include "platform/crypto/CCertificateChain.h"
#include "platform/crypto/CCertificateSources.h"
#include "platform/crypto/CTimestampClient.h"
#include "platform/crypto/CTokenKey.h"
#include "platform/crypto/CryptoErrorText.h"
#include "platform/crypto/CryptoHandles.h"
#include "platform/crypto/OwnedPtr.h"

#include <openssl/cms.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

using namespace vardeo::crypto;

namespace {

using CmsPtr = OwnedPtr<CMS_ContentInfo, CMS_ContentInfo_free>;
using MdCtxPtr = OwnedPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using TimePtr = OwnedPtr<ASN1_TIME, ASN1_TIME_free>;
using X509Ptr = OwnedPtr<X509, X509_free>;

// The stack owns the certificates pushed onto it and frees them with itself. Copying is deleted so
// nothing is freed twice. The stack is null when allocation fails, which callers check.
struct CertStack {
    STACK_OF(X509) * stack = sk_X509_new_null();
    ~CertStack() { sk_X509_pop_free(stack, X509_free); }
    CertStack() = default;
    CertStack(const CertStack&) = delete;
    CertStack& operator=(const CertStack&) = delete;
};

// Returns null when the DER does not parse, and clears the error queue in every case.
X509Ptr Parse(const std::vector<BYTE>& der) {
    const unsigned char* p = der.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    ERR_clear_error();
    return cert;
}

const CertRecord* RecordOf(PCCERT_CONTEXT cert) {
    CertContextImpl* impl = CertContexts().Find(cert);
    return impl ? impl->record.get() : nullptr;
}

// The certificates above `signer` that the store holds (kept with the
// certificate, or listed beside it), issuer after issuer.
void BuildChain(PCCERT_CONTEXT cert, X509* signer, CertStack& chain) {
    // Candidates are the chain kept with the record, followed by the store's other certificates.
    // Build takes the first match, so the kept chain wins when both hold an issuer.
    CertContextImpl* impl = CertContexts().Find(cert);
    if (!impl)
        return;
    std::vector<X509Ptr> candidates;
    for (const std::vector<BYTE>& der : impl->record->chain)
        if (X509Ptr c = Parse(der))
            candidates.push_back(std::move(c));
    if (impl->store)
        for (const auto& rec : impl->store->certs)
            if (rec && rec != impl->record)
                if (X509Ptr c = Parse(rec->der))
                    candidates.push_back(std::move(c));
    std::vector<X509*> view;
    for (const X509Ptr& c : candidates)
        view.push_back(c.get());
    // A certificate passes to the stack only after its push succeeds. If a push fails, the
    // remaining certificates stay in candidates and are freed with them.
    for (std::size_t i : CCertificateChain::Build(signer, view)) {
        if (!sk_X509_push(chain.stack, candidates[i].get()))
            break;
        candidates[i].release();
    }
}

// The DER of the signed attributes as they are signed: a SET OF, its
// elements in the order of their encodings.
bool EncodeSignedAttributes(CMS_SignerInfo* si, std::vector<unsigned char>& out) {
    // DER requires a SET OF to have its elements sorted by encoding, compared byte by byte with a
    // shorter prefix first. For example, a total of 300 gives the header 31 82 01 2C.
    std::vector<std::vector<unsigned char>> elements;
    std::size_t total = 0;
    for (int i = 0; i < CMS_signed_get_attr_count(si); ++i) {
        unsigned char* der = nullptr;
        int len = i2d_X509_ATTRIBUTE(CMS_signed_get_attr(si, i), &der);
        if (len <= 0)
            return false;
        elements.emplace_back(der, der + len);
        OPENSSL_free(der);
        total += static_cast<std::size_t>(len);
    }
    std::sort(elements.begin(), elements.end(), [](const auto& a, const auto& b) {
        int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
        return c != 0 ? c < 0 : a.size() < b.size();
    });
    out.clear();
    out.push_back(0x31);
    if (total < 0x80) {
        out.push_back(static_cast<unsigned char>(total));
    } else {
        std::vector<unsigned char> length;
        for (std::size_t n = total; n; n >>= 8)
            length.insert(length.begin(), static_cast<unsigned char>(n & 0xFF));
        out.push_back(static_cast<unsigned char>(0x80 | length.size()));
        out.insert(out.end(), length.begin(), length.end());
    }
    for (const auto& element : elements)
        out.insert(out.end(), element.begin(), element.end());
    return true;
}

// Always returns false, so callers can write return Fail(...).
bool Fail(DWORD code, const std::string& text, DWORD& error, std::string& why) {
    ERR_clear_error();
    error = code;
    why = text;
    SetLastError(code);
    return false;
}

} // namespace

// EC keys over 384 bits get SHA-512, over 256 bits SHA-384, and otherwise SHA-256; every other key
// type gets SHA-256. Null comes back when the certificate has no record or no readable key.
const EVP_MD* CCmsSigner::DigestFor(PCCERT_CONTEXT cert) {
    const CertRecord* rec = RecordOf(cert);
    X509Ptr x = rec ? Parse(rec->der) : nullptr;
    EVP_PKEY* key = x ? X509_get0_pubkey(x.get()) : nullptr;
    if (!key) {
        ERR_clear_error();
        return nullptr;
    }
    const int bits = EVP_PKEY_get_bits(key);
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_EC)
        return bits > 384 ? EVP_sha512() : bits > 256 ? EVP_sha384() : EVP_sha256();
    return EVP_sha256();
}

std::string CCmsSigner::KeyType(PCCERT_CONTEXT cert) {
    const CertRecord* rec = RecordOf(cert);
    X509Ptr x = rec ? Parse(rec->der) : nullptr;
    EVP_PKEY* key = x ? X509_get0_pubkey(x.get()) : nullptr;
    if (!key) {
        ERR_clear_error();
        return "unknown";
    }
    // For EC the curve's NIST name is used when it has one; for example, group prime256v1 gives
    // "EC P-256". Other curves keep the group name, and other keys read like "RSA 2048".
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_EC) {
        char group[80] = "";
        std::size_t len = 0;
        std::string name = "EC";
        if (EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, &len) == 1) {
            const char* nist = EC_curve_nid2nist(OBJ_sn2nid(group));
            name += std::string(" ") + (nist ? nist : group);
        }
        ERR_clear_error();
        return name;
    }
    const char* type = EVP_PKEY_get0_type_name(key);
    return std::string(type ? type : "unknown") + " " + std::to_string(EVP_PKEY_get_bits(key));
}

bool CCmsSigner::IsRsaKey(PCCERT_CONTEXT cert) {
    const CertRecord* rec = RecordOf(cert);
    X509Ptr x = rec ? Parse(rec->der) : nullptr;
    EVP_PKEY* key = x ? X509_get0_pubkey(x.get()) : nullptr;
    bool rsa = key && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA;
    ERR_clear_error();
    return rsa;
}

std::size_t CCmsSigner::SizeBound(PCCERT_CONTEXT cert, bool timestamp) {
    // The bound is the fixed base, plus the timestamp allowance when asked for, plus the signer's
    // DER and each chain certificate's DER.
    std::size_t bound = kBaseBytes + (timestamp ? kTimestampBytes : 0);
    const CertRecord* rec = RecordOf(cert);
    X509Ptr signer = rec ? Parse(rec->der) : nullptr;
    if (!signer)
        return bound;
    bound += rec->der.size();
    CertStack chain;
    if (chain.stack)
        BuildChain(cert, signer.get(), chain);
    for (int i = 0; chain.stack && i < sk_X509_num(chain.stack); ++i) {
        int len = i2d_X509(sk_X509_value(chain.stack, i), nullptr);
        bound += len > 0 ? static_cast<std::size_t>(len) : 0;
    }
    return bound;
}

bool CCmsSigner::Sign(PCCERT_CONTEXT cert, Profile profile, const unsigned char* digest,
                      std::size_t digestLength, std::time_t signingTime, const std::string& tsaUrl,
                      std::vector<BYTE>& message, DWORD& error, std::string& why) {
    try {
        const CertRecord* rec = RecordOf(cert);
        if (!rec)
            return Fail(static_cast<DWORD>(E_INVALIDARG), "the certificate is not open", error,
                        why);
        const EVP_MD* md = DigestFor(cert);
        X509Ptr signer = Parse(rec->der);
        // The digest must be exactly the chosen algorithm's size, for example 32 bytes for
        // SHA-256.
        if (!md || !signer || !digest ||
            digestLength != static_cast<std::size_t>(EVP_MD_get_size(md)))
            return Fail(static_cast<DWORD>(E_INVALIDARG), "the certificate cannot be read", error,
                        why);
        DWORD keyError = ERROR_SUCCESS;
        KeyPtr key = AcquireKey(*rec, keyError);
        if (!key)
            return Fail(keyError, "the private key cannot be used: " + CryptoErrorText(keyError),
                        error, why);

        CertStack chain;
        if (!chain.stack)
            return Fail(NTE_NO_MEMORY, "out of memory", error, why);
        BuildChain(cert, signer.get(), chain);

        // CMS_PARTIAL leaves the structure unsigned so the attributes can be set here first. The
        // Cades profile also passes CMS_CADES when adding the signer.
        const int flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
        CmsPtr cms(CMS_sign(nullptr, nullptr, chain.stack, nullptr, flags));
        CMS_SignerInfo* si =
            cms ? CMS_add1_signer(cms.get(), signer.get(), key.get(), md,
                                  flags | (profile == Profile::Cades ? CMS_CADES : 0))
                : nullptr;
        // Each step runs only when every step before it succeeded.
        bool ok = si && CMS_set_detached(cms.get(), 1) == 1;
        ok = ok && CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT,
                                               OBJ_nid2obj(NID_pkcs7_data), -1) == 1;
        ok = ok && CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING,
                                               digest, static_cast<int>(digestLength)) == 1;
        if (ok && profile == Profile::Pkcs7Detached) {
            // The offset is 0, so signingTime itself becomes the ASN1_TIME, and the attribute
            // takes whatever time type OpenSSL produced. Only the Pkcs7Detached profile adds it.
            TimePtr when(X509_time_adj_ex(nullptr, 0, 0, &signingTime));
            ok = when &&
                 CMS_signed_add1_attr_by_NID(si, NID_pkcs9_signingTime,
                                             ASN1_STRING_type(when.get()), when.get(), -1) == 1;
        }
        if (!ok)
            return Fail(NTE_FAIL, "the signed message cannot be made", error, why);

        // The signature over the signed attributes, made here rather than by
        // CMS_SignerInfo_sign, which would add a signing-time of its own.
        std::vector<unsigned char> attributes;
        MdCtxPtr ctx(EVP_MD_CTX_new());
        std::size_t signatureLength = 0;
        // The first EVP_DigestSign, with a null buffer, only reports the largest signature size;
        // the second writes the signature and its actual length.
        ok = EncodeSignedAttributes(si, attributes) && ctx &&
             EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key.get()) == 1 &&
             EVP_DigestSign(ctx.get(), nullptr, &signatureLength, attributes.data(),
                            attributes.size()) == 1;
        std::vector<unsigned char> signature(signatureLength);
        // The token's last error is cleared first, so a failure maps to this signature's CK_RV. A
        // key that left CKR_OK gives NTE_FAIL.
        CTokenKey::ClearLastSignError();
        ok = ok && EVP_DigestSign(ctx.get(), signature.data(), &signatureLength, attributes.data(),
                                  attributes.size()) == 1;
        if (!ok) {
            CK_RV rv = CTokenKey::LastSignError();
            const DWORD code = rv != CKR_OK ? CCertificateSources::ErrorFromRv(rv) : NTE_FAIL;
            return Fail(code, "the key did not sign: " + CryptoErrorText(code), error, why);
        }
        signature.resize(signatureLength);
        ok = ASN1_STRING_set(CMS_SignerInfo_get0_signature(si), signature.data(),
                             static_cast<int>(signature.size())) == 1;

        if (ok && !tsaUrl.empty()) {
            std::vector<unsigned char> token;
            std::string problem;
            // The timestamp covers the signature value bytes and uses the same digest. A failure
            // is reported as TRUST_E_TIME_STAMP with the client's reason.
            if (!CTimestampClient::Stamp(tsaUrl, md, signature.data(), signature.size(), token,
                                         problem))
                return Fail(TRUST_E_TIME_STAMP, problem, error, why);
            ok = CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE,
                                               token.data(), static_cast<int>(token.size())) == 1;
        }
        unsigned char* der = nullptr;
        // When an earlier step failed, encoding is skipped and the length of 0 leads to Fail.
        const int len = ok ? i2d_CMS_ContentInfo(cms.get(), &der) : 0;
        if (len <= 0)
            return Fail(NTE_FAIL, "the signed message cannot be encoded", error, why);
        message.assign(der, der + len);
        OPENSSL_free(der);
        ERR_clear_error();
        return true;
    } catch (const std::bad_alloc&) {
        return Fail(NTE_NO_MEMORY, "out of memory", error, why);
    }
}
