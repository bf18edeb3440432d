// `vardeo settings`: the monitor program's settings.
//
//   settings get NAME          prints the value (its default when not set)
//   settings set NAME VALUE    stores it
//
// NAME is CertificateName, SendEmail or SaveDir (any letter case).
// SendEmail is a number: 0 hands documents to the mail program, 1 saves them
// in SaveDir. A relative SaveDir is stored as the absolute path it names from
// the current directory, since the monitor runs elsewhere.
#include "hosts/cli/CliCommand.h"
#include "monitor/CMonitorSettings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace {

int Usage() {
    return CliCommand::Find("settings")->Usage();
}

// The setting's own spelling, or null for an unknown name.
const char* CanonicalName(const std::string& name) {
    for (const char* known : {CMonitorSettings::kCertificateName, CMonitorSettings::kSendEmail,
                              CMonitorSettings::kSaveDir, CMonitorSettings::kNssDatabase,
                              CMonitorSettings::kPkcs11Modules})
        if (::strcasecmp(name.c_str(), known) == 0)
            return known;
    return nullptr;
}

int UnknownName(const std::string& name) {
    return CliCommand::Fail("settings", "unknown setting \"" + name +
                                            "\" (known: CertificateName, SendEmail, SaveDir, "
                                            "NssDatabase, Pkcs11Modules)");
}

int Get(const std::vector<std::string>& args) {
    if (args.size() != 2)
        return Usage();
    const char* name = CanonicalName(args[1]);
    if (!name)
        return UnknownName(args[1]);
    CMonitorSettings settings = CMonitorSettings::Load();
    if (name == CMonitorSettings::kSendEmail)
        std::printf("%lu\n", static_cast<unsigned long>(settings.m_nSendEmail));
    else if (name == CMonitorSettings::kSaveDir)
        std::printf("%s\n", settings.m_strSaveDir.c_str());
    else if (name == CMonitorSettings::kNssDatabase)
        std::printf("%s\n", settings.m_strNssDatabase.c_str());
    else if (name == CMonitorSettings::kPkcs11Modules)
        std::printf("%s\n", settings.m_strPkcs11Modules.c_str());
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

int Set(const std::vector<std::string>& args) {
    if (args.size() != 3)
        return Usage();
    const char* name = CanonicalName(args[1]);
    if (!name)
        return UnknownName(args[1]);
    const std::string& value = args[2];
    bool stored = false;
    if (name == CMonitorSettings::kSendEmail) {
        if (value != "0" && value != "1")
            return CliCommand::Fail("SendEmail", "must be 0 (e-mail) or 1 (save to disk)");
        stored = CMonitorSettings::WriteNumber(name, value == "0" ? CMonitorSettings::kSendByEmail
                                                                  : CMonitorSettings::kSaveToDisk);
    } else if (name == CMonitorSettings::kSaveDir || name == CMonitorSettings::kNssDatabase) {
        std::string dir;
        if (!AbsolutePath(value, dir))
            return CliCommand::Fail(name, std::strerror(errno));
        stored = CMonitorSettings::WriteString(name, dir);
    } else {
        stored = CMonitorSettings::WriteString(name, value);
    }
    if (!stored)
        return CliCommand::Fail("settings set", "cannot write the settings");
    return cli::kOk;
}

int RunSettings(const std::vector<std::string>& args) {
    if (args.empty())
        return Usage();
    if (args[0] == "get")
        return Get(args);
    if (args[0] == "set")
        return Set(args);
    return Usage();
}

CliCommand s_settings("settings", "settings get NAME | set NAME VALUE",
                      "read or change the monitor's settings (CertificateName, SendEmail, SaveDir,"
                      " NssDatabase, Pkcs11Modules)",
                      RunSettings);

} // namespace
