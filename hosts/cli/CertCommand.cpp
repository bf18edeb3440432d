// `vardeo cert`: the current user's certificate store.
//
//   cert import FILE.p12 [--password-file F | --password-stdin] [--name FRIENDLY]
//   cert new NAME [--days N]
//   cert list
//   cert delete NAME
//
// Passwords are read from a file or from standard input (the first line),
// never from the command line, where other users could see them.
#include "hosts/cli/CliCommand.h"
#include "pdfsign/CSignPDF.h"
#include "platform/LastError.h"
#include "platform/crypto/CertificateStore.h"
#include "platform/crypto/CryptoApi.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kDefaultDays = 365;
constexpr std::size_t kMaxPasswordLine = 1024;

int Usage() {
    return CliCommand::Find("cert")->Usage();
}

// Wipes a password when it goes out of scope.
struct Secret {
    std::string text;
    ~Secret() {
        if (!text.empty())
            OPENSSL_cleanse(text.data(), text.size());
    }
};

// The first line of `in`, without its line end.
bool ReadPasswordLine(std::FILE* in, Secret& password) {
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n') {
        if (password.text.size() >= kMaxPasswordLine)
            return false;
        password.text.push_back(static_cast<char>(c));
    }
    if (!password.text.empty() && password.text.back() == '\r')
        password.text.pop_back();
    return !std::ferror(in);
}

int Import(const std::vector<std::string>& args) {
    std::string file, passwordFile, name;
    bool fromStdin = false, haveName = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--password-file" && i + 1 < args.size() && passwordFile.empty())
            passwordFile = args[++i];
        else if (args[i] == "--password-stdin")
            fromStdin = true;
        else if (args[i] == "--name" && i + 1 < args.size() && !haveName) {
            name = args[++i];
            haveName = true;
        } else if (args[i].rfind("--", 0) != 0 && file.empty())
            file = args[i];
        else
            return Usage();
    }
    if (file.empty() || (fromStdin && !passwordFile.empty()) || (haveName && name.empty()))
        return Usage();
    Secret password;
    if (!passwordFile.empty()) {
        std::FILE* f = std::fopen(passwordFile.c_str(), "rb");
        if (!f)
            return CliCommand::Fail(passwordFile, std::strerror(errno));
        bool ok = ReadPasswordLine(f, password);
        std::fclose(f);
        if (!ok)
            return CliCommand::Fail(passwordFile, "cannot read the password");
    } else if (fromStdin && !ReadPasswordLine(stdin, password)) {
        return CliCommand::Fail("standard input", "cannot read the password");
    }
    std::string id, why;
    if (!vardeo::CertificateStore::ImportPkcs12(file, password.text, name, id, why))
        return CliCommand::Fail("cert import", why);
    std::printf("imported %s\n", id.c_str());
    return cli::kOk;
}

int New(const std::vector<std::string>& args) {
    std::string name;
    int days = kDefaultDays;
    bool haveDays = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--days" && i + 1 < args.size() && !haveDays) {
            const std::string& text = args[++i];
            char* end = nullptr;
            errno = 0;
            long value = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || errno != 0 || *end != '\0' || value < 1 ||
                value > vardeo::CertificateStore::kMaxDays)
                return CliCommand::Fail("--days",
                                        "must be a number from 1 to " +
                                            std::to_string(vardeo::CertificateStore::kMaxDays));
            days = static_cast<int>(value);
            haveDays = true;
        } else if (name.empty() && !args[i].empty() && args[i].rfind("--", 0) != 0)
            name = args[i];
        else
            return Usage();
    }
    if (name.empty())
        return Usage();
    std::string id, why;
    if (!vardeo::CertificateStore::CreateSelfSigned(name, days, id, why))
        return CliCommand::Fail("cert new", why);
    std::printf("created %s\n", id.c_str());
    return cli::kOk;
}

// Lists through the same calls the signer makes, so what is shown is what
// the signer sees.
int List(const std::vector<std::string>& args) {
    if (args.size() != 1)
        return Usage();
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM, 0, 0,
                      CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG, u"My");
    if (!store) {
        char code[16];
        std::snprintf(code, sizeof code, "%08X", GetLastError());
        return CliCommand::Fail("cert list", std::string("cannot open the store (") + code + ")");
    }
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
        // Cut as the signer cuts it, so that a name shown here is one that
        // `vardeo sign --cert` and the settings find.
        char name[CSignPDF::kNameBufferChars];
        CertGetNameStringA(cert, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, name, sizeof name);
        HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
        DWORD keySpec = 0;
        BOOL callerFrees = FALSE;
        bool usable =
            CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, &keySpec, &callerFrees);
        if (usable)
            CryptReleaseContext(prov, 0);
        std::printf("%-6s %s\n", usable ? "key" : "no-key", name);
    }
    CertCloseStore(store, 0);
    return cli::kOk;
}

int Delete(const std::vector<std::string>& args) {
    if (args.size() != 2 || args[1].empty())
        return Usage();
    std::vector<std::string> ids;
    std::string why;
    if (!vardeo::CertificateStore::FindByDisplayName(args[1], ids, why))
        return CliCommand::Fail("cert delete", why);
    if (ids.empty())
        return CliCommand::Fail("cert delete", "no certificate named \"" + args[1] + "\"");
    if (ids.size() > 1)
        return CliCommand::Fail("cert delete",
                                std::to_string(ids.size()) +
                                    " certificates have that name; none was deleted");
    if (!vardeo::CertificateStore::Remove(ids[0], why))
        return CliCommand::Fail("cert delete", why);
    std::printf("deleted %s\n", ids[0].c_str());
    return cli::kOk;
}

int RunCert(const std::vector<std::string>& args) {
    if (args.empty())
        return Usage();
    if (args[0] == "import")
        return Import(args);
    if (args[0] == "new")
        return New(args);
    if (args[0] == "list")
        return List(args);
    if (args[0] == "delete")
        return Delete(args);
    return Usage();
}

CliCommand s_cert("cert",
                  "cert import FILE.p12 [--password-file F | --password-stdin] [--name FRIENDLY]"
                  " | new NAME [--days N] | list | delete NAME",
                  "manage the certificates used for signing", RunCert);

} // namespace
