// `vardeo cert`: the current user's certificate store.
//
//   cert import FILE.p12 [--password-file F | --password-stdin] [--name FRIENDLY]
//   cert new NAME [--days N]
//   cert list [--long]
//   cert delete NAME
//
// Passwords are read from a file or from standard input (the first line), or
// asked for at the terminal with echo off; never taken from the command line,
// where other users could see them.
#include "hosts/cli/CliCommand.h"
#include "hosts/cli/CliSecret.h"
#include "hosts/cli/CliUsageError.h"
#include "monitor/CMonitorSettings.h"
#include "pdfsign/CSignPDF.h"
#include "platform/LastError.h"
#include "platform/SystemErrorText.h"
#include "platform/crypto/CCertificateSources.h"
#include "platform/crypto/CCmsSigner.h"
#include "platform/crypto/CertificateSelection.h"
#include "platform/crypto/CertificateStore.h"
#include "platform/crypto/CryptoApi.h"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

// The default for --days shown in s_new's option table.
constexpr int kDefaultDays = 365;

// Why the certificate of entry `id` could not sign here; empty when it can.
// RSA keys sign in every format, EC keys on the NIST curves in the detached
// ones. A key kept with the password it came with is opened with that
// password.
std::string KeyProblem(const std::string& id, const std::string& password, bool& ec) {
    // The key is opened with the password of the import, so an encrypted key reads back; a null
    // key means the file held no private key.
    vardeo::CertificateStore::KeyPtr key = vardeo::CertificateStore::LoadKey(id, &password);
    if (!key)
        return "it came without its private key";
    // Set for the caller, which warns when an EC key meets a signature format it cannot use.
    ec = EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_EC;
    char group[64] = {};
    // Only an EC key is asked for its group name; named stays false when the name cannot be had.
    const bool named = ec && EVP_PKEY_get_group_name(key.get(), group, sizeof group, nullptr) == 1;
    // RSA passes at once; an EC curve passes only when OpenSSL knows a NIST name for it, so
    // prime256v1 (P-256) passes while secp256k1, which has none, is refused.
    if (EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_RSA ||
        (named && EC_curve_nid2nist(OBJ_sn2nid(group))))
        return {};
    // EVP_PKEY_get0_type_name may return null, hence the fallback.
    std::string type =
        EVP_PKEY_get0_type_name(key.get()) ? EVP_PKEY_get0_type_name(key.get()) : "unknown";
    if (named)
        type += std::string(" ") + group;
    // Failed lookups can leave entries in OpenSSL's error queue; clearing it keeps them from being
    // read as the cause of a later failure.
    ERR_clear_error();
    return "its key is " + type +
           "; only RSA keys and EC keys on P-256, P-384 or P-521 can "
           "sign here";
}

int Import(const CliCommand& self, const CliArgs& args) {
    const std::string& file = args.Operand(0);
    const std::string passwordFile = args.Value("password-file");
    // Both password sources at once is a usage error, checked before anything is read.
    if (args.Has("password-stdin") && args.Has("password-file"))
        throw CliUsageError("--password-stdin", "cannot go with --password-file");
    if (args.Has("name") && args.Value("name").empty())
        throw CliUsageError("--name", "wants a name that is not empty");
    CliSecret password;
    std::string why;
    // The password comes from the file, standard input or the terminal, in that order; with
    // neither option and no terminal, none is read and the import goes on without asking.
    if (args.Has("password-file")) {
        if (!password.ReadFile(passwordFile, why))
            return self.Fail(passwordFile, why);
    } else if (args.Has("password-stdin")) {
        if (!password.ReadLine(stdin))
            return self.Fail("standard input", "cannot read the password");
    } else if (CliSecret::InputIsTerminal() && !password.Ask("Password for " + file + ": ")) {
        return self.Fail("the terminal", "cannot read the password");
    }
    // Checked here so that an unreadable file is reported with the system's reason before the
    // store is touched.
    if (::access(file.c_str(), R_OK) < 0)
        return self.Fail(file, std::string("cannot be read: ") + std::strerror(errno));
    std::string id;
    if (!vardeo::CertificateStore::ImportPkcs12(file, password.Text(), args.Value("name"), id,
                                                why)) {
        why = CliCommand::WithoutName(why, file);
        // The hint to give the password by option is offered only when the error mentions a
        // password and it came from the terminal or from nowhere.
        bool passwordWrong = why.find("password") != std::string::npos;
        return self.Fail(file, why,
                         passwordWrong && !args.Has("password-file") && !args.Has("password-stdin")
                             ? "give it with --password-file or --password-stdin"
                             : "");
    }
    // A certificate that cannot sign would only be listed, never used.
    bool ec = false;
    std::string problem = KeyProblem(id, password.Text(), ec);
    // The entry was already added by ImportPkcs12, so it is removed again and the store keeps only
    // certificates that can sign.
    if (!problem.empty()) {
        std::string removeWhy;
        vardeo::CertificateStore::Remove(id, removeWhy);
        return self.Fail(file, "not imported: " + problem);
    }
    std::printf("imported %s\n", id.c_str());
    CSignPDF::Format format;
    // Only a warning, the import stands; it fires when the configured SignatureFormat cannot be
    // parsed or is the SHA-1 PKCS#7 format.
    if (ec && (!CSignPDF::ParseFormat(CMonitorSettings::Load().m_strSignatureFormat, format) ||
               format == CSignPDF::Format::Pkcs7Sha1))
        self.Warn(file, "its EC key signs only in the formats adbe.pkcs7.detached and "
                        "ETSI.CAdES.detached; set SignatureFormat to one of them");
    return cli::kOk;
}

int New(const CliCommand& self, const CliArgs& args) {
    const std::string& name = args.Operand(0);
    if (name.empty())
        throw CliUsageError("NAME", "must not be empty");
    int days = args.Number("days", 1, vardeo::CertificateStore::kMaxDays);
    if (args.Has("passphrase-stdin") && args.Has("passphrase-file"))
        throw CliUsageError("--passphrase-stdin", "cannot go with --passphrase-file");
    CliSecret passphrase;
    std::string id, why;
    // Unlike Import there is no terminal prompt: without either option no passphrase is read.
    if (args.Has("passphrase-file") && !passphrase.ReadFile(args.Value("passphrase-file"), why))
        return self.Fail(args.Value("passphrase-file"), why);
    if (args.Has("passphrase-stdin") && !passphrase.ReadLine(stdin))
        return self.Fail("standard input", "cannot read the passphrase");
    std::vector<std::string> same;
    // A name already in the store is refused before a key is made; a failed lookup is reported
    // under the name.
    if (!vardeo::CertificateStore::FindByDisplayName(name, same, why))
        return self.Fail(name, why);
    if (!same.empty())
        return self.Fail(name, "a certificate of that name is already in the store",
                         "see vardeo cert list");
    if (!vardeo::CertificateStore::CreateSelfSigned(name, days, id, why, &passphrase.Text()))
        return self.Fail(name, why);
    std::printf("created %s\n", id.c_str());
    return cli::kOk;
}

std::string Expiry(X509* cert) {
    struct tm when {};
    // notAfter converted to broken-down UTC time; a time OpenSSL cannot convert shows as unknown.
    if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &when) != 1)
        return "unknown";
    char text[32];
    // YYYY-MM-DD is ten characters plus the terminator, well within 32 bytes.
    std::strftime(text, sizeof text, "%Y-%m-%d", &when);
    return text;
}

// Lists through the same calls the signer makes, so what is shown is what
// the signer sees: one line per certificate, the columns separated by tabs:
// name, source (the provider that holds the key), key type ("no key" when
// the signer cannot use it), SHA-256 fingerprint, expiry date (UTC).
//
// --long shows each certificate as a block for people, every selector on a
// line of its own to copy: the name; source, key type and expiry; the
// fingerprint; and for a token's certificate its pkcs11: URI.
int List(const CliCommand& self, const CliArgs& args) {
    const bool blocks = args.Has("long");
    const CMonitorSettings settings = CMonitorSettings::Load();
    // Sources are configured before the store opens, so the NSS database and PKCS #11 modules from
    // the settings are listed along with the own store.
    CCertificateSources::Configure(settings.m_strNssDatabase, settings.m_strPkcs11Modules);
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM, 0, 0,
                      CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG, u"My");
    // Problems with a source are printed but do not stop the listing of the others.
    for (const std::string& problem : CCertificateSources::LastProblems())
        std::fprintf(stderr, "vardeo: cert list: %s\n", problem.c_str());
    if (!store) {
        return self.Fail("",
                         "cannot open the certificate store: " + SystemErrorText(GetLastError()));
    }
    PCCERT_CONTEXT cert = nullptr;
    bool first = true;
    // Each call takes the previous certificate and returns the next, starting from null; null at
    // the end ends the loop.
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
        // Cut as the signer cuts it, so that a name shown here is one that
        // `vardeo sign --cert` and the settings find.
        char name[CSignPDF::kNameBufferChars];
        CertGetNameStringA(cert, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, name, sizeof name);
        HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
        DWORD keySpec = 0;
        BOOL callerFrees = FALSE;
        // A certificate whose private key cannot be acquired is listed as "no key" under the
        // default provider name.
        bool usable =
            CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, &keySpec, &callerFrees);
        std::string provider = VARDEO_KEY_STORE_PROVIDER;
        if (usable) {
            char text[256] = "";
            DWORD len = sizeof text;
            // PP_NAME replaces the default provider name only when the provider reports one.
            if (CryptGetProvParam(prov, PP_NAME, reinterpret_cast<BYTE*>(text), &len, 0))
                provider = text;
            CryptReleaseContext(prov, 0);
        }
        const unsigned char* der = cert->pbCertEncoded;
        // Parsed from the DER only for the expiry; a certificate that fails to parse shows
        // unknown, and X509_free accepts the null.
        X509* x = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
        const std::string keyType = usable ? CCmsSigner::KeyType(cert) : "no key";
        const std::string expiry = x ? Expiry(x) : "unknown";
        const std::string fingerprint = vardeo::crypto::Fingerprint(cert);
        if (!blocks) {
            std::printf("%s\t%s\t%s\t%s\t%s\n", name, provider.c_str(), keyType.c_str(),
                        fingerprint.c_str(), expiry.c_str());
        } else {
            const std::string uri = vardeo::crypto::Pkcs11Uri(cert);
            // A blank line goes before every block but the first.
            std::printf("%s%s\n  %s, %s, expires %s\n  %s\n", first ? "" : "\n", name,
                        provider.c_str(), keyType.c_str(), expiry.c_str(), fingerprint.c_str());
            if (!uri.empty())
                std::printf("  %s\n", uri.c_str());
        }
        first = false;
        X509_free(x);
        // Per certificate, so an error left by one does not carry into the next.
        ERR_clear_error();
    }
    CertCloseStore(store, 0);
    return cli::kOk;
}

int Delete(const CliCommand& self, const CliArgs& args) {
    const std::string& name = args.Operand(0);
    std::vector<std::string> ids;
    std::string why;
    // Deleting needs exactly one match: none and several both fail, several with their count, as
    // in "2 certificates have that name; none was deleted".
    if (!vardeo::CertificateStore::FindByDisplayName(name, ids, why))
        return self.Fail(name, why);
    if (ids.empty())
        return self.Fail(name, "no certificate has that name", "see vardeo cert list");
    if (ids.size() > 1)
        return self.Fail(name, std::to_string(ids.size()) +
                                   " certificates have that name; none was deleted");
    if (!vardeo::CertificateStore::Remove(ids[0], why))
        return self.Fail(name, why);
    std::printf("deleted %s\n", ids[0].c_str());
    return cli::kOk;
}

// Each CliCommand below ties a subcommand's name, operands, options and help text to its run
// function; this one takes exactly one operand.
CliCommand s_import({
    .name = "cert import",
    .operands = "FILE.p12",
    .summary = "add a certificate and its key from a PKCS#12 file",
    .details = "The password is read from a file or standard input (its first line) or asked "
               "for at the terminal, never taken from the command line, where other users could "
               "see it. Only a certificate with an RSA key or an EC key on P-256, P-384 or P-521 "
               "is imported: no other key can sign here. EC keys sign in the detached formats "
               "(setting SignatureFormat).",
    .options =
        {
            {"password-file", "FILE", "read the password from the first line of FILE"},
            {"password-stdin", nullptr, "read the password from the first line of standard input"},
            {"name", "NAME", "the name to list and sign it by (default: the file's own)"},
        },
    .minOperands = 1,
    .maxOperands = 1,
    .run = Import,
});

// The --days range in the help is built from kMaxDays, the same bound New passes to Number.
CliCommand s_new({
    .name = "cert new",
    .operands = "NAME",
    .summary = "make a self-signed certificate with a new RSA key (for tests and demos)",
    .options = {{"days", "N",
                 "days it stays valid, 1 to " + std::to_string(vardeo::CertificateStore::kMaxDays),
                 std::to_string(kDefaultDays)},
                {"passphrase-file", "FILE", "encrypt the key with the first line of FILE"},
                {"passphrase-stdin", nullptr,
                 "encrypt the key with the first line of standard input"}},
    .minOperands = 1,
    .maxOperands = 1,
    .run = New,
});

// Takes no operands; --long is its only option.
CliCommand s_list({
    .name = "cert list",
    .summary = "list the certificates: name, source, key type, fingerprint, expiry",
    .details = "One line per certificate, from Vardeo's own store, the NSS database and "
               "PKCS #11 tokens, the columns separated by tabs. The name, the "
               "sha256: fingerprint or (with --long) the pkcs11: URI selects a certificate for "
               "vardeo sign --cert and the setting CertificateName; the fingerprint and the URI "
               "keep two certificates of one name apart.",
    .options = {{"long",
                 nullptr,
                 "a block per certificate, with the pkcs11: URI of a token's",
                 {},
                 nullptr,
                 'l'}},
    .run = List,
});

// Exactly one NAME; Delete refuses when it matches more than one certificate.
CliCommand s_delete({
    .name = "cert delete",
    .operands = "NAME",
    .summary = "remove the one certificate of that name and its key",
    .minOperands = 1,
    .maxOperands = 1,
    .run = Delete,
});

} // namespace
