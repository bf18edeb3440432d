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
#include "hosts/cli/CliPinReader.h"
#include "monitor/CMonitorSettings.h"
#include "platform/LastError.h"
#include "platform/crypto/CCertificateSources.h"
#include "platform/crypto/CertificateSelection.h"
#include "platform/crypto/CertificateStore.h"
#include "platform/crypto/CryptoApi.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr int kDefaultDays = 365;

int Usage() {
    return CliCommand::Find("cert")->Usage();
}

// The password or passphrase named by --*-file F or --*-stdin into `secret`;
// false (after saying why) when it cannot be read.
bool ReadSecret(const std::string& file, bool fromStdin, CSecret& secret, int& status) {
    if (!file.empty()) {
        std::FILE* f = std::fopen(file.c_str(), "rb");
        if (!f) {
            status = CliCommand::Fail(file, std::strerror(errno));
            return false;
        }
        bool ok = CliPinReader::ReadLine(f, secret);
        std::fclose(f);
        if (!ok) {
            status = CliCommand::Fail(file, "cannot read the password");
            return false;
        }
    } else if (fromStdin && !CliPinReader::ReadLine(stdin, secret)) {
        status = CliCommand::Fail("standard input", "cannot read the password");
        return false;
    }
    return true;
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
    CSecret password;
    int status = cli::kOk;
    if (!ReadSecret(passwordFile, fromStdin, password, status))
        return status;
    std::string id, why;
    if (!vardeo::CertificateStore::ImportPkcs12(file, password.Text(), name, id, why))
        return CliCommand::Fail("cert import", why);
    std::printf("imported %s\n", id.c_str());
    return cli::kOk;
}

int New(const std::vector<std::string>& args) {
    std::string name, passphraseFile;
    int days = kDefaultDays;
    bool haveDays = false, passphraseStdin = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--passphrase-file" && i + 1 < args.size() && passphraseFile.empty()) {
            passphraseFile = args[++i];
            continue;
        }
        if (args[i] == "--passphrase-stdin") {
            passphraseStdin = true;
            continue;
        }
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
    if (name.empty() || (passphraseStdin && !passphraseFile.empty()))
        return Usage();
    CSecret passphrase;
    int status = cli::kOk;
    if (!ReadSecret(passphraseFile, passphraseStdin, passphrase, status))
        return status;
    std::vector<std::string> same;
    std::string id, why;
    if (!vardeo::CertificateStore::FindByDisplayName(name, same, why))
        return CliCommand::Fail("cert new", why);
    if (!same.empty())
        return CliCommand::Fail("cert new",
                                "a certificate named \"" + name +
                                    "\" is already in the store (see vardeo cert list)");
    if (!vardeo::CertificateStore::CreateSelfSigned(name, days, id, why, &passphrase.Text()))
        return CliCommand::Fail("cert new", why);
    std::printf("created %s\n", id.c_str());
    return cli::kOk;
}

// "RSA 2048", "EC prime256v1"; the key's type as the certificate states it.
std::string KeyType(X509* cert) {
    EVP_PKEY* key = X509_get0_pubkey(cert);
    if (!key)
        return "unknown";
    std::string type = EVP_PKEY_get0_type_name(key) ? EVP_PKEY_get0_type_name(key) : "unknown";
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_EC) {
        char curve[80] = "";
        std::size_t len = 0;
        if (EVP_PKEY_get_utf8_string_param(key, "group", curve, sizeof curve, &len) == 1)
            return type + " " + curve;
        return type;
    }
    return type + " " + std::to_string(EVP_PKEY_get_bits(key));
}

std::string Expiry(X509* cert) {
    struct tm when {};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &when) != 1)
        return "unknown";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d", &when);
    return text;
}

// Lists through the same calls the signer makes, so what is shown is what
// the signer sees: one line per certificate, the columns separated by tabs:
// name, source (the provider that holds the key), key type ("no key" when
// the signer cannot use it), SHA-256 fingerprint, expiry date (UTC).
int List(const std::vector<std::string>& args) {
    if (args.size() != 1)
        return Usage();
    const CMonitorSettings settings = CMonitorSettings::Load();
    CCertificateSources::Configure(settings.m_strNssDatabase, settings.m_strPkcs11Modules);
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM, 0, 0,
                      CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG, u"My");
    for (const std::string& problem : CCertificateSources::LastProblems())
        std::fprintf(stderr, "vardeo: cert list: %s\n", problem.c_str());
    if (!store) {
        char code[16];
        std::snprintf(code, sizeof code, "%08X", GetLastError());
        return CliCommand::Fail("cert list", std::string("cannot open the store (") + code + ")");
    }
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
        DWORD size =
            CertGetNameStringA(cert, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
        std::string name(size, '\0');
        CertGetNameStringA(cert, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, name.data(), size);
        name.resize(size - 1);
        HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
        DWORD keySpec = 0;
        BOOL callerFrees = FALSE;
        std::string provider = VARDEO_KEY_STORE_PROVIDER;
        bool usable =
            CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, &keySpec, &callerFrees);
        if (usable) {
            char text[256] = "";
            DWORD len = sizeof text;
            if (CryptGetProvParam(prov, PP_NAME, reinterpret_cast<BYTE*>(text), &len, 0))
                provider = text;
            CryptReleaseContext(prov, 0);
        }
        const unsigned char* der = cert->pbCertEncoded;
        X509* x = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
        const std::string fingerprint = vardeo::crypto::Fingerprint(cert);
        std::printf("%s\t%s\t%s\t%s\t%s\n", name.c_str(), provider.c_str(),
                    usable && x ? KeyType(x).c_str() : "no key", fingerprint.c_str(),
                    x ? Expiry(x).c_str() : "unknown");
        X509_free(x);
        ERR_clear_error();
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
                  " | new NAME [--days N] [--passphrase-file F | --passphrase-stdin] | list"
                  " | delete NAME",
                  "manage the certificates used for signing", RunCert);

} // namespace
