// `vardeo settings`: the tray program's settings.
//
//   settings list                      every setting, its value and what it means now
//   settings get NAME                  the value (its default when not set)
//   settings set [--force] NAME VALUE  stores it, after checking that it can work
//
// NAME is CertificateName, SendEmail, SaveDir, NssDatabase or Pkcs11Modules
// (any letter case), or the render host's RenderTimeout (the seconds
// Ghostscript has for one document, 1 to a week). SendEmail is stored as the
// number the tray program reads: 0 (or "email") hands documents to the mail
// program, 1 (or "disk") saves them in SaveDir. A relative SaveDir,
// NssDatabase or module path is stored as the absolute path it names from the
// current directory, since the monitor runs elsewhere. CertificateName takes
// a name, a "sha256:" fingerprint or a pkcs11: URI, as `vardeo sign --cert`
// does. SignatureFormat is adbe.pkcs7.sha1 (the default), adbe.pkcs7.detached
// or ETSI.CAdES.detached; TimestampUrl an http: or https: URL of an RFC 3161
// timestamp server, or empty for none; anything else is refused.
//
// A value that would make every later document go unsigned or undelivered (a
// certificate that cannot sign, a save directory that is missing or not
// writable), a directory that holds no NSS database and a module that does
// not load are refused, or stored with a warning under --force.
#include "hosts/cli/CliCommand.h"
#include "hosts/cli/CliUsageError.h"
#include "hosts/render/CRenderHost.h"
#include "hosts/render/CRenderSettings.h"
#include "monitor/CMonitorSettings.h"
#include "pdfsign/CSignPDF.h"
#include "platform/crypto/CCertificateSources.h"
#include "platform/crypto/CTimestampClient.h"
#include "platform/crypto/CertificateSelection.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace {

// The setting's own spelling, or null for an unknown name.
const char* CanonicalName(const std::string& name) {
    for (const char* known : {CMonitorSettings::kCertificateName, CMonitorSettings::kSendEmail,
                              CMonitorSettings::kSaveDir, CMonitorSettings::kNssDatabase,
                              CMonitorSettings::kPkcs11Modules, CMonitorSettings::kSignatureFormat,
                              CMonitorSettings::kTimestampUrl, CRenderSettings::kRenderTimeout})
        if (::strcasecmp(name.c_str(), known) == 0)
            return known;
    return nullptr;
}

const char* KnownName(const std::string& name) {
    if (const char* known = CanonicalName(name))
        return known;
    throw CliUsageError(name, "no such setting (known: CertificateName, SendEmail, SaveDir, "
                              "NssDatabase, Pkcs11Modules, SignatureFormat, TimestampUrl, "
                              "RenderTimeout)");
}

// The certificate sources as the stored settings name them, for listing.
CMonitorSettings LoadAndConfigure() {
    CMonitorSettings settings = CMonitorSettings::Load();
    CCertificateSources::Configure(settings.m_strNssDatabase, settings.m_strPkcs11Modules);
    return settings;
}

const char* DestinationWords(DWORD value) {
    return value == CMonitorSettings::kSendByEmail ? "e-mail: documents go to the mail program"
                                                   : "save to disk: documents go to SaveDir";
}

// Why no document would be signed with `name` (a name, fingerprint or URI,
// selected as the monitor selects it); empty when one would be.
std::string CertificateProblem(const std::string& name) {
    if (name.empty())
        return "no certificate is set: documents go unsigned";
    std::vector<std::string> names;
    try {
        CSignPDF signer;
        signer.EnumCertificates(names);
        if (vardeo::crypto::SelectCertificate(
                names, [&signer](std::size_t i) -> const CERT_ID& { return signer.CertId(i); },
                name) >= 0)
            return {};
    } catch (const std::exception& e) {
        return std::string("the certificates cannot be listed: ") + e.what();
    }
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

// Why the NSS database directory `dir` (an absolute path) would not be read;
// empty when it would be, or when `dir` is empty (the default).
std::string NssDatabaseProblem(const std::string& dir) {
    if (dir.empty() || CCertificateSources::HoldsNssDatabase(dir))
        return {};
    return "holds no NSS database: no readable cert9.db";
}

// Why modules of the list `modules` would not be read; empty when all load.
std::string ModulesProblem(const std::string& modules) {
    std::string problems;
    for (const std::string& path : CCertificateSources::SplitModuleList(modules)) {
        std::string why;
        if (!CCertificateSources::CheckModule(path, why))
            problems += (problems.empty() ? "" : "; ") + why;
    }
    return problems;
}

// What the setting NssDatabase means now: VARDEO_NSS_DB overrides it, and
// an empty one stands for the default.
std::string NssDatabaseNote(const std::string& dir) {
    const char* override = std::getenv("VARDEO_NSS_DB");
    if (override) {
        if (!*override)
            return "VARDEO_NSS_DB overrides it: no NSS database is read";
        const std::string used = CCertificateSources::NssDatabaseDir();
        return "VARDEO_NSS_DB overrides it: " + used +
               (CCertificateSources::HoldsNssDatabase(used) ? "" : ", which holds none");
    }
    if (dir.empty()) {
        const std::string used = CCertificateSources::DefaultNssDatabaseDir();
        return "the default: " + used +
               (CCertificateSources::HoldsNssDatabase(used) ? "" : ", which holds none");
    }
    return NssDatabaseProblem(dir);
}

std::string ModulesNote(const std::string& modules) {
    if (!modules.empty())
        return ModulesProblem(modules);
    return std::getenv("VARDEO_PKCS11_MODULES")
               ? "none: only the modules of VARDEO_PKCS11_MODULES are read"
               : "none: only the modules p11-kit registers are read";
}

// What the stored `value` makes the monitor sign.
std::string FormatNote(const std::string& value) {
    CSignPDF::Format format;
    if (!CSignPDF::ParseFormat(value, format))
        return std::string("(not known: signs as ") +
               CSignPDF::FormatName(CSignPDF::kDefaultFormat) + ")";
    const std::string prefix =
        value.empty() ? std::string("(the default, ") + CSignPDF::FormatName(format) + ": " : "(";
    switch (format) {
    case CSignPDF::Format::Pkcs7Detached:
        return prefix + "detached CMS, SHA-256)";
    case CSignPDF::Format::CadesDetached:
        return prefix + "PAdES baseline, detached CAdES, SHA-256)";
    case CSignPDF::Format::Pkcs7Sha1:
        break;
    }
    return prefix + "SHA-1 PKCS #7, RSA keys only, no timestamp)";
}

std::string TimestampNote(const CMonitorSettings& settings) {
    if (settings.m_strTimestampUrl.empty())
        return "(none: signatures carry the signer's clock only)";
    CSignPDF::Format format;
    if (CSignPDF::ParseFormat(settings.m_strSignatureFormat, format) &&
        format == CSignPDF::Format::Pkcs7Sha1)
        return "(not asked: adbe.pkcs7.sha1 signatures carry no timestamp)";
    return {};
}

int List(const CliCommand&, const CliArgs&) {
    CMonitorSettings settings = LoadAndConfigure();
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
    for (const auto& [name, value, note] :
         {std::tuple{CMonitorSettings::kNssDatabase, settings.m_strNssDatabase,
                     NssDatabaseNote(settings.m_strNssDatabase)},
          std::tuple{CMonitorSettings::kPkcs11Modules, settings.m_strPkcs11Modules,
                     ModulesNote(settings.m_strPkcs11Modules)}})
        row(name, value, note.empty() ? "" : "(" + note + ")");
    row(CMonitorSettings::kSignatureFormat, settings.m_strSignatureFormat,
        FormatNote(settings.m_strSignatureFormat));
    row(CMonitorSettings::kTimestampUrl, settings.m_strTimestampUrl, TimestampNote(settings));
    row(CRenderSettings::kRenderTimeout, std::to_string(CRenderSettings::LoadTimeout()),
        "(seconds Ghostscript has for one document)");
    return cli::kOk;
}

int Get(const CliCommand&, const CliArgs& args) {
    const char* name = KnownName(args.Operand(0));
    if (name == CRenderSettings::kRenderTimeout) {
        std::printf("%u\n", CRenderSettings::LoadTimeout());
        return cli::kOk;
    }
    CMonitorSettings settings = CMonitorSettings::Load();
    if (name == CMonitorSettings::kSendEmail)
        std::printf("%lu\n", static_cast<unsigned long>(settings.m_nSendEmail));
    else if (name == CMonitorSettings::kSaveDir)
        std::printf("%s\n", settings.m_strSaveDir.c_str());
    else if (name == CMonitorSettings::kNssDatabase)
        std::printf("%s\n", settings.m_strNssDatabase.c_str());
    else if (name == CMonitorSettings::kPkcs11Modules)
        std::printf("%s\n", settings.m_strPkcs11Modules.c_str());
    else if (name == CMonitorSettings::kSignatureFormat)
        std::printf("%s\n", settings.m_strSignatureFormat.empty()
                                ? CSignPDF::FormatName(CSignPDF::kDefaultFormat)
                                : settings.m_strSignatureFormat.c_str());
    else if (name == CMonitorSettings::kTimestampUrl)
        std::printf("%s\n", settings.m_strTimestampUrl.c_str());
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
        std::string relative = dir;
        while (relative.rfind("./", 0) == 0)
            relative.erase(0, relative.find_first_not_of('/', 1));
        out = std::string(cwd) + "/" + relative;
        std::free(cwd);
    }
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return true;
}

// The module list `value` with every relative path (one with a '/') made
// absolute; a bare file name stays, for the loader to find in its library
// directories.
bool AbsoluteModules(const std::string& value, std::string& out) {
    out.clear();
    for (const std::string& path : CCertificateSources::SplitModuleList(value)) {
        std::string absolute = path;
        if (path.find('/') != std::string::npos && !AbsolutePath(path, absolute))
            return false;
        out += (out.empty() ? "" : ":") + absolute;
    }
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
        if (name == CMonitorSettings::kSaveDir || name == CMonitorSettings::kNssDatabase)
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
    if (name == CRenderSettings::kRenderTimeout) {
        std::int32_t seconds = 0;
        if (!CliArgs::ParseNumber(value, 1, RenderOptions::kMaxTimeout, seconds))
            throw CliUsageError("\"" + value + "\"",
                                "RenderTimeout is seconds from 1 to " +
                                    std::to_string(RenderOptions::kMaxTimeout));
        stored = CRenderSettings::WriteTimeout(static_cast<unsigned>(seconds));
    } else if (name == CMonitorSettings::kSendEmail) {
        stored = CMonitorSettings::WriteNumber(name, Destination(value));
    } else if (name == CMonitorSettings::kSignatureFormat) {
        CSignPDF::Format format;
        if (!CSignPDF::ParseFormat(value, format))
            throw CliUsageError("\"" + value + "\"",
                                "SignatureFormat is adbe.pkcs7.sha1, adbe.pkcs7.detached or "
                                "ETSI.CAdES.detached");
        stored = CMonitorSettings::WriteString(name, CSignPDF::FormatName(format));
        if (stored && format == CSignPDF::Format::Pkcs7Sha1 &&
            !CMonitorSettings::Load().m_strTimestampUrl.empty())
            self.Warn(name, "adbe.pkcs7.sha1 signatures carry no timestamp; TimestampUrl is "
                            "not asked");
    } else if (name == CMonitorSettings::kTimestampUrl) {
        std::string why;
        if (!value.empty() && !CTimestampClient::IsUsableUrl(value, why))
            throw CliUsageError("\"" + value + "\"",
                                why + "; TimestampUrl is an http: or https: URL, or empty");
        stored = CMonitorSettings::WriteString(name, value);
        CSignPDF::Format format;
        if (stored && !value.empty() &&
            CSignPDF::ParseFormat(CMonitorSettings::Load().m_strSignatureFormat, format) &&
            format == CSignPDF::Format::Pkcs7Sha1)
            self.Warn(name, "the signature format adbe.pkcs7.sha1 carries no timestamp; set "
                            "SignatureFormat to adbe.pkcs7.detached or ETSI.CAdES.detached");
    } else {
        std::string text, problem; // what is stored, and why it could not work
        if (name == CMonitorSettings::kSaveDir || name == CMonitorSettings::kNssDatabase) {
            // "sql:" is the only kind of NSS database read; the setting keeps the directory.
            const bool nss = name == CMonitorSettings::kNssDatabase;
            if (!AbsolutePath(nss && value.rfind("sql:", 0) == 0 ? value.substr(4) : value, text))
                return self.Fail(name, std::strerror(errno));
            problem = nss ? NssDatabaseProblem(text) : SaveDirProblem(text);
        } else if (name == CMonitorSettings::kPkcs11Modules) {
            if (!AbsoluteModules(value, text))
                return self.Fail(name, std::strerror(errno));
            problem = ModulesProblem(text);
        } else {
            LoadAndConfigure();
            text = value;
            problem = CertificateProblem(value);
        }
        if (!check(problem))
            return cli::kFailed;
        stored = CMonitorSettings::WriteString(name, text);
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
    .details = "NAME is CertificateName (the certificate that signs every document, by name, "
               "sha256: fingerprint or pkcs11: URI; see vardeo cert list), SendEmail (0 or "
               "email: documents go to the mail program; 1 or disk: they are saved in SaveDir), "
               "SaveDir (an existing directory you can write), NssDatabase (the directory of "
               "the NSS database to sign from; empty: ~/.pki/nssdb), Pkcs11Modules (PKCS #11 "
               "modules to read besides those p11-kit registers, paths separated by ':'), "
               "SignatureFormat (adbe.pkcs7.sha1, the default; adbe.pkcs7.detached; "
               "ETSI.CAdES.detached), TimestampUrl (an http: or https: RFC 3161 timestamp "
               "server for the detached formats; empty: none) or "
               "RenderTimeout (the seconds Ghostscript has for one document, 1 to 604800, "
               "default 600). Relative paths are stored as absolute. A certificate that cannot "
               "sign, a directory that cannot take documents or holds no NSS database, and a "
               "module that does not load are refused unless --force is given.",
    .options = {{"force", nullptr, "store a value that cannot work now, with a warning"}},
    .minOperands = 2,
    .maxOperands = 2,
    .run = Set,
});

} // namespace
