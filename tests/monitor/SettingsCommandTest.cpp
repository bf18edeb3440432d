// `vardeo settings`: what it stores is what the monitor reads.
#include "monitor/CMonitorDlg.h"
#include "monitor/CMonitorSettings.h"
#include "platform/Environment.h"
#include "platform/Registry.h"
#include "tests/crypto/TestToken.h"
#include "tests/monitor/MonitorTestApp.h"
#include "tests/support/RunShell.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>

namespace {

// Each get prints the value and a newline. With nothing stored in a fresh home, strings print as
// an empty line and SendEmail prints 0.
TEST(SettingsCommand, UnsetSettingsShowTheirDefaults) {
    TempHome home;
    EXPECT_EQ(RunVardeo("settings get CertificateName").output, "\n");
    EXPECT_EQ(RunVardeo("settings get SendEmail").output, "0\n");
    EXPECT_EQ(RunVardeo("settings get SaveDir").output, "\n");
    EXPECT_EQ(RunVardeo("settings get NssDatabase").output, "\n");
    EXPECT_EQ(RunVardeo("settings get Pkcs11Modules").output, "\n");
    EXPECT_EQ(RunVardeo("settings get TimestampUrl").output, "\n");
}

TEST(SettingsCommand, WhatIsSetIsWhatTheMonitorLoads) {
    TempHome home;
    // The certificate must exist first, because `settings set CertificateName` refuses a name that
    // no signing certificate has.
    ASSERT_EQ(RunVardeo("cert new 'Sales Seal'").status, 0);
    const std::string out = home.Tmp() + "/out";
    // The save directory must exist too; a missing one is refused, as the refusal cases of the
    // next test show.
    ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
    EXPECT_EQ(RunVardeo("settings set CertificateName 'Sales Seal'").status, 0);
    // Setting names match without regard to letter case: `sendemail` sets SendEmail.
    EXPECT_EQ(RunVardeo("settings set sendemail 1").status, 0);
    // The value ends in a slash, yet the get below expects the path without it, so the stored form
    // is normalised.
    EXPECT_EQ(RunVardeo("settings set SaveDir " + ShellQuote(out + "/")).status, 0);
    EXPECT_EQ(RunVardeo("settings get SendEmail").output, "1\n");
    EXPECT_EQ(RunVardeo("settings get SaveDir").output, out + "\n");

    OffscreenApplication();
    CMonitorDlg dlg;
    // LoadSettings reads the same store the command wrote, so these members prove the two agree.
    dlg.LoadSettings();
    EXPECT_EQ(dlg.m_strCertificateName, "Sales Seal");
    EXPECT_EQ(dlg.m_nSendEmail, 1u);
    EXPECT_EQ(dlg.m_strSaveDir, out);

    // The destination's words store the number the monitor reads.
    EXPECT_EQ(RunVardeo("settings set SendEmail Email").status, 0);
    // Words and digits both map to the stored number: Email and 0 give kSendByEmail, and disk
    // gives kSaveToDisk. Case does not matter, as Email here and email elsewhere show.
    EXPECT_EQ(CMonitorSettings::Load().m_nSendEmail, CMonitorSettings::kSendByEmail);
    EXPECT_EQ(RunVardeo("settings set SendEmail disk").status, 0);
    EXPECT_EQ(CMonitorSettings::Load().m_nSendEmail, CMonitorSettings::kSaveToDisk);
    EXPECT_EQ(RunVardeo("settings set SendEmail 0").status, 0);
    EXPECT_EQ(CMonitorSettings::Load().m_nSendEmail, CMonitorSettings::kSendByEmail);
}

// A certificate that cannot sign or a save directory that cannot take
// documents would send every later document unsigned or to the kept folder.
TEST(SettingsCommand, ValuesThatCannotWorkAreRefusedUnlessForced) {
    TempHome home;
    ASSERT_EQ(RunVardeo("cert new 'Sales Seal'").status, 0);
    // A plain file to offer where a directory or a loadable module is expected.
    const std::string file = home.Tmp() + "/file";
    WriteFileBytes(file, "x");
    // args is appended to `settings set`; says is a fragment the refusal's output must contain.
    struct Case {
        std::string args;
        std::string says;
    } cases[] = {
        {"CertificateName Nobody", "no certificate that can sign has that name (see vardeo cert"},
        {"CertificateName 'sales seal'", "letter case counts; there is \"Sales Seal\""},
        {"CertificateName ''", "no certificate is set"},
        {"SaveDir /nonexistent/out", "SaveDir \"/nonexistent/out\": No such file or directory"},
        {"SaveDir " + ShellQuote(file), "is not a directory"},
        {"NssDatabase " + ShellQuote(home.Tmp()),
         "NssDatabase \"" + home.Tmp() + "\": holds no NSS database: no readable cert9.db"},
        {"Pkcs11Modules /nonexistent/driver.so",
         "Pkcs11Modules: /nonexistent/driver.so: the module is not installed"},
        {"Pkcs11Modules " + ShellQuote(file), "Pkcs11Modules: " + file + ": cannot be loaded"},
    };
    // Every refusal exits with 1, names its reason, and mentions --force as the way to store the
    // value anyway.
    for (const Case& c : cases) {
        Outcome refused = RunVardeo("settings set " + c.args);
        EXPECT_EQ(refused.status, 1) << c.args << "\n" << refused.output;
        EXPECT_NE(refused.output.find(c.says), std::string::npos) << c.args << "\n"
                                                                  << refused.output;
        EXPECT_NE(refused.output.find("--force"), std::string::npos) << refused.output;
    }
    // Nothing refused reaches the store, so every checked string is still empty.
    CMonitorSettings settings = CMonitorSettings::Load();
    EXPECT_EQ(settings.m_strCertificateName, "");
    EXPECT_EQ(settings.m_strSaveDir, "");
    EXPECT_EQ(settings.m_strNssDatabase, "");
    EXPECT_EQ(settings.m_strPkcs11Modules, "");

    // --force stores a value that fails the check and exits 0, but still prints the reason as a
    // warning.
    Outcome forced = RunVardeo("settings set --force CertificateName Nobody");
    EXPECT_EQ(forced.status, 0) << forced.output;
    EXPECT_NE(forced.output.find("vardeo: settings set: warning: CertificateName: no certificate"),
              std::string::npos)
        << forced.output;
    EXPECT_EQ(CMonitorSettings::Load().m_strCertificateName, "Nobody");
    EXPECT_EQ(RunVardeo("settings set SendEmail disk").status, 0);
    EXPECT_EQ(RunVardeo("settings set --force Pkcs11Modules /nonexistent/driver.so").status, 0);
    // list prints each setting padded to one column, then its value and, in brackets, what it
    // means. Long explanations wrap under the value column. SendEmail shows 1 after `disk`. The
    // NssDatabase line reports the VARDEO_NSS_DB override rather than any stored value.
    EXPECT_EQ(RunVardeo("settings list").output,
              "CertificateName  Nobody (no certificate that can sign has that name)\n"
              "SendEmail        1 (save to disk: documents go to SaveDir)\n"
              "SaveDir          (no save directory is set: documents saved to disk are kept\n"
              "                 instead)\n"
              "NssDatabase      (VARDEO_NSS_DB overrides it: no NSS database is read)\n"
              "Pkcs11Modules    /nonexistent/driver.so (/nonexistent/driver.so: the module is\n"
              "                 not installed (no such file))\n"
              "SignatureFormat  (the default, adbe.pkcs7.sha1: SHA-1 PKCS #7, RSA keys only, no\n"
              "                 timestamp)\n"
              "TimestampUrl     (none: signatures carry the signer's clock only)\n"
              "RenderTimeout    600 (seconds Ghostscript has for one document)\n");
}

// The signature format and the timestamp server: stored by their own
// spelling, refused when they name nothing the signer can use, and read by
// the monitor; a stored format it does not know signs in the default one.
TEST(SettingsCommand, SignatureFormatAndTimestampServerReachTheMonitor) {
    TempHome home;
    // Unset, SignatureFormat reads as its default name rather than an empty line.
    EXPECT_EQ(RunVardeo("settings get SignatureFormat").output, "adbe.pkcs7.sha1\n");
    // status 2 marks a value the setting cannot take at all, unlike the 1 of a value that fails a
    // check. An empty says matches any output, since find of an empty string returns 0.
    struct Case {
        std::string args;
        int status;
        std::string says; // part of the output
    } cases[] = {
        {"SignatureFormat etsi.cades.DETACHED", 0, ""},
        {"SignatureFormat adbe.x509.rsa_sha1", 2,
         "SignatureFormat is adbe.pkcs7.sha1, adbe.pkcs7.detached or ETSI.CAdES.detached"},
        {"TimestampUrl ftp://tsa.example/", 2, "is not an http: or https: URL"},
        {"TimestampUrl 'file:///etc/passwd'", 2, "is not an http: or https: URL"},
        {"TimestampUrl 'http://127.0.0.1:9/tsa'", 0, ""},
    };
    for (const Case& c : cases) {
        Outcome run = RunVardeo("settings set " + c.args);
        EXPECT_EQ(c.status, run.status) << c.args << "\n" << run.output;
        EXPECT_NE(std::string::npos, run.output.find(c.says)) << c.args << "\n" << run.output;
    }
    // Given as etsi.cades.DETACHED, the format is stored in its own spelling, ETSI.CAdES.detached.
    EXPECT_EQ(RunVardeo("settings get SignatureFormat").output, "ETSI.CAdES.detached\n");
    EXPECT_EQ(RunVardeo("settings get TimestampUrl").output, "http://127.0.0.1:9/tsa\n");

    OffscreenApplication();
    CMonitorDlg dlg;
    dlg.LoadSettings();
    // The monitor turns the stored text into the signer's format value.
    EXPECT_EQ(dlg.m_signatureFormat, CSignPDF::Format::CadesDetached);
    EXPECT_EQ(dlg.m_strTimestampUrl, "http://127.0.0.1:9/tsa");

    // Back to the default format, the server is kept but not asked: said so.
    Outcome run = RunVardeo("settings set SignatureFormat adbe.pkcs7.sha1");
    // Going back to the default keeps the stored URL and exits 0, but the output warns that
    // signatures will carry no timestamp.
    EXPECT_EQ(0, run.status);
    EXPECT_NE(std::string::npos, run.output.find("carry no timestamp")) << run.output;

    // Written by hand (or by a later version) into the settings store.
    ASSERT_TRUE(CMonitorSettings::WriteString(CMonitorSettings::kSignatureFormat, "PAdES-LTA"));
    // The monitor falls back to kDefaultFormat, and list shows the stored text together with the
    // format it signs as.
    dlg.LoadSettings();
    EXPECT_EQ(dlg.m_signatureFormat, CSignPDF::kDefaultFormat);
    EXPECT_NE(std::string::npos, RunVardeo("settings list")
                                     .output.find("PAdES-LTA (not known: signs as "
                                                  "adbe.pkcs7.sha1)"));
}

// The monitor runs elsewhere: a relative path means what it means here.
TEST(SettingsCommand, RelativePathsAreStoredAbsolute) {
    TempHome home;
    // getcwd with a null buffer allocates the string, hence the free. Relative values below are
    // resolved against this directory.
    char* cwd = ::getcwd(nullptr, 0);
    const std::string here = cwd;
    std::free(cwd);
    struct Case {
        const char* name;
        const char* given;
        std::string stored;
    } cases[] = {
        {CMonitorSettings::kSaveDir, "out", here + "/out"},
        {CMonitorSettings::kSaveDir, "./out/", here + "/out"},
        {CMonitorSettings::kNssDatabase, "sql:db", here + "/db"},
        {CMonitorSettings::kNssDatabase, "", ""},
        // A bare file name is for the loader to find in its library directories.
        {CMonitorSettings::kPkcs11Modules, "./a.so:/lib/b.so::c.so", here + "/a.so:/lib/b.so:c.so"},
        {CMonitorSettings::kPkcs11Modules, "", ""},
    };
    // --force skips the existence checks, so paths that do not exist can be stored. Examples: out
    // and ./out/ both become cwd/out. sql:db drops its prefix and becomes cwd/db. In the module
    // list, ./a.so becomes absolute, /lib/b.so stays, the empty entry between colons is dropped,
    // and c.so stays bare. An empty value stays empty.
    for (const Case& c : cases) {
        Outcome run =
            RunVardeo(std::string("settings set --force ") + c.name + " " + ShellQuote(c.given));
        EXPECT_EQ(run.status, 0) << c.name << " " << c.given << "\n" << run.output;
        EXPECT_EQ(RunVardeo(std::string("settings get ") + c.name).output, c.stored + "\n")
            << c.name << " " << c.given;
    }
}

// The NSS database and the modules set here are where `cert list`, the
// certificate check of `settings set` and the monitor find certificates.
TEST(SettingsCommand, CertificateSourcesSetHereAreTheOnesTheMonitorReads) {
    TempHome home;
    TestToken token(home.Tmp());
    // Both fixtures live under the temporary home; the test stops if either could not be made,
    // printing its Why().
    ASSERT_TRUE(token.Ready()) << token.Why();
    TestNssDatabase nss(home.Tmp());
    ASSERT_TRUE(nss.Ready()) << nss.Why();
    // Only the settings name them now.
    ::setenv("VARDEO_PKCS11_MODULES", "", 1);
    const std::string db = home.Tmp() + "/nssdb";
    // Stored with the sql: prefix, the path reads back without it.
    ASSERT_EQ(RunVardeo("settings set NssDatabase " + ShellQuote("sql:" + db)).status, 0);
    ::unsetenv("VARDEO_NSS_DB");
    Outcome set = RunVardeo("settings set Pkcs11Modules " + ShellQuote(TestToken::Module()));
    ASSERT_EQ(set.status, 0) << set.output;
    EXPECT_EQ(RunVardeo("settings get NssDatabase").output, db + "\n");
    // The certificate check runs against the sources stored above, so its success shows the
    // command reads them.
    set = RunVardeo("settings set CertificateName " + ShellQuote(TestToken::kRsaName));
    EXPECT_EQ(set.status, 0) << set.output;
    const std::string list = RunVardeo("settings list").output;
    EXPECT_NE(list.find("NssDatabase      " + db + "\n"), std::string::npos) << list;
    EXPECT_NE(list.find("Pkcs11Modules    " + TestToken::Module() + "\n"), std::string::npos)
        << list;

    OffscreenApplication();
    CMonitorDlg dlg;
    // After show() the dialog's list must hold the NSS database's certificate and both of the
    // token's.
    dlg.show();
    const std::vector<std::string>& names = dlg.CertNames();
    for (const char* name : {TestNssDatabase::kName, TestToken::kRsaName, TestToken::kEcName})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    dlg.hide();
}

TEST(SettingsCommand, WrongUseIsRefusedAndStoresNothing) {
    TempHome home;
    // Each case exits 2 and prints a message with the program's prefix. The cases are a value word
    // it does not know, a missing name, a setting it does not know, a missing value, a SendEmail
    // number other than 0 or 1, and a subcommand it does not know.
    const std::vector<std::pair<const char*, int>> cases = {
        {"settings set SendEmail yes", 2}, {"settings get", 2},
        {"settings set Colour red", 2},    {"settings get Colour", 2},
        {"settings set SaveDir", 2},       {"settings set SendEmail 2", 2},
        {"settings remove SaveDir", 2},
    };
    for (const auto& [args, status] : cases) {
        Outcome r = RunVardeo(args);
        EXPECT_EQ(r.status, status) << args << ": " << r.output;
        EXPECT_NE(r.output.find("vardeo"), std::string::npos) << args << ": " << r.output;
    }
    // None of the failed runs touched the store: SendEmail still loads as kSendByEmail and SaveDir
    // as empty.
    CMonitorSettings settings = CMonitorSettings::Load();
    EXPECT_EQ(settings.m_nSendEmail, CMonitorSettings::kSendByEmail);
    EXPECT_EQ(settings.m_strSaveDir, "");
}

} // namespace

namespace {

// The file that holds the settings key's values.
std::string SettingsFile() {
    HKEY key = nullptr;
    // The key is created so that its values file has a place on disk. The returned path is built
    // from the registry root and is not asked of the key.
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, CMonitorSettings::KeyName().c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    return vardeo::RegistryRoot(true) + "/keys/software/keys/Vardeo/values";
}

TEST(SettingsFile, OldFormIsReadAndRewrittenAsText) {
    TempHome home;
    const std::string file = SettingsFile();
    // The old form: a header line, then one tab-separated line per value holding a type number,
    // the name and the data, with the number written as escaped bytes.
    WriteFileBytes(file, "VARDEO-REGISTRY 1\n"
                         "1\tCertificateName\tSales Seal\n"
                         "4\tSendEmail\t\\x01\\x00\\x00\\x00\n"
                         "1\tSaveDir\t/srv/out\n");
    // Load reads the old form as it stands; the escaped SendEmail bytes come back as kSaveToDisk.
    CMonitorSettings settings = CMonitorSettings::Load();
    EXPECT_EQ(settings.m_strCertificateName, "Sales Seal");
    EXPECT_EQ(settings.m_nSendEmail, CMonitorSettings::kSaveToDisk);
    EXPECT_EQ(settings.m_strSaveDir, "/srv/out");

    // Any write rewrites the whole file in the text form: one `Name = type value` line per value,
    // in the old order, with SendEmail now 0.
    ASSERT_EQ(RunVardeo("settings set SendEmail email").status, 0);
    const std::string text = ReadFileBytes(file);
    EXPECT_NE(text.find("\nCertificateName = string \"Sales Seal\"\n"
                        "SendEmail = dword 0\n"
                        "SaveDir = string \"/srv/out\"\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(RunVardeo("settings get CertificateName").output, "Sales Seal\n");
}

TEST(SettingsFile, AHandEditedFileIsHonoured) {
    TempHome home;
    // The text form is read leniently. It accepts a comment line, spaces around the line and a
    // trailing CR, a lowercase name, no spaces around '=', no final newline, UTF-8 text, and
    // backslash-escaped quotes inside a string.
    WriteFileBytes(SettingsFile(), "# edited by hand\n"
                                   "  savedir = string \"/home/u/Signed PDFs\"  \r\n"
                                   "SendEmail = dword 1\n"
                                   "CertificateName=string \"Grüße \\\"GmbH\\\"\"");
    // The lowercase savedir line still answers a get of SaveDir, with the spaces inside the quotes
    // kept.
    EXPECT_EQ(RunVardeo("settings get SaveDir").output, "/home/u/Signed PDFs\n");
    OffscreenApplication();
    CMonitorDlg dlg;
    dlg.LoadSettings();
    EXPECT_EQ(dlg.m_strCertificateName, "Grüße \"GmbH\"");
    EXPECT_EQ(dlg.m_nSendEmail, 1u);
    EXPECT_EQ(dlg.m_strSaveDir, "/home/u/Signed PDFs");
}

} // namespace
