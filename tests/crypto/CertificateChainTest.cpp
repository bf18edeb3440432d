// Issuers are found among candidates by name and proven by signature: a
// certificate that only bears the issuer's name is passed over, the chain
// stops where an issuer is missing, and it never grows without bound.
#include "platform/crypto/CCertificateChain.h"

#include "tests/crypto/TestKeys.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using testkeys::Cert;
using testkeys::IssueCertificate;
using testkeys::Key;
using testkeys::MakeCertificate;
using testkeys::MakeEcKey;

} // namespace

TEST(CertificateChain, FollowsProvenIssuersToTheRoot) {
    Key rootKey = MakeEcKey(), caKey = MakeEcKey(), leafKey = MakeEcKey(), otherKey = MakeEcKey();
    std::map<std::string, Cert> certs;
    certs["root"] = MakeCertificate(rootKey.get(), "Root");
    certs["ca"] = IssueCertificate(caKey.get(), "Issuing CA", certs["root"].get(), rootKey.get());
    certs["leaf"] = IssueCertificate(leafKey.get(), "Signer", certs["ca"].get(), caKey.get());
    // The issuing CA's name on another key, self-signed and issued by the root.
    certs["impostor"] = MakeCertificate(otherKey.get(), "Issuing CA");
    certs["forged"] =
        IssueCertificate(otherKey.get(), "Issuing CA", certs["root"].get(), rootKey.get());
    certs["unrelated"] = MakeCertificate(otherKey.get(), "Somebody");

    struct Case {
        const char* what;
        std::vector<std::string> candidates;
        std::vector<std::string> chain;
    };
    for (const Case& c :
         std::vector<Case>{{"in order", {"ca", "root"}, {"ca", "root"}},
                           {"names alone do not make an issuer",
                            {"impostor", "forged", "unrelated", "leaf", "root", "ca"},
                            {"ca", "root"}},
                           {"the root missing", {"unrelated", "ca"}, {"ca"}},
                           {"the issuing CA missing", {"root", "impostor"}, {}},
                           {"nothing to choose from", {}, {}}}) {
        SCOPED_TRACE(c.what);
        std::vector<X509*> candidates;
        for (const std::string& name : c.candidates)
            candidates.push_back(certs[name].get());
        std::vector<std::string> chain;
        for (std::size_t i : CCertificateChain::Build(certs["leaf"].get(), candidates))
            chain.push_back(c.candidates.at(i));
        EXPECT_EQ(c.chain, chain);
    }
    // A self-signed certificate has no issuers above it.
    EXPECT_TRUE(CCertificateChain::Build(certs["root"].get(), {certs["root"].get()}).empty());
}

TEST(CertificateChain, StopsAtItsDepthAndAtALoop) {
    // A line of authorities longer than a chain may be.
    std::vector<Key> keys;
    std::vector<Cert> line;
    keys.push_back(MakeEcKey());
    line.push_back(MakeCertificate(keys.back().get(), "CA 0"));
    for (int i = 1; i <= CCertificateChain::kMaxDepth + 2; ++i) {
        keys.push_back(MakeEcKey());
        line.push_back(IssueCertificate(keys.back().get(), "CA " + std::to_string(i),
                                        line.back().get(), keys[keys.size() - 2].get()));
    }
    std::vector<X509*> candidates;
    for (const Cert& c : line)
        candidates.push_back(c.get());
    EXPECT_EQ(static_cast<std::size_t>(CCertificateChain::kMaxDepth),
              CCertificateChain::Build(line.back().get(), candidates).size());

    // Two authorities that certify each other: each is taken once.
    Key a = MakeEcKey(), b = MakeEcKey(), leafKey = MakeEcKey();
    Cert aSelf = MakeCertificate(a.get(), "A"), bSelf = MakeCertificate(b.get(), "B");
    Cert aByB = IssueCertificate(a.get(), "A", bSelf.get(), b.get());
    Cert bByA = IssueCertificate(b.get(), "B", aSelf.get(), a.get());
    Cert leaf = IssueCertificate(leafKey.get(), "Signer", aSelf.get(), a.get());
    EXPECT_EQ((std::vector<std::size_t>{0, 1}),
              CCertificateChain::Build(leaf.get(), {aByB.get(), bByA.get()}));
}
