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
#include "hosts/cli/CliUsageError.h"
#include "monitor/CMonitorSettings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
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

int Set(const CliCommand& self, const CliArgs& args) {
    const char* name = KnownName(args.Operand(0));
    const std::string& value = args.Operand(1);
    bool stored = false;
    if (name == CMonitorSettings::kSendEmail) {
        if (value != "0" && value != "1")
            return self.Fail(name, "must be 0 (e-mail) or 1 (save to disk)");
        stored = CMonitorSettings::WriteNumber(name, value == "0" ? CMonitorSettings::kSendByEmail
                                                                  : CMonitorSettings::kSaveToDisk);
    } else if (name == CMonitorSettings::kSaveDir) {
        std::string dir;
        if (!AbsolutePath(value, dir))
            return self.Fail(name, std::strerror(errno));
        stored = CMonitorSettings::WriteString(name, dir);
    } else {
        stored = CMonitorSettings::WriteString(name, value);
    }
    if (!stored)
        return self.Fail(name, "cannot write the settings");
    return cli::kOk;
}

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
    .details = "NAME is CertificateName, SendEmail or SaveDir (any letter case). SendEmail 0 "
               "hands documents to the mail program, 1 saves them in SaveDir.",
    .minOperands = 2,
    .maxOperands = 2,
    .run = Set,
});

} // namespace
