// A SoftHSM2 token made fresh for one test, in the test's own directory with
// its own configuration (SOFTHSM2_CONF), holding an RSA and an EC key with a
// self-signed certificate each, and listed as the only PKCS #11 module
// (VARDEO_PKCS11_MODULES). Both variables are restored when it goes.
//
// Also: an NSS database made with certutil and pk12util in the test's
// directory, named by VARDEO_NSS_DB while it lives.
//
// Either can be given a signer that an issuing CA below a root certified,
// with the two authorities' certificates beside it and without their keys.
#pragma once

#include <string>

// The root of the issued signers, as PEM, that `dir` (a fixture's directory)
// holds once a signer was issued there.
std::string IssuingRootPem(const std::string& dir);

class TestToken {
public:
    static constexpr char kLabel[] = "Test Token";
    static constexpr char kPin[] = "1234";
    static constexpr char kRsaName[] = "Token RSA Signer";
    static constexpr char kEcName[] = "Token EC Signer";
    static constexpr char kIssuedName[] = "Token Issued Signer";

    // Makes the token below `dir`. Check Ready() (the tools may be missing).
    explicit TestToken(const std::string& dir);
    ~TestToken();
    TestToken(const TestToken&) = delete;
    TestToken& operator=(const TestToken&) = delete;

    bool Ready() const { return m_bReady; }
    // Why the token could not be made.
    const std::string& Why() const { return m_strWhy; }
    const std::string& Conf() const { return m_strConf; }
    const std::string& Dir() const { return m_strDir; }

    // Adds kIssuedName (EC P-256, its key with CKA_ID 03) and the root's and
    // issuing CA's certificates as objects of their own without a key.
    bool AddIssuedSigner(std::string& why);
    // The SoftHSM2 module (its Debian path).
    static std::string Module();

private:
    std::string m_strDir;
    std::string m_strConf;
    std::string m_strWhy;
    bool m_bReady = false;
    std::string m_strOldConf, m_strOldModules;
    bool m_bHadConf = false, m_bHadModules = false;
};

class TestNssDatabase {
public:
    static constexpr char kName[] = "NSS Signer";
    static constexpr char kIssuedName[] = "NSS Issued Signer";

    explicit TestNssDatabase(const std::string& dir);
    ~TestNssDatabase();
    TestNssDatabase(const TestNssDatabase&) = delete;
    TestNssDatabase& operator=(const TestNssDatabase&) = delete;

    bool Ready() const { return m_bReady; }
    const std::string& Why() const { return m_strWhy; }
    const std::string& Dir() const { return m_strDir; }

    // Adds kIssuedName (RSA, with its key) and the root's and issuing CA's
    // certificates as the database's CA certificates (no keys).
    bool AddIssuedSigner(std::string& why);

private:
    std::string m_strDir;
    std::string m_strWhy;
    bool m_bReady = false;
    std::string m_strOld;
    bool m_bHad = false;
};
