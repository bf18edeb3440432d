/*
 * Tests the per-user certificate store inside a temporary home. The tests cover import order and
 * ids, file modes, refusal of a key that does not match its certificate, and refusal of a
 * directory others can enter. They also cover PKCS #12 import, including legacy ciphers, and check
 * that the private key's bytes appear only in its key file. The rest covers limits on self-signed
 * creation, and finding and removing entries by display name. ModeOf reads permission bits,
 * LoadAll wraps Load with a check, and WritePkcs12 writes a password-protected file.
 */
#include "platform/crypto/CertificateStore.h"

#include "platform/Environment.h"
#include "tests/crypto/TestKeys.h"
#include "tests/support/RunShell.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <filesystem>
#include <sys/stat.h>

using vardeo::CertificateStore;
using vardeo::StoredCertificate;
namespace fs = std::filesystem;

namespace {

unsigned ModeOf(const std::string& path) {
    // lstat reads the mode of a symlink itself rather than its target; if it fails, the zeroed st
    // gives 0, which also fails the caller's comparison.
    struct stat st {};
    EXPECT_EQ(0, ::lstat(path.c_str(), &st)) << path;
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type.
    return st.st_mode & 07777;
}

std::vector<StoredCertificate> LoadAll() {
    std::vector<StoredCertificate> entries;
    std::string why;
    // EXPECT rather than ASSERT, so the helper still returns; a failed load hands back whatever
    // entries were filled, and callers check the size.
    EXPECT_TRUE(CertificateStore::Load(entries, why)) << why;
    return entries;
}

// A PKCS #12 file with the key and certificate under `password`.
std::string WritePkcs12(const std::string& path, EVP_PKEY* key, X509* cert, const char* alias,
                        const char* password) {
    PKCS12* p12 = PKCS12_create(password, alias, key, cert, nullptr, 0, 0, 0, 0, 0);
    EXPECT_NE(nullptr, p12);
    unsigned char* der = nullptr;
    int len = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    // The bytes are copied out before the DER buffer is freed.
    std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
    OPENSSL_free(der);
    WriteFileBytes(path, bytes);
    return path;
}

} // namespace

TEST(CertificateStore, KeepsImportOrderNamesAndKeysInPrivateFiles) {
    TempHome home;
    auto rsa = testkeys::MakeRsaKey();
    auto a = testkeys::MakeCertificate(rsa.get(), "Alpha");
    auto b = testkeys::MakeCertificate(rsa.get(), "Beta");
    auto c = testkeys::MakeCertificate(rsa.get(), "Gamma");
    std::string idA = testkeys::AddToStore(a.get(), rsa.get(), "first");
    // The middle entry has no key and no friendly name.
    std::string idB = testkeys::AddToStore(b.get(), nullptr);
    std::string idC = testkeys::AddToStore(c.get(), rsa.get(), "third");

    auto entries = LoadAll();
    ASSERT_EQ(3u, entries.size());
    // Load gives the entries back in the order they were added, and the string comparisons below
    // show that the ids increase in that same order.
    EXPECT_EQ((std::vector<std::string>{idA, idB, idC}),
              (std::vector<std::string>{entries[0].id, entries[1].id, entries[2].id}));
    EXPECT_LT(idA, idB);
    EXPECT_LT(idB, idC);
    EXPECT_EQ("first", entries[0].friendlyName);
    // An entry added without a friendly name keeps it empty rather than taking the certificate's
    // common name.
    EXPECT_EQ("", entries[1].friendlyName);
    EXPECT_TRUE(entries[0].hasKeyFile);
    EXPECT_FALSE(entries[1].hasKeyFile);
    EXPECT_EQ(testkeys::Der(c.get()), std::string(entries[2].der.begin(), entries[2].der.end()));

    std::string dir = vardeo::CertificateStoreDir();
    // The directory must be exactly 0700 and each file in it exactly 0600.
    EXPECT_EQ(0700u, ModeOf(dir));
    for (const auto& file : fs::directory_iterator(dir))
        EXPECT_EQ(0600u, ModeOf(file.path())) << file.path();
    EXPECT_TRUE(CertificateStore::LoadKey(idA));
    // An entry stored without a key yields a null key.
    EXPECT_FALSE(CertificateStore::LoadKey(idB));
}

TEST(CertificateStore, RefusesAKeyOfAnotherCertificate) {
    TempHome home;
    auto key = testkeys::MakeRsaKey();
    auto other = testkeys::MakeRsaKey();
    auto cert = testkeys::MakeCertificate(key.get(), "Mismatch");
    std::string id, why;
    // The key does not match the certificate, so Add refuses it with a reason and stores nothing.
    EXPECT_FALSE(CertificateStore::Add(cert.get(), other.get(), "", id, why));
    EXPECT_NE(std::string::npos, why.find("does not belong")) << why;
    EXPECT_TRUE(LoadAll().empty());
}

TEST(CertificateStore, RefusesADirectoryOthersCanEnter) {
    TempHome home;
    auto key = testkeys::MakeRsaKey();
    auto cert = testkeys::MakeCertificate(key.get(), "Open");
    testkeys::AddToStore(cert.get(), key.get());
    std::string dir = vardeo::CertificateStoreDir();
    // With 0755, others can enter the directory, and the store then refuses reading entries,
    // reading keys and adding.
    ASSERT_EQ(0, ::chmod(dir.c_str(), 0755));

    std::vector<StoredCertificate> entries;
    std::string why, id;
    EXPECT_FALSE(CertificateStore::Load(entries, why));
    EXPECT_FALSE(CertificateStore::LoadKey("00000001"));
    EXPECT_FALSE(CertificateStore::Add(cert.get(), key.get(), "", id, why));
}

TEST(CertificateStore, MissingDirectoryIsAnEmptyStoreAndIsNotCreatedByReading) {
    TempHome home;
    EXPECT_TRUE(LoadAll().empty());
    // Reading a store that does not exist succeeds with no entries and does not create the
    // directory.
    EXPECT_FALSE(fs::exists(vardeo::CertificateStoreDir()));
}

TEST(CertificateStore, ImportsPkcs12WithItsFriendlyNameOrTheGivenOne) {
    TempHome home;
    auto key = testkeys::MakeRsaKey();
    auto cert = testkeys::MakeCertificate(key.get(), "Imported CN");
    std::string p12 =
        WritePkcs12(home.Tmp() + "/id.p12", key.get(), cert.get(), "Bag name", "pw 1");

    std::string id, why;
    // A wrong password fails and leaves the store empty.
    EXPECT_FALSE(CertificateStore::ImportPkcs12(p12, "wrong", "", id, why));
    EXPECT_TRUE(LoadAll().empty());
    ASSERT_TRUE(CertificateStore::ImportPkcs12(p12, "pw 1", "", id, why)) << why;
    // Importing the same file twice adds two entries.
    ASSERT_TRUE(CertificateStore::ImportPkcs12(p12, "pw 1", "Given", id, why)) << why;
    auto entries = LoadAll();
    ASSERT_EQ(2u, entries.size());
    // Without a given name, the bag's alias is used and not the common name "Imported CN".
    EXPECT_EQ("Bag name", entries[0].friendlyName);
    EXPECT_EQ("Given", entries[1].friendlyName);
    EXPECT_TRUE(entries[0].hasKeyFile);
    // A missing file and a file that is not PKCS #12 are both refused.
    EXPECT_FALSE(CertificateStore::ImportPkcs12(home.Tmp() + "/missing.p12", "", "", id, why));
    WriteFileBytes(home.Tmp() + "/junk.p12", "not a pkcs12 file");
    EXPECT_FALSE(CertificateStore::ImportPkcs12(home.Tmp() + "/junk.p12", "", "", id, why));

    // Files from older tools use ciphers of OpenSSL's legacy provider.
    BIO* pem = BIO_new_file((home.Tmp() + "/both.pem").c_str(), "w");
    // The key and certificate go into one PEM file, which serves as both -in and -inkey below.
    PEM_write_bio_PrivateKey(pem, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    PEM_write_bio_X509(pem, cert.get());
    BIO_free(pem);
    std::string both = ShellQuote(home.Tmp() + "/both.pem");
    // -legacy makes the openssl command write the file with older ciphers; this needs that command
    // on the PATH.
    ASSERT_EQ(0, RunShell("openssl pkcs12 -export -legacy -in " + both + " -inkey " + both +
                          " -name Legacy -passout pass:old -out " +
                          ShellQuote(home.Tmp() + "/legacy.p12"))
                     .status);
    ASSERT_TRUE(CertificateStore::ImportPkcs12(home.Tmp() + "/legacy.p12", "old", "", id, why))
        << why;
    // The legacy import is the last one, so its entry is at the back.
    EXPECT_EQ("Legacy", LoadAll().back().friendlyName);
}

TEST(CertificateStore, PrivateKeyIsWrittenNowhereButItsKeyFile) {
    TempHome home;
    auto key = testkeys::MakeRsaKey();
    auto cert = testkeys::MakeCertificate(key.get(), "Secret holder");
    std::string p12 = WritePkcs12(home.Tmp() + "/id.p12", key.get(), cert.get(), "x", "pw");
    std::string id, why;
    ASSERT_TRUE(CertificateStore::ImportPkcs12(p12, "pw", "", id, why)) << why;

    // The private exponent, as raw bytes and as it appears base64-free in PEM/DER.
    BIGNUM* d = nullptr;
    // Reads the RSA private exponent d.
    ASSERT_EQ(1, EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_D, &d));
    std::string secret(static_cast<std::size_t>(BN_num_bytes(d)), '\0');
    BN_bn2bin(d, reinterpret_cast<unsigned char*>(secret.data()));
    BN_free(d);
    // The first 32 bytes of d serve as the probe that no other file may contain.
    std::string probe = secret.substr(0, 32);

    std::string keyFile = vardeo::CertificateStoreDir() + "/" + id + ".key";
    // The key came protected by the file's password and stays so.
    EXPECT_TRUE(CertificateStore::KeyIsEncrypted(id));
    EXPECT_FALSE(CertificateStore::LoadKey(id));
    const std::string password = "pw";
    auto stored = CertificateStore::LoadKey(id, &password);
    ASSERT_TRUE(stored);
    EXPECT_EQ(1, EVP_PKEY_eq(stored.get(), key.get()));
    // Every regular file under the temporary home except the key file is searched for the probe.
    for (const auto& file : fs::recursive_directory_iterator(home.Path())) {
        if (!file.is_regular_file() || file.path() == keyFile)
            continue;
        EXPECT_EQ(std::string::npos, ReadFileBytes(file.path()).find(probe)) << file.path();
    }
}

TEST(CertificateStore, CreatesSelfSignedRsaCertificates) {
    TempHome home;
    std::string id, why;
    ASSERT_TRUE(CertificateStore::CreateSelfSigned("Test Signer", 10, id, why)) << why;
    // A 100-character name, longer than a common name may hold.
    std::string longName(100, 'n');
    std::string id2;
    ASSERT_TRUE(CertificateStore::CreateSelfSigned(longName, 1, id2, why)) << why;

    auto entries = LoadAll();
    ASSERT_EQ(2u, entries.size());
    const unsigned char* p = entries[0].der.data();
    // d2i_X509 advances p; the parsed certificate is owned by a Cert.
    testkeys::Cert cert(d2i_X509(nullptr, &p, static_cast<long>(entries[0].der.size())));
    ASSERT_TRUE(cert);
    EXPECT_EQ("Test Signer", CertificateStore::SimpleName(cert.get()));
    EXPECT_EQ("Test Signer", entries[0].friendlyName);
    EVP_PKEY* pub = X509_get0_pubkey(cert.get());
    EXPECT_EQ(EVP_PKEY_RSA, EVP_PKEY_get_base_id(pub));
    EXPECT_EQ(2048, EVP_PKEY_get_bits(pub));
    // A self-signed certificate verifies with its own public key.
    EXPECT_EQ(1, X509_verify(cert.get(), pub));
    // The created key loads without a password and matches the certificate.
    EXPECT_EQ(1, X509_check_private_key(cert.get(), CertificateStore::LoadKey(id).get()));

    // A common name holds at most 64 characters; the friendly name keeps them all.
    p = entries[1].der.data();
    testkeys::Cert cert2(d2i_X509(nullptr, &p, static_cast<long>(entries[1].der.size())));
    EXPECT_EQ(std::string(64, 'n'), CertificateStore::SimpleName(cert2.get()));
    EXPECT_EQ(longName, entries[1].friendlyName);

    // The validity must run from 1 to kMaxDays days: 0, negative values and kMaxDays+1 are all
    // refused.
    for (int days : {0, -1, CertificateStore::kMaxDays + 1})
        EXPECT_FALSE(CertificateStore::CreateSelfSigned("x", days, id, why)) << days;
    // An empty name is refused.
    EXPECT_FALSE(CertificateStore::CreateSelfSigned("", 1, id, why));
}

TEST(CertificateStore, RemovesAndFindsByDisplayName) {
    TempHome home;
    auto key = testkeys::MakeRsaKey();
    auto a = testkeys::MakeCertificate(key.get(), "Same");
    auto b = testkeys::MakeCertificate(key.get(), "Other CN");
    std::string idA = testkeys::AddToStore(a.get(), key.get());
    // The second entry's common name differs, but its friendly name is "Same". The first has no
    // friendly name, and its common name is "Same". The search finds both, in the order they were
    // added.
    std::string idB = testkeys::AddToStore(b.get(), key.get(), "Same");
    std::vector<std::string> ids;
    std::string why;
    ASSERT_TRUE(CertificateStore::FindByDisplayName("Same", ids, why));
    EXPECT_EQ((std::vector<std::string>{idA, idB}), ids);

    ASSERT_TRUE(CertificateStore::Remove(idA, why)) << why;
    auto entries = LoadAll();
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(idB, entries[0].id);
    // Remove also deletes the entry's key file.
    EXPECT_FALSE(fs::exists(vardeo::CertificateStoreDir() + "/" + idA + ".key"));
    // A second removal of the same id fails, as does an id that contains "../".
    EXPECT_FALSE(CertificateStore::Remove(idA, why));
    EXPECT_FALSE(CertificateStore::Remove("../x", why));
}
