/*
 * Checks CryptSignMessage against OpenSSL. A store certificate's RSA key signs either a ready-made
 * SHA-1 digest as the message content, or two pieces of data as a detached signature. The
 * resulting PKCS#7 blob is written to disk and verified with `openssl cms`, and it is parsed with
 * d2i_PKCS7 to check its certificates and signer attributes. A table of bad keys and parameters
 * checks the failure codes. ContextAt and SignPara build the inputs each test needs.
 */
#include "platform/crypto/CryptoApi.h"

#include "platform/LastError.h"
#include "tests/crypto/TestKeys.h"
#include "tests/support/RunShell.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstring>

namespace {

// A context of its own on entry `index` of the store.
PCCERT_CONTEXT ContextAt(HCERTSTORE store, int index) {
    // Each call restarts from the first entry and steps `index` times. The caller frees the
    // result, which is null, with a failed expectation, when the store has fewer entries.
    PCCERT_CONTEXT ctx = CertEnumCertificatesInStore(store, nullptr);
    for (int i = 0; i < index && ctx; ++i)
        ctx = CertEnumCertificatesInStore(store, ctx);
    EXPECT_NE(nullptr, ctx) << index;
    return ctx;
}

// rgpMsgCert keeps the `signer` pointer itself, so the variable it points to must outlive every
// use of the returned struct. Fields left zero mean no authenticated attributes and no extra
// certificates.
CRYPT_SIGN_MESSAGE_PARA SignPara(PCCERT_CONTEXT* signer) {
    CRYPT_SIGN_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = PKCS_7_ASN_ENCODING;
    para.pSigningCert = *signer;
    para.HashAlgorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_SHA1RSA);
    para.cMsgCert = 1;
    para.rgpMsgCert = signer;
    return para;
}

} // namespace

TEST(SignMessage, SignedDigestVerifiesWithOpenSslAndCarriesNoSignedAttributes) {
    TempHome home;
    auto key = testkeys::MakeRsaKey();
    auto cert = testkeys::MakeCertificate(key.get(), "Signer");
    testkeys::AddToStore(cert.get(), key.get(), "Signer");
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM, 0, 0, 0x14000, u"My");
    PCCERT_CONTEXT signer = CertEnumCertificatesInStore(store, nullptr);
    ASSERT_NE(nullptr, signer);

    // The digest of a document, as the signer computes it.
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(
        CryptAcquireContextA(&prov, nullptr, "Vardeo Software Key Store", PROV_RSA_FULL, 0));
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(prov, CALG_SHA1, 0, 0, &hash));
    const char document[] = "%PDF-1.4 some document bytes";
    // The size excludes the string's terminating NUL, so only the document bytes are hashed.
    ASSERT_TRUE(
        CryptHashData(hash, reinterpret_cast<const BYTE*>(document), sizeof document - 1, 0));
    BYTE digest[200];
    DWORD digestLen = sizeof digest;
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, digest, &digestLen, 0));

    CRYPT_SIGN_MESSAGE_PARA para = SignPara(&signer);
    const BYTE* items[] = {digest};
    DWORD sizes[] = {digestLen};
    DWORD needed = 0;
    // With a null buffer the call only reports the size the blob needs.
    ASSERT_TRUE(CryptSignMessage(&para, FALSE, 1, items, sizes, nullptr, &needed));
    std::vector<BYTE> blob(4096);
    DWORD blobLen = static_cast<DWORD>(blob.size());
    ASSERT_TRUE(CryptSignMessage(&para, FALSE, 1, items, sizes, blob.data(), &blobLen));
    // The size query matches the real length exactly, not an upper bound.
    EXPECT_EQ(needed, blobLen);
    EXPECT_LT(blobLen, 3000u); // fits the signature placeholder of a signed PDF
    blob.resize(blobLen);

    DWORD shortLen = blobLen - 1;
    // A buffer one byte short fails with ERROR_MORE_DATA and receives the required length.
    EXPECT_FALSE(CryptSignMessage(&para, FALSE, 1, items, sizes, blob.data(), &shortLen));
    EXPECT_EQ(ERROR_MORE_DATA, GetLastError());
    EXPECT_EQ(blobLen, shortLen);

    std::string sigPath = home.Tmp() + "/sig.p7", outPath = home.Tmp() + "/content.bin";
    std::string certPath = home.Tmp() + "/signer.der";
    WriteFileBytes(sigPath, std::string(blob.begin(), blob.end()));
    WriteFileBytes(certPath, testkeys::Der(cert.get()));
    // -noverify skips the chain check of the self-signed signer but still checks the signature.
    // The content written out must be the digest bytes, since the message is not detached.
    ASSERT_EQ(0, RunShell("openssl cms -verify -inform DER -binary -noverify -in " +
                          ShellQuote(sigPath) + " -out " + ShellQuote(outPath))
                     .status);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(digest), digestLen), ReadFileBytes(outPath));
    Outcome print =
        RunShellStdout("openssl cms -cmsout -print -inform DER -in " + ShellQuote(sigPath));
    ASSERT_EQ(0, print.status);
    const std::string& printed = print.output;
    std::size_t attrs = printed.find("signedAttrs:");
    ASSERT_NE(std::string::npos, attrs) << printed;
    // 12 is the length of "signedAttrs:". After that label and any spaces and newlines, the next
    // text must be "<ABSENT>".
    attrs = printed.find_first_not_of(" \n", attrs + 12);
    EXPECT_EQ(0, printed.compare(attrs, 8, "<ABSENT>")) << printed;
    EXPECT_NE(std::string::npos, printed.find("algorithm: sha1 (1.3.14.3.2.26)")) << printed;

    // The message carries the signer's certificate and nothing else.
    const unsigned char* p = blob.data();
    // d2i_PKCS7 advances `p`, which is why a copy of the data pointer is passed.
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(blob.size()));
    ASSERT_NE(nullptr, p7);
    ASSERT_TRUE(PKCS7_type_is_signed(p7));
    STACK_OF(X509)* certs = p7->d.sign->cert;
    ASSERT_EQ(1, sk_X509_num(certs));
    EXPECT_EQ(0, X509_cmp(cert.get(), sk_X509_value(certs, 0)));
    STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7);
    ASSERT_EQ(1, sk_PKCS7_SIGNER_INFO_num(infos));
    // sk_X509_ATTRIBUTE_num returns -1 for a missing stack and 0 for an empty one, so either
    // passes.
    EXPECT_GE(0, sk_X509_ATTRIBUTE_num(sk_PKCS7_SIGNER_INFO_value(infos, 0)->auth_attr));
    PKCS7_free(p7);

    CryptDestroyHash(hash);
    CryptReleaseContext(prov, 0);
    CertFreeCertificateContext(signer);
    CertCloseStore(store, 0);
}

TEST(SignMessage, DetachedSignatureVerifiesAgainstTheData) {
    TempHome home;
    auto key = testkeys::MakeRsaKey();
    auto cert = testkeys::MakeCertificate(key.get(), "Signer");
    testkeys::AddToStore(cert.get(), key.get());
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM, 0, 0, 0x14000, u"My");
    PCCERT_CONTEXT signer = CertEnumCertificatesInStore(store, nullptr);
    CRYPT_SIGN_MESSAGE_PARA para = SignPara(&signer);
    const char a[] = "first part ", b[] = "second part";
    const BYTE* items[] = {reinterpret_cast<const BYTE*>(a), reinterpret_cast<const BYTE*>(b)};
    // The signature covers the two pieces joined, without their terminators. The data file written
    // below holds that same join.
    DWORD sizes[] = {sizeof a - 1, sizeof b - 1};
    BYTE blob[4096];
    DWORD len = sizeof blob;
    ASSERT_TRUE(CryptSignMessage(&para, TRUE, 2, items, sizes, blob, &len));
    std::string sigPath = home.Tmp() + "/sig.p7", dataPath = home.Tmp() + "/data";
    WriteFileBytes(sigPath, std::string(reinterpret_cast<char*>(blob), len));
    WriteFileBytes(dataPath, std::string(a) + b);
    const std::string verify = "openssl cms -verify -inform DER -binary -noverify -in " +
                               ShellQuote(sigPath) + " -content " + ShellQuote(dataPath) +
                               " -out /dev/null";
    EXPECT_EQ(0, RunShell(verify).status);
    // Changing the second piece must make the same detached signature fail.
    WriteFileBytes(dataPath, std::string(a) + "changed");
    EXPECT_NE(0, RunShell(verify).status);
    CertFreeCertificateContext(signer);
    CertCloseStore(store, 0);
}

TEST(SignMessage, FailsWithACodeForUnusableKeysAndParameters) {
    TempHome home;
    auto rsa = testkeys::MakeRsaKey();
    auto ec = testkeys::MakeEcKey();
    auto good = testkeys::MakeCertificate(rsa.get(), "Good");
    auto ecCert = testkeys::MakeCertificate(ec.get(), "EC");
    testkeys::AddToStore(good.get(), rsa.get());
    testkeys::AddToStore(ecCert.get(), ec.get());
    // The Good certificate is added a second time without a key, so the third entry cannot sign.
    testkeys::AddToStore(good.get(), nullptr);
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM, 0, 0, 0x14000, u"My");
    PCCERT_CONTEXT certs[] = {ContextAt(store, 0), ContextAt(store, 1)};
    PCCERT_CONTEXT keyless = ContextAt(store, 2);

    // The 20 bytes match the SHA-1 digest length. Only the first three are set, and the rest are
    // zero.
    BYTE digest[20] = {1, 2, 3};
    const BYTE* items[] = {digest};
    DWORD sizes[] = {sizeof digest};
    BYTE blob[4096];
    struct Case {
        const char* what;
        PCCERT_CONTEXT signer;
        // A function pointer is enough because every lambda in the table captures nothing.
        void (*change)(CRYPT_SIGN_MESSAGE_PARA&);
        DWORD count;
        DWORD error;
    };
    auto none = [](CRYPT_SIGN_MESSAGE_PARA&) {};
    // The expected failures are: a keyless entry, an EC key (only RSA signs here), a different
    // cbSize, an unknown hash OID, any authenticated attribute, and two items in a message that is
    // not detached.
    const Case cases[] = {
        {"no key", keyless, none, 1, CRYPT_E_NO_KEY_PROPERTY},
        {"EC key", certs[1], none, 1, NTE_BAD_KEY},
        {"size tag", certs[0], [](CRYPT_SIGN_MESSAGE_PARA& p) { p.cbSize = 68; }, 1,
         static_cast<DWORD>(E_INVALIDARG)},
        {"algorithm", certs[0],
         [](CRYPT_SIGN_MESSAGE_PARA& p) {
             p.HashAlgorithm.pszObjId = const_cast<LPSTR>("1.2.3.4");
         },
         1, NTE_BAD_ALGID},
        {"attributes", certs[0], [](CRYPT_SIGN_MESSAGE_PARA& p) { p.cAuthAttr = 1; }, 1,
         static_cast<DWORD>(E_INVALIDARG)},
        {"two items", certs[0], none, 2, static_cast<DWORD>(E_INVALIDARG)},
    };
    const BYTE* twoItems[] = {digest, digest};
    DWORD twoSizes[] = {sizeof digest, sizeof digest};
    for (const Case& c : cases) {
        // SignPara stores this local's address, so it must stay alive across the call below.
        PCCERT_CONTEXT signer = c.signer;
        CRYPT_SIGN_MESSAGE_PARA para = SignPara(&signer);
        c.change(para);
        DWORD len = sizeof blob;
        EXPECT_FALSE(CryptSignMessage(&para, FALSE, c.count, c.count == 2 ? twoItems : items,
                                      c.count == 2 ? twoSizes : sizes, blob, &len))
            << c.what;
        EXPECT_EQ(c.error, GetLastError()) << c.what;
    }
    // The SHA-1 digest algorithm itself is accepted as well as sha1RSA.
    PCCERT_CONTEXT signer = certs[0];
    CRYPT_SIGN_MESSAGE_PARA para = SignPara(&signer);
    para.HashAlgorithm.pszObjId = const_cast<LPSTR>(szOID_OIWSEC_sha1);
    DWORD len = sizeof blob;
    // The plain SHA-1 OID gives a usable blob as well.
    EXPECT_TRUE(CryptSignMessage(&para, FALSE, 1, items, sizes, blob, &len));

    for (auto c : certs)
        CertFreeCertificateContext(c);
    CertFreeCertificateContext(keyless);
    CertCloseStore(store, 0);
}
