/*
 * Builds PKCS#11 and NSS fixtures by running shell tools. TestToken initialises a SoftHSM2 token
 * under its own config directory and imports an RSA identity and an EC identity. It can also add
 * an identity that a CA issued, together with its chain. TestNssDatabase creates an NSS sql
 * database and imports an RSA identity through PKCS#12. Constructors point environment variables
 * at these fixtures and destructors restore the earlier values. Commands are chained with && so
 * that setup stops at the first failure, and the ready flag and the reason string record the
 * outcome.
 */
#include "tests/crypto/TestToken.h"

#include "tests/support/RunShell.h"
#include "tests/support/TempHome.h"

#include <cstdlib>
#include <filesystem>

namespace {

bool Run(const std::string& command, std::string& why) {
    Outcome run = RunShell(command);
    // `why` is only written on failure. In an && chain it therefore holds the first failing
    // command and its output.
    if (run.status != 0)
        why = command + ":\n" + run.output;
    return run.status == 0;
}

// Remembers $NAME and sets it to `value`.
void Replace(const char* name, const std::string& value, bool& had, std::string& old) {
    const char* current = std::getenv(name);
    // `had` tells an unset variable apart from an empty one, so Restore can unset it instead of
    // leaving it empty.
    had = current != nullptr;
    old = current ? current : "";
    ::setenv(name, value.c_str(), 1);
}

void Restore(const char* name, bool had, const std::string& old) {
    if (had)
        ::setenv(name, old.c_str(), 1);
    else
        ::unsetenv(name);
}

// A self-signed certificate and its key as `dir`/NAME.crt, NAME.der, NAME.key.
bool MakeIdentity(const std::string& dir, const std::string& file, const std::string& keySpec,
                  const std::string& commonName, std::string& why) {
    const std::string base = ShellQuote(dir + "/" + file);
    // -nodes leaves the key unencrypted so the later import steps can read it. The second command
    // writes the DER copy that pkcs11-tool and the importers expect. Output of req is discarded.
    return Run("openssl req -x509 -newkey " + keySpec + " -nodes -keyout " + base + ".key -out " +
                   base + ".crt -subj " + ShellQuote("/CN=" + commonName) +
                   " -days 30 2>/dev/null && openssl x509 -in " + base + ".crt -outform DER -out " +
                   base + ".der",
               why);
}

// A root "Issuing Root", an issuing CA "Issuing CA" that it certified, and a
// certificate `commonName` for a new `keySpec` key that the CA issued:
// root.pem/.der, ca.pem/.der and NAME.crt/.der/.key in `dir`.
bool MakeIssuedIdentity(const std::string& dir, const std::string& file, const std::string& keySpec,
                        const std::string& commonName, std::string& why) {
    // Critical CA:TRUE and keyCertSign let the root and the intermediate sign the certificate
    // below them.
    const std::string authority = " -addext basicConstraints=critical,CA:TRUE"
                                  " -addext keyUsage=critical,keyCertSign -days 30 2>/dev/null";
    // Everything runs after cd into `dir`, so the root and CA files use fixed relative names. The
    // root is self-signed, the CA is signed by the root through -CA, and the leaf is signed by the
    // CA with digitalSignature usage.
    return Run("cd " + ShellQuote(dir) +
                   " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
                   " -keyout root.key -out root.pem -subj '/CN=Issuing Root'" +
                   authority +
                   " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
                   " -keyout ca.key -out ca.pem -subj '/CN=Issuing CA' -CA root.pem"
                   " -CAkey root.key" +
                   authority + " && openssl req -x509 -newkey " + keySpec + " -nodes -keyout " +
                   ShellQuote(file + ".key") + " -out " + ShellQuote(file + ".crt") + " -subj " +
                   ShellQuote("/CN=" + commonName) +
                   " -CA ca.pem -CAkey ca.key -addext keyUsage=critical,digitalSignature"
                   " -days 30 2>/dev/null"
                   " && for c in root ca; do openssl x509 -in $c.pem -outform DER -out $c.der;"
                   " done && openssl x509 -in " +
                   ShellQuote(file + ".crt") + " -outform DER -out " + ShellQuote(file + ".der"),
               why);
}

} // namespace

std::string IssuingRootPem(const std::string& dir) {
    // The file exists only after AddIssuedSigner has built the chain in `dir`.
    return dir + "/root.pem";
}

std::string TestToken::Module() {
    return "/usr/lib/softhsm/libsofthsm2.so";
}

TestToken::TestToken(const std::string& dir) : m_strDir(dir + "/softhsm") {
    namespace fs = std::filesystem;
    fs::create_directories(m_strDir + "/tokens");
    m_strConf = m_strDir + "/softhsm2.conf";
    // The config keeps SoftHSM2 objects in files under this fixture's own token directory, apart
    // from any system tokens.
    WriteFileBytes(m_strConf, "directories.tokendir = " + m_strDir +
                                  "/tokens\nobjectstore.backend = file\nlog.level = ERROR\n");
    // Both variables are set before the module check, so the destructor restores them even when
    // setup stops early.
    Replace("SOFTHSM2_CONF", m_strConf, m_bHadConf, m_strOldConf);
    Replace("VARDEO_PKCS11_MODULES", Module(), m_bHadModules, m_strOldModules);
    if (!fs::exists(Module())) {
        m_strWhy = "SoftHSM2 is not installed (scripts/setup-deps.sh installs it)";
        return;
    }
    const std::string label = ShellQuote(kLabel), pin = std::string(kPin);
    const std::string tool = "pkcs11-tool --module " + Module() + " --token-label " + label +
                             " --login --pin " + pin + " --write-object ";
    // The token is placed in the first free slot, with kPin as the user PIN.
    m_bReady =
        Run("softhsm2-util --init-token --free --label " + label + " --pin " + pin +
                " --so-pin 5678 >/dev/null",
            m_strWhy) &&
        MakeIdentity(m_strDir, "rsa", "rsa:2048", kRsaName, m_strWhy) &&
        MakeIdentity(m_strDir, "ec", "ec -pkeyopt ec_paramgen_curve:P-256", kEcName, m_strWhy);
    for (const auto& [file, id] : {std::pair{"rsa", "01"}, std::pair{"ec", "02"}}) {
        const std::string base = ShellQuote(m_strDir + "/" + file);
        // m_bReady comes first in the &&, so after any failure the remaining imports are skipped.
        // Each key and its certificate share an id and label so PKCS#11 users can pair them.
        m_bReady =
            m_bReady &&
            Run("softhsm2-util --import " + base + ".key --token " + label + " --label " + file +
                    " --id " + id + " --pin " + pin + " >/dev/null",
                m_strWhy) &&
            Run(tool + base + ".der --type cert --id " + id + " --label " + file + " >/dev/null",
                m_strWhy);
    }
}

bool TestToken::AddIssuedSigner(std::string& why) {
    const std::string label = ShellQuote(kLabel), pin = std::string(kPin);
    const std::string tool = "pkcs11-tool --module " + Module() + " --token-label " + label +
                             " --login --pin " + pin + " --write-object ";
    const std::string base = ShellQuote(m_strDir + "/issued");
    // The issued identity uses id 03. The CA and root certificates get labels but no id, since
    // they have no key on the token. Errors go to the caller's `why`, not the fixture's.
    return MakeIssuedIdentity(m_strDir, "issued", "ec -pkeyopt ec_paramgen_curve:P-256",
                              kIssuedName, why) &&
           Run("softhsm2-util --import " + base + ".key --token " + label +
                   " --label issued --id 03 --pin " + pin + " >/dev/null",
               why) &&
           Run(tool + base + ".der --type cert --id 03 --label issued >/dev/null", why) &&
           Run(tool + ShellQuote(m_strDir + "/ca.der") + " --type cert --label ca >/dev/null",
               why) &&
           Run(tool + ShellQuote(m_strDir + "/root.der") + " --type cert --label root >/dev/null",
               why);
}

TestToken::~TestToken() {
    Restore("SOFTHSM2_CONF", m_bHadConf, m_strOldConf);
    Restore("VARDEO_PKCS11_MODULES", m_bHadModules, m_strOldModules);
}

TestNssDatabase::TestNssDatabase(const std::string& dir) : m_strDir(dir) {
    const std::string db = dir + "/nssdb";
    std::filesystem::create_directories(db);
    Replace("VARDEO_NSS_DB", db, m_bHad, m_strOld);
    const std::string base = ShellQuote(dir + "/nss");
    // The database is created with an empty password. The PKCS#12 file, with password "pw",
    // carries the key and certificate into it through pk12util.
    m_bReady =
        Run("certutil -N -d " + ShellQuote("sql:" + db) + " --empty-password", m_strWhy) &&
        MakeIdentity(dir, "nss", "rsa:2048", kName, m_strWhy) &&
        Run("openssl pkcs12 -export -in " + base + ".crt -inkey " + base + ".key -out " + base +
                ".p12 -passout pass:pw -name " + ShellQuote(kName),
            m_strWhy) &&
        Run("pk12util -i " + base + ".p12 -d " + ShellQuote("sql:" + db) + " -W pw >/dev/null",
            m_strWhy);
}

bool TestNssDatabase::AddIssuedSigner(std::string& why) {
    const std::string db = ShellQuote("sql:" + m_strDir + "/nssdb");
    const std::string base = ShellQuote(m_strDir + "/issued");
    // The root is trusted as a CA. The intermediate gets empty trust flags, so it is accepted only
    // through the root.
    return MakeIssuedIdentity(m_strDir, "issued", "rsa:2048", kIssuedName, why) &&
           Run("certutil -A -d " + db + " -n 'Issuing Root' -t C,C,C -i " +
                   ShellQuote(m_strDir + "/root.pem"),
               why) &&
           Run("certutil -A -d " + db + " -n 'Issuing CA' -t ,, -i " +
                   ShellQuote(m_strDir + "/ca.pem"),
               why) &&
           Run("openssl pkcs12 -export -in " + base + ".crt -inkey " + base + ".key -out " + base +
                   ".p12 -passout pass:pw -name " + ShellQuote(kIssuedName),
               why) &&
           Run("pk12util -i " + base + ".p12 -d " + db + " -W pw >/dev/null", why);
}

TestNssDatabase::~TestNssDatabase() {
    Restore("VARDEO_NSS_DB", m_bHad, m_strOld);
}
