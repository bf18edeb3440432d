// `vardeo sign --cert NAME FILE.pdf [--format F] [--tsa URL] [--pin-file F |
// --pin-stdin]`: signs a PDF file in place, as the monitor program signs a
// job file, in the format and with the timestamp server of the settings
// ("SignatureFormat", "TimestampUrl") unless --format and --tsa say
// otherwise for this call (--tsa "" for none). The certificate
// is the first one listed whose display name equals NAME byte for byte, or
// the one whose "sha256:" fingerprint or pkcs11: URI NAME gives. A key on a
// token (or a key file kept with a passphrase) asks for its PIN on the
// terminal, or takes it from the first line of F or of standard input; never
// from the command line.
#include "hosts/cli/CliCommand.h"
#include "hosts/cli/CliPinReader.h"
#include "hosts/cli/CliUsageError.h"
#include "monitor/CMonitorSettings.h"
#include "pdfsign/CPDFException.h"
#include "pdfsign/CSignPDF.h"
#include "platform/CException.h"
#include "platform/crypto/CCertificateSources.h"
#include "platform/crypto/CTimestampClient.h"
#include "platform/crypto/CertificateSelection.h"
#include "platform/crypto/CryptoErrorText.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

int RunSign(const CliCommand& self, const CliArgs& args) {
    if (!args.Has("cert") || args.Value("cert").empty())
        throw CliUsageError("--cert", "names the certificate to sign with and is required");
    const std::string name = args.Value("cert");
    const std::string& file = args.Operand(0);
    if (args.Has("pin-file") && args.Has("pin-stdin"))
        throw CliUsageError("--pin-stdin", "cannot be given with --pin-file");
    CliPinReader pins(args.Has("pin-stdin")  ? CliPinReader::From::Stdin
                      : args.Has("pin-file") ? CliPinReader::From::File
                                             : CliPinReader::From::Terminal,
                      args.Has("pin-file") ? args.Value("pin-file") : std::string());
    pins.Install();
    const CMonitorSettings settings = CMonitorSettings::Load();
    CSignPDF::Format format = CSignPDF::kDefaultFormat;
    if (args.Has("format")) {
        if (!CSignPDF::ParseFormat(args.Value("format"), format) || args.Value("format").empty())
            throw CliUsageError("--format", "is adbe.pkcs7.sha1, adbe.pkcs7.detached or "
                                            "ETSI.CAdES.detached");
    } else if (!CSignPDF::ParseFormat(settings.m_strSignatureFormat, format)) {
        self.Warn(CMonitorSettings::kSignatureFormat, "\"" + settings.m_strSignatureFormat +
                                                          "\" is not known; signing as " +
                                                          CSignPDF::FormatName(format));
    }
    const std::string tsa = args.Has("tsa") ? args.Value("tsa") : settings.m_strTimestampUrl;
    std::string why;
    if (args.Has("tsa") && !tsa.empty() && !CTimestampClient::IsUsableUrl(tsa, why))
        throw CliUsageError("--tsa", why + "; it takes an http: or https: URL");
    if (format == CSignPDF::Format::Pkcs7Sha1 && !tsa.empty()) {
        if (args.Has("tsa"))
            throw CliUsageError("--tsa", "needs --format adbe.pkcs7.detached or "
                                         "ETSI.CAdES.detached: adbe.pkcs7.sha1 signatures carry "
                                         "no timestamp");
        self.Warn(CMonitorSettings::kTimestampUrl,
                  "adbe.pkcs7.sha1 signatures carry no timestamp; none is asked for");
    }
    CCertificateSources::Configure(settings.m_strNssDatabase, settings.m_strPkcs11Modules);
    try {
        CSignPDF signer;
        signer.SetFormat(format);
        if (format != CSignPDF::Format::Pkcs7Sha1)
            signer.SetTimestampUrl(tsa);
        std::vector<std::string> names;
        signer.EnumCertificates(names);
        const int index = vardeo::crypto::SelectCertificate(
            names, [&signer](std::size_t i) -> const CERT_ID& { return signer.CertId(i); }, name);
        if (index >= 0) {
            signer.SignFile(index, file.c_str());
            std::printf("signed %s\n", file.c_str());
            return cli::kOk;
        }
        return self.Fail("", "no certificate with a usable key is named \"" + name + "\"",
                         "see vardeo cert list");
    } catch (const CPDFException& e) {
        if (e.m_dwError == SCARD_W_CANCELLED_BY_USER && !pins.FileProblem().empty())
            return self.Fail(file, "not signed: the PIN file " + pins.FileProblem());
        if (e.m_dwError == SCARD_W_CANCELLED_BY_USER || e.m_dwError == SCARD_W_WRONG_CHV ||
            e.m_dwError == SCARD_W_CHV_BLOCKED || e.m_dwError == SCARD_W_REMOVED_CARD)
            return self.Fail(file, vardeo::crypto::CryptoErrorText(e.m_dwError));
        return self.Fail(file, CliCommand::WithoutName(e.GetMessage(), file));
    } catch (const CException& e) {
        return self.Fail(file, CliCommand::WithoutName(e.GetMessage(), file));
    } catch (const std::exception& e) {
        return self.Fail(file, CliCommand::WithoutName(e.what(), file));
    } catch (...) {
        return self.Fail(file, "signing failed");
    }
}

CliCommand s_sign({
    .name = "sign",
    .operands = "FILE.pdf",
    .summary = "sign a PDF file in place as the tray program signs a job",
    .details = "The certificate is the first one of the store whose name equals NAME exactly "
               "(letter case counts) and whose key can sign. A file that cannot be signed is "
               "left as it was; so is one whose timestamp server gives no usable timestamp.",
    .options = {{"cert", "NAME",
                 "the certificate to sign with, by name, sha256: fingerprint or pkcs11: URI "
                 "(required)"},
                {"format", "F",
                 "the signature format for this call: adbe.pkcs7.sha1, adbe.pkcs7.detached or "
                 "ETSI.CAdES.detached (default: the setting SignatureFormat)"},
                {"tsa", "URL",
                 "the RFC 3161 timestamp server for this call, \"\" for none (default: the "
                 "setting TimestampUrl)"},
                {"pin-file", "FILE", "read a token's PIN from the first line of FILE"},
                {"pin-stdin", nullptr, "read a token's PIN from the first line of standard input"}},
    .minOperands = 1,
    .maxOperands = 1,
    .run = RunSign,
});

} // namespace
