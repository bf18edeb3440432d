/*
 * Exercises the certificate-store and provider calls declared in CryptoApi.h against keys and
 * certificates that the testkeys helpers create and add inside a TempHome for each test. Each
 * store test opens the current user's "My" system store, walks or searches it, and checks returned
 * values together with the code GetLastError leaves. The store tests cover display names and how
 * they are cut, lookup by issuer and serial or by SHA-1 hash, and handle lifetimes. They also
 * check store-directory permissions. The provider tests cover acquiring a certificate's private
 * key, SHA-1 hashing checked against sha1sum, and the error codes for bad provider arguments.
 */
#include "platform/crypto/CryptoApi.h"

#include "platform/Environment.h"
#include "platform/LastError.h"
#include "tests/crypto/TestKeys.h"
#include "tests/support/RunShell.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <sys/stat.h>

namespace {

// Returns null when the open fails, for example ERROR_ACCESS_DENIED when the store directory is
// group-writable. The caller closes a non-null handle with CertCloseStore.
HCERTSTORE OpenMy() {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM, 0, 0,
                         CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG, u"My");
}

// The returned count is not checked. The tests below show that the call always leaves a terminated
// string in the buffer and cuts a long name on a character boundary.
std::string DisplayName(PCCERT_CONTEXT cert, DWORD type = CERT_NAME_FRIENDLY_DISPLAY_TYPE) {
    char name[4096];
    CertGetNameStringA(cert, type, 0, nullptr, name, sizeof name);
    return name;
}

// Each call passes the previous context back to continue the walk. The expectation after the loop
// tells a walk that reached the end, which leaves CRYPT_E_NOT_FOUND, apart from one that stopped
// on another failure.
std::vector<std::string> ListNames(HCERTSTORE store) {
    std::vector<std::string> names;
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr)
        names.push_back(DisplayName(cert));
    EXPECT_EQ(CRYPT_E_NOT_FOUND, GetLastError());
    return names;
}

} // namespace

// The same certificate is added twice, once with a friendly name and once without. The third
// certificate has no CN, so the three entries exercise each fallback in insertion order.
TEST(CertStoreCalls, DisplayNamesPreferFriendlyNameThenCommonNameThenFirstAttribute) {
    TempHome home;
    auto key = testkeys::MakeRsaKey();
    auto withCn = testkeys::MakeCertificate(key.get(), {{"O", "Org"}, {"CN", "Common"}});
    auto noCn = testkeys::MakeCertificate(key.get(), {{"OU", "Unit"}, {"O", "Org"}});
    testkeys::AddToStore(withCn.get(), key.get(), "Friendly");
    testkeys::AddToStore(withCn.get(), key.get());
    testkeys::AddToStore(noCn.get(), nullptr);

    HCERTSTORE store = OpenMy();
    ASSERT_NE(nullptr, store);
    EXPECT_EQ((std::vector<std::string>{"Friendly", "Common", "Unit"}), ListNames(store));
    // The simple display type ignores the friendly name, so the first entry shows its CN even
    // though its friendly display is "Friendly".
    PCCERT_CONTEXT first = CertEnumCertificatesInStore(store, nullptr);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ("Common", DisplayName(first, CERT_NAME_SIMPLE_DISPLAY_TYPE));
    // With no buffer the call returns the size needed including the terminator: "Friendly" is 8
    // characters, plus 1.
    EXPECT_EQ(9u,
              CertGetNameStringA(first, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, nullptr, 0));
    char small[5];
    // A 5-byte buffer holds 4 characters and the terminator, and the result is the count written
    // rather than the 9 needed.
    EXPECT_EQ(5u, CertGetNameStringA(first, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, small,
                                     sizeof small));
    EXPECT_STREQ("Frie", small);
    EXPECT_TRUE(CertFreeCertificateContext(first));
    EXPECT_TRUE(CertCloseStore(store, 0));
}

TEST(CertStoreCalls, CutNamesEndOnACharacterBoundary) {
    TempHome home;
    auto key = testkeys::MakeRsaKey();
    auto cert = testkeys::MakeCertificate(key.get(), "x");
    // The name is 6 bytes: "ab" followed by two 2-byte UTF-8 characters.
    testkeys::AddToStore(cert.get(), nullptr, "ab\xC3\xA9\xC3\xA9"); // "abéé"
    HCERTSTORE store = OpenMy();
    PCCERT_CONTEXT ctx = CertEnumCertificatesInStore(store, nullptr);
    ASSERT_NE(nullptr, ctx);
    struct Case {
        DWORD chars;
        const char* expected;
    };
    // Each size allows size-1 bytes of text. With 4, three bytes would split the first é, so only
    // "ab" fits. With 5 the text is "abé". With 6, five bytes still cannot hold the second é, so
    // the text stays "abé". With 1 only the terminator fits.
    for (Case c : {Case{4, "ab"}, Case{5, "ab\xC3\xA9"}, Case{6, "ab\xC3\xA9"}, Case{1, ""}}) {
        char buffer[16];
        // Pre-filling with 'Z' makes a missing terminator show up as trailing Z characters in the
        // compare.
        std::memset(buffer, 'Z', sizeof buffer);
        DWORD written =
            CertGetNameStringA(ctx, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, buffer, c.chars);
        EXPECT_STREQ(c.expected, buffer) << c.chars;
        // The result is the bytes actually written plus the terminator, so a cut name returns less
        // than the full length would need.
        EXPECT_EQ(std::strlen(c.expected) + 1, written);
    }
    CertFreeCertificateContext(ctx);
    CertCloseStore(store, 0);
}

TEST(CertStoreCalls, FindsCertificatesByIssuerAndSerialNumberOrHash) {
    TempHome home;
    auto key = testkeys::MakeRsaKey();
    auto a = testkeys::MakeCertificate(key.get(), "A");
    auto b = testkeys::MakeCertificate(key.get(), "B");
    testkeys::AddToStore(a.get(), key.get());
    testkeys::AddToStore(b.get(), key.get());

    HCERTSTORE store = OpenMy();
    // The inner call yields the first entry and the outer call steps past it. Entries enumerate in
    // insertion order, so this is certificate B.
    PCCERT_CONTEXT second =
        CertEnumCertificatesInStore(store, CertEnumCertificatesInStore(store, nullptr));
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(testkeys::Der(b.get()),
              std::string(reinterpret_cast<char*>(second->pbCertEncoded), second->cbCertEncoded));
    // The serial number is kept least significant byte first.
    const ASN1_INTEGER* serial = X509_get0_serialNumber(b.get());
    ASSERT_EQ(static_cast<DWORD>(ASN1_STRING_length(serial)),
              second->pCertInfo->SerialNumber.cbData);
    // OpenSSL keeps the serial most significant byte first, so its first byte must equal the
    // store's last byte.
    EXPECT_EQ(ASN1_STRING_get0_data(serial)[0],
              second->pCertInfo->SerialNumber.pbData[second->pCertInfo->SerialNumber.cbData - 1]);

    CERT_ID id{};
    id.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
    // The issuer and serial are taken from B's own context, so the search must find exactly B.
    id.IssuerSerialNumber.Issuer = second->pCertInfo->Issuer;
    id.IssuerSerialNumber.SerialNumber = second->pCertInfo->SerialNumber;
    // A second handle on the same store shows that lookups see entries added before any handle was
    // opened.
    HCERTSTORE again = OpenMy();
    PCCERT_CONTEXT found = CertFindCertificateInStore(
        again, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_CERT_ID, &id, nullptr);
    ASSERT_NE(nullptr, found);
    EXPECT_EQ("B", DisplayName(found));
    // Continuing from `found` turns up no second match, and the call signals the end with
    // CRYPT_E_NOT_FOUND like the enumeration does.
    EXPECT_EQ(nullptr,
              CertFindCertificateInStore(again, 0x10001, 0, CERT_FIND_CERT_ID, &id, found));
    EXPECT_EQ(CRYPT_E_NOT_FOUND, GetLastError());

    unsigned char sha1[20];
    unsigned int len = 0;
    // X509_digest hashes A's DER encoding, which is the form the store matches for a SHA-1 hash
    // id.
    X509_digest(a.get(), EVP_sha1(), sha1, &len);
    CERT_ID byHash{};
    byHash.dwIdChoice = CERT_ID_SHA1_HASH;
    byHash.HashId = {20, sha1};
    found = CertFindCertificateInStore(again, 0x10001, 0, CERT_FIND_CERT_ID, &byHash, nullptr);
    ASSERT_NE(nullptr, found);
    EXPECT_EQ("A", DisplayName(found));
    CertFreeCertificateContext(found);

    // A changed serial number finds nothing.
    std::vector<BYTE> otherSerial(id.IssuerSerialNumber.SerialNumber.pbData,
                                  id.IssuerSerialNumber.SerialNumber.pbData +
                                      id.IssuerSerialNumber.SerialNumber.cbData);
    // This flips the low bit of the stored first byte, which is the serial's least significant
    // byte, so the serial differs by one.
    otherSerial[0] ^= 1;
    id.IssuerSerialNumber.SerialNumber.pbData = otherSerial.data();
    EXPECT_EQ(nullptr,
              CertFindCertificateInStore(again, 0x10001, 0, CERT_FIND_CERT_ID, &id, nullptr));
    EXPECT_EQ(CRYPT_E_NOT_FOUND, GetLastError());

    // A context outlives the store it came from.
    CertCloseStore(store, 0);
    CertCloseStore(again, 0);
    EXPECT_EQ("B", DisplayName(second));
    EXPECT_TRUE(CertFreeCertificateContext(second));
}

TEST(CertStoreCalls, RejectsUnknownStoresAndStaleHandles) {
    TempHome home;
    // Both opens fail: the first names a store other than "My", and the second passes "My" with
    // other flags.
    EXPECT_EQ(nullptr, CertOpenStore(CERT_STORE_PROV_SYSTEM, 0, 0, 0x14000, u"Root"));
    EXPECT_EQ(nullptr, CertOpenStore(CERT_STORE_PROV_SYSTEM, 0, 0, 0x24000, u"My"));
    // "MY" opens even though OpenMy spells it "My", so the store name is matched regardless of
    // case.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM, 0, 0, 0x14000, u"MY");
    ASSERT_NE(nullptr, store); // a store not made yet is empty
    EXPECT_EQ(nullptr, CertEnumCertificatesInStore(store, nullptr));
    EXPECT_EQ(CRYPT_E_NOT_FOUND, GetLastError());
    EXPECT_TRUE(CertCloseStore(store, 0));
    // A handle that is already closed is rejected with ERROR_INVALID_HANDLE instead of being
    // closed again.
    EXPECT_FALSE(CertCloseStore(store, 0));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_EQ(nullptr, CertEnumCertificatesInStore(store, nullptr));

    auto key = testkeys::MakeRsaKey();
    auto cert = testkeys::MakeCertificate(key.get(), "A");
    testkeys::AddToStore(cert.get(), key.get());
    store = OpenMy();
    PCCERT_CONTEXT ctx = CertEnumCertificatesInStore(store, nullptr);
    EXPECT_TRUE(CertFreeCertificateContext(ctx));
    // A context that is already freed cannot be freed again or used to acquire its key.
    EXPECT_FALSE(CertFreeCertificateContext(ctx));
    HCRYPTPROV prov = 0;
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(ctx, 0, nullptr, &prov, nullptr, nullptr));
    CertCloseStore(store, 0);

    // A store others could change is not opened at all.
    ASSERT_EQ(0, ::chmod(vardeo::CertificateStoreDir().c_str(), 0770));
    EXPECT_EQ(nullptr, OpenMy());
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
}

TEST(ProviderCalls, OnlyMatchingRsaAndEcKeysAreUsable) {
    TempHome home;
    auto rsa = testkeys::MakeRsaKey();
    auto ec = testkeys::MakeEcKey();
    auto other = testkeys::MakeRsaKey();
    auto rsaCert = testkeys::MakeCertificate(rsa.get(), "RSA");
    auto ecCert = testkeys::MakeCertificate(ec.get(), "EC");
    // This certificate's entry is added without a key, so acquiring its key reports
    // CRYPT_E_NO_KEY_PROPERTY.
    auto noKey = testkeys::MakeCertificate(other.get(), "No key");
    auto swapped = testkeys::MakeCertificate(other.get(), "Swapped");
    testkeys::AddToStore(rsaCert.get(), rsa.get());
    testkeys::AddToStore(ecCert.get(), ec.get());
    testkeys::AddToStore(noKey.get(), nullptr);
    std::string swappedId = testkeys::AddToStore(swapped.get(), other.get());
    // A key file replaced behind the store's back by another key.
    std::string dir = vardeo::CertificateStoreDir();
    // The entry id is the key file's base name in the store directory. Overwriting the swapped
    // entry's file with 00000001.key leaves a key that does not match its certificate, which gives
    // NTE_BAD_KEY.
    std::filesystem::copy_file(dir + "/00000001.key", dir + "/" + swappedId + ".key",
                               std::filesystem::copy_options::overwrite_existing);

    struct Case {
        const char* name;
        DWORD error; // 0: usable
    };
    // The cases follow insertion order, which is the enumeration order the loop relies on.
    const Case cases[] = {
        {"RSA", 0}, {"EC", 0}, {"No key", CRYPT_E_NO_KEY_PROPERTY}, {"Swapped", NTE_BAD_KEY}};
    HCERTSTORE store = OpenMy();
    PCCERT_CONTEXT cert = nullptr;
    for (const Case& c : cases) {
        cert = CertEnumCertificatesInStore(store, cert);
        ASSERT_NE(nullptr, cert);
        ASSERT_EQ(c.name, DisplayName(cert));
        HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
        DWORD spec = 0;
        BOOL callerFrees = FALSE;
        BOOL ok = CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, &spec, &callerFrees);
        if (c.error != 0) {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_EQ(c.error, GetLastError()) << c.name;
            continue;
        }
        ASSERT_TRUE(ok);
        // The caller must release the returned provider handle with CryptReleaseContext, as the
        // end of the loop does.
        EXPECT_TRUE(callerFrees);
        char name[255];
        DWORD len = sizeof name;
        ASSERT_TRUE(CryptGetProvParam(prov, PP_NAME, reinterpret_cast<BYTE*>(name), &len, 0));
        EXPECT_STREQ("Vardeo Software Key Store", name);
        // The length reported includes the terminating NUL.
        EXPECT_EQ(std::strlen(name) + 1, len);
        len = 4;
        EXPECT_FALSE(CryptGetProvParam(prov, PP_NAME, reinterpret_cast<BYTE*>(name), &len, 0));
        EXPECT_EQ(ERROR_MORE_DATA, GetLastError());
        // When the buffer is too small the call fails and sets the length to what is needed: the
        // name's 25 characters plus the terminator.
        EXPECT_EQ(26u, len);
        EXPECT_TRUE(CryptReleaseContext(prov, 0));
        EXPECT_FALSE(CryptReleaseContext(prov, 0));
    }
    // Each enumeration step takes the previous context, so only the last one is left to free here.
    CertFreeCertificateContext(cert);
    CertCloseStore(store, 0);
}

TEST(ProviderCalls, HashingMatchesSha1sum) {
    TempHome home;
    std::string path = home.Tmp() + "/data.bin";
    std::string data(300000, '\0');
    // The fixed seed makes the 300000 bytes the same on every run.
    std::mt19937 random(7);
    for (char& c : data)
        c = static_cast<char>(random());
    WriteFileBytes(path, data);

    HCRYPTPROV prov = 0;
    ASSERT_TRUE(
        CryptAcquireContextA(&prov, nullptr, "Vardeo Software Key Store", PROV_RSA_FULL, 0));
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(prov, CALG_SHA1, 0, 0, &hash));
    // Fed in uneven pieces, as a file is read in blocks.
    for (std::size_t at = 0; at < data.size(); at += 1024)
        ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(data.data() + at),
                                  static_cast<DWORD>(std::min<std::size_t>(1024, data.size() - at)),
                                  0));
    // The buffer is bigger than a SHA-1 value, so the test checks that the call trims the length
    // to 20.
    BYTE value[200];
    DWORD len = sizeof value;
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value, &len, 0));
    ASSERT_EQ(20u, len);
    char hex[41];
    // Each snprintf writes two hex digits and a NUL. The final NUL lands at index 40 and ends the
    // string.
    for (int i = 0; i < 20; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", value[i]);

    Outcome sum = RunShellStdout("sha1sum " + ShellQuote(path));
    ASSERT_EQ(0, sum.status);
    // sha1sum prints the hex digest followed by the file name, so only the first 40 characters are
    // compared.
    EXPECT_EQ(sum.output.substr(0, 40), hex);

    // The value is final once read.
    EXPECT_FALSE(CryptHashData(hash, value, 1, 0));
    // Reading HP_HASHVAL closes the hash, so more data is refused with NTE_BAD_HASH_STATE. After
    // CryptDestroyHash the handle itself is invalid, which gives NTE_BAD_HASH.
    EXPECT_EQ(NTE_BAD_HASH_STATE, GetLastError());
    EXPECT_TRUE(CryptDestroyHash(hash));
    EXPECT_FALSE(CryptHashData(hash, value, 1, 0));
    EXPECT_EQ(NTE_BAD_HASH, GetLastError());
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
}

TEST(ProviderCalls, ReportsProviderErrorsAsCodes) {
    TempHome home;
    HCRYPTPROV prov = 0;
    struct Case {
        const char* container;
        const char* provider;
        DWORD type;
        DWORD flags;
        DWORD error;
    };
    const Case cases[] = {
        {nullptr, "Other Provider", PROV_RSA_FULL, 0, NTE_KEYSET_NOT_DEF},
        {"some container", nullptr, PROV_RSA_FULL, 0, NTE_BAD_KEYSET},
        {nullptr, nullptr, 24, 0, NTE_PROV_TYPE_NOT_DEF},
        {nullptr, nullptr, PROV_RSA_FULL, 0x8, NTE_BAD_FLAGS},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(CryptAcquireContextA(&prov, c.container, c.provider, c.type, c.flags));
        EXPECT_EQ(c.error, GetLastError());
        EXPECT_EQ(0u, prov);
    }
    // A null provider name with PROV_RSA_FULL selects the store's own provider.
    ASSERT_TRUE(CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_FULL, 0));
    HCRYPTHASH hash = 0;
    EXPECT_FALSE(CryptCreateHash(prov, 0x800C /* SHA-256 */, 0, 0, &hash));
    // Only SHA-1 hashes are created, so the SHA-256 id is refused.
    EXPECT_EQ(NTE_BAD_ALGID, GetLastError());
    ASSERT_TRUE(CryptReleaseContext(prov, 0));
    // The released provider handle is rejected, not reused.
    EXPECT_FALSE(CryptCreateHash(prov, CALG_SHA1, 0, 0, &hash));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}
