/*
 * Checks CSignPDF::EnumCertificates against a certificate store that the testkeys helpers fill
 * inside a temporary home. Each test adds certificates and enumerates into a name vector. It then
 * reads CertificateCount, CertId and Provider by index, and looks each identifier up again in the
 * "My" system store to confirm that it names the same certificate.
 */
#include "pdfsign/CSignPDF.h"

#include "platform/Environment.h"
#include "tests/crypto/TestKeys.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr const char* kProvider = "Vardeo Software Key Store";

// The display name of the certificate that `id` finds in the store.
std::string NameFoundBy(const CERT_ID& id) {
    // Looks the identifier up in the "My" system store and reads the display name into 255 bytes;
    // "(not found)" stands when nothing matches.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM, 0, 0, 0x14000, u"My");
    PCCERT_CONTEXT cert = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                     0, CERT_FIND_CERT_ID, &id, nullptr);
    std::string name = "(not found)";
    if (cert) {
        char buffer[255];
        CertGetNameStringA(cert, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, buffer,
                           sizeof buffer);
        name = buffer;
        CertFreeCertificateContext(cert);
    }
    CertCloseStore(store, 0);
    return name;
}

// Checks that names, identifiers and providers line up, index by index.
void ExpectListed(const CSignPDF& sign, const std::vector<std::string>& names,
                  const std::vector<std::string>& expected) {
    EXPECT_EQ(expected, names);
    ASSERT_EQ(names.size(), sign.CertificateCount());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(CERT_ID_ISSUER_SERIAL_NUMBER, sign.CertId(i).dwIdChoice);
        EXPECT_EQ(names[i], NameFoundBy(sign.CertId(i))) << i;
        EXPECT_EQ(kProvider, sign.Provider(i)) << i;
    }
}

} // namespace

TEST(CSignPDFEnum, ListsCertificatesWithUsableKeysInStoreOrder) {
    TempHome home;
    auto rsa = testkeys::MakeRsaKey();
    auto ec = testkeys::MakeEcKey();
    auto first = testkeys::MakeCertificate(rsa.get(), "First");
    auto keyless = testkeys::MakeCertificate(rsa.get(), "Keyless");
    auto third = testkeys::MakeCertificate(rsa.get(), "Third");
    auto elliptic = testkeys::MakeCertificate(ec.get(), "Elliptic");
    testkeys::AddToStore(first.get(), rsa.get());
    testkeys::AddToStore(keyless.get(), nullptr);
    testkeys::AddToStore(elliptic.get(), ec.get());
    testkeys::AddToStore(third.get(), rsa.get(), "Third friendly");

    // A certificate added without a key is left out, and an EC key counts as usable. The order is
    // the order of adding, and a friendly name given when adding replaces the subject name.
    CSignPDF sign;
    std::vector<std::string> names;
    sign.EnumCertificates(names);
    // An EC key is usable: it signs in the detached formats.
    ExpectListed(sign, names, {"First", "Elliptic", "Third friendly"});
}

TEST(CSignPDFEnum, ListsEqualNamesAndCutsLongOnes) {
    TempHome home;
    auto key = testkeys::MakeRsaKey();
    auto a = testkeys::MakeCertificate(key.get(), "Twin");
    auto b = testkeys::MakeCertificate(key.get(), "Other");
    auto c = testkeys::MakeCertificate(key.get(), "Long");
    testkeys::AddToStore(a.get(), key.get());
    testkeys::AddToStore(b.get(), key.get(), "Twin");
    // A 300-character friendly name comes back cut to 254 characters.
    std::string longName(300, 'L');
    testkeys::AddToStore(c.get(), key.get(), longName);

    CSignPDF sign;
    std::vector<std::string> names;
    sign.EnumCertificates(names);
    ASSERT_EQ(3u, names.size());
    EXPECT_EQ(std::string(254, 'L'), names[2]);
    EXPECT_EQ(kProvider, sign.Provider(2));
    // Both twins are listed and their identifiers tell them apart.
    EXPECT_EQ("Twin", names[0]);
    EXPECT_EQ("Twin", names[1]);
    ASSERT_EQ(3u, sign.CertificateCount());
    // The serial numbers are compared over the shorter length; all three certificates share one
    // key, so only the identifier tells the twins apart.
    EXPECT_NE(0, std::memcmp(sign.CertId(0).IssuerSerialNumber.SerialNumber.pbData,
                             sign.CertId(1).IssuerSerialNumber.SerialNumber.pbData,
                             std::min(sign.CertId(0).IssuerSerialNumber.SerialNumber.cbData,
                                      sign.CertId(1).IssuerSerialNumber.SerialNumber.cbData)));
}

TEST(CSignPDFEnum, AppendsToTheCallersListAndKeepsIndexesPerObject) {
    TempHome home;
    auto key = testkeys::MakeRsaKey();
    auto cert = testkeys::MakeCertificate(key.get(), "Only");
    testkeys::AddToStore(cert.get(), key.get());

    CSignPDF sign;
    std::vector<std::string> names{"already there"};
    // Names are appended after what the vector already holds, but indexes for CertId and Provider
    // count from 0 on this object.
    sign.EnumCertificates(names);
    EXPECT_EQ((std::vector<std::string>{"already there", "Only"}), names);
    ASSERT_EQ(1u, sign.CertificateCount());
    EXPECT_EQ("Only", NameFoundBy(sign.CertId(0)));
}

TEST(CSignPDFEnum, EmptyMissingOrUnsafeStoresListNothing) {
    TempHome home;
    CSignPDF sign;
    std::vector<std::string> names;
    sign.EnumCertificates(names); // no store directory yet
    EXPECT_TRUE(names.empty());

    auto key = testkeys::MakeRsaKey();
    auto cert = testkeys::MakeCertificate(key.get(), "Hidden");
    testkeys::AddToStore(cert.get(), key.get());
    // Once a store directory exists, making it writable by everyone (mode 0777) makes enumeration
    // list nothing again.
    ASSERT_EQ(0, ::chmod(vardeo::CertificateStoreDir().c_str(), 0777));
    sign.EnumCertificates(names);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(0u, sign.CertificateCount());
}
