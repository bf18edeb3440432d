// `vardeo settings`: the tray program's settings.
//
//   settings list                      every setting, its value and what it means now
//   settings get NAME                  the value (its default when not set)
//   settings set [--force] NAME VALUE  stores it, after checking that it can work
//
// NAME is CertificateName, SendEmail or SaveDir (any letter case). SendEmail
// is stored as the number the tray program reads: 0 (or "email") hands
// documents to the mail program, 1 (or "disk") saves them in SaveDir. A
// relative SaveDir is stored as the absolute path it names from the current
// directory, since the monitor runs elsewhere.
//
// A value that would make every later document go unsigned or undelivered (a
// certificate that cannot sign, a save directory that is missing or not
// writable) is refused, or stored with a warning under --force.
#include "hosts/cli/CliCommand.h"
#include "hosts/cli/CliUsageError.h"
#include "monitor/CMonitorSettings.h"
#include "pdfsign/CSignPDF.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The setting's own spelling, or null for an unknown name.
const char* CanonicalName(const std::string& name) {
    for (const char* known : {CMonitorSettings::kCertificateName, CMonitorSettings::kSendEmail,
                              CMonitorSettings::kSaveDir})
        if (::strcasecmp(name.c_str(), known) == 0)
            return known;
    return nullptr;
}

const char* KnownName(const std::string& name) {
    if (const char* known = CanonicalName(name))
        return known;
    throw CliUsageError(name, "no such setting (known: CertificateName, SendEmail, SaveDir)");
}

const char* DestinationWords(DWORD value) {
    return value == CMonitorSettings::kSendByEmail ? "e-mail: documents go to the mail program"
                                                   : "save to disk: documents go to SaveDir";
}

// Why no document would be signed with `name`; empty when one would be.
std::string CertificateProblem(const std::string& name) {
    if (name.empty())
        return "no certificate is set: documents go unsigned";
    std::vector<std::string> names;
    try {
        CSignPDF signer;
        signer.EnumCertificates(names);
    } catch (const std::exception& e) {
        return std::string("the certificates cannot be listed: ") + e.what();
    }
    for (const std::string& listed : names)
        if (listed == name)
            return {};
    for (const std::string& listed : names)
        if (::strcasecmp(listed.c_str(), name.c_str()) == 0)
            return "no certificate that can sign is named exactly that (letter case counts; "
                   "there is \"" +
                   listed + "\")";
    return "no certificate that can sign has that name";
}

// Why documents could not be saved in `dir`; empty when they could.
std::string SaveDirProblem(const std::string& dir) {
    if (dir.empty())
        return "no save directory is set: documents saved to disk are kept instead";
    struct stat st {};
    if (::stat(dir.c_str(), &st) < 0)
        return std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return "is not a directory";
    if (::access(dir.c_str(), W_OK | X_OK) < 0)
        return std::string("cannot be written: ") + std::strerror(errno);
    return {};
}

int List(const CliCommand&, const CliArgs&) {
    CMonitorSettings settings = CMonitorSettings::Load();
    auto row = [](const char* name, const std::string& value, const std::string& note) {
        std::string line = name;
        line.resize(17, ' ');
        std::string text = note.empty() ? value : value + (value.empty() ? "" : " ") + note;
        std::fputs((line + CliCommand::Wrap(text, 17, 17)).c_str(), stdout);
    };
    std::string certificate = CertificateProblem(settings.m_strCertificateName);
    row(CMonitorSettings::kCertificateName, settings.m_strCertificateName,
        certificate.empty() ? "" : "(" + certificate + ")");
    row(CMonitorSettings::kSendEmail, std::to_string(settings.m_nSendEmail),
        std::string("(") + DestinationWords(settings.m_nSendEmail) + ")");
    std::string saveDir = settings.m_nSendEmail == CMonitorSettings::kSendByEmail
                              ? std::string()
                              : SaveDirProblem(settings.m_strSaveDir);
    row(CMonitorSettings::kSaveDir, settings.m_strSaveDir,
        saveDir.empty() ? "" : "(" + saveDir + ")");
    return cli::kOk;
}

int Get(const CliCommand&, const CliArgs& args) {
    const char* name = KnownName(args.Operand(0));
    CMonitorSettings settings = CMonitorSettings::Load();
    if (name == CMonitorSettings::kSendEmail)
        std::printf("%lu\n", static_cast<unsigned long>(settings.m_nSendEmail));
    else if (name == CMonitorSettings::kSaveDir)
        std::printf("%s\n", settings.m_strSaveDir.c_str());
    else
        std::printf("%s\n", settings.m_strCertificateName.c_str());
    return cli::kOk;
}

bool AbsolutePath(const std::string& dir, std::string& out) {
    if (dir.empty() || dir[0] == '/') {
        out = dir;
    } else {
        char* cwd = ::getcwd(nullptr, 0);
        if (!cwd)
            return false;
        out = std::string(cwd) + "/" + dir;
        std::free(cwd);
    }
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return true;
}

// The destination's stored number for "0", "1", "email" or "disk".
DWORD Destination(const std::string& value) {
    if (value == "0" || ::strcasecmp(value.c_str(), "email") == 0 ||
        ::strcasecmp(value.c_str(), "e-mail") == 0)
        return CMonitorSettings::kSendByEmail;
    if (value == "1" || ::strcasecmp(value.c_str(), "disk") == 0)
        return CMonitorSettings::kSaveToDisk;
    throw CliUsageError("\"" + value + "\"",
                        "SendEmail is 0 or email (hand to the mail program), 1 or disk (save "
                        "in SaveDir)");
}

int Set(const CliCommand& self, const CliArgs& args) {
    const char* name = KnownName(args.Operand(0));
    const std::string& value = args.Operand(1);
    const bool force = args.Has("force");
    // A value that cannot work is refused, or stored with a warning under --force.
    auto check = [&](const std::string& problem) {
        if (problem.empty())
            return true;
        std::string what = name;
        if (name == CMonitorSettings::kSaveDir)
            what += " \"" + value + "\"";
        if (!force) {
            self.Fail(what, problem,
                      name == CMonitorSettings::kCertificateName
                          ? "see vardeo cert list; --force stores it all the same"
                          : "--force stores it all the same");
            return false;
        }
        self.Warn(what, problem);
        return true;
    };
    bool stored = false;
    if (name == CMonitorSettings::kSendEmail) {
        stored = CMonitorSettings::WriteNumber(name, Destination(value));
    } else if (name == CMonitorSettings::kSaveDir) {
        std::string dir;
        if (!AbsolutePath(value, dir))
            return self.Fail(name, std::strerror(errno));
        if (!check(SaveDirProblem(dir)))
            return cli::kFailed;
        stored = CMonitorSettings::WriteString(name, dir);
    } else {
        if (!check(CertificateProblem(value)))
            return cli::kFailed;
        stored = CMonitorSettings::WriteString(name, value);
    }
    if (!stored)
        return self.Fail(name, "cannot write the settings");
    return cli::kOk;
}

CliCommand s_list({
    .name = "settings list",
    .summary = "show the tray program's settings and what they mean now",
    .run = List,
});

CliCommand s_get({
    .name = "settings get",
    .operands = "NAME",
    .summary = "show one of the tray program's settings (its default when not set)",
    .minOperands = 1,
    .maxOperands = 1,
    .run = Get,
});

CliCommand s_set({
    .name = "settings set",
    .operands = "NAME VALUE",
    .summary = "change one of the tray program's settings",
    .details = "NAME is CertificateName (the certificate that signs every document; see vardeo "
               "cert list), SendEmail (0 or email: documents go to the mail program; 1 or "
               "disk: they are saved in SaveDir) or SaveDir (an existing directory you can "
               "write; a relative one is stored as absolute). A certificate that cannot sign or "
               "a directory that cannot take documents is refused unless --force is given.",
    .options = {{"force", nullptr, "store a value that cannot work now, with a warning"}},
    .minOperands = 2,
    .maxOperands = 2,
    .run = Set,
});

} // namespace
