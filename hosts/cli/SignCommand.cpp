// `vardeo sign --cert NAME FILE.pdf [--pin-file F | --pin-stdin]`: signs a
// PDF file in place, as the monitor program signs a job file: the certificate
// is the first one listed whose display name equals NAME byte for byte, or
// the one whose "sha256:" fingerprint or pkcs11: URI NAME gives. A key
// on a token (or a key file kept with a passphrase) asks for its PIN on the
// terminal, or takes it from the first line of F or of standard input; never
// from the command line.
#include "hosts/cli/CliCommand.h"
#include "hosts/cli/CliPinReader.h"
#include "monitor/CMonitorSettings.h"
#include "pdfsign/CPDFException.h"
#include "pdfsign/CSignPDF.h"
#include "platform/CException.h"
#include "platform/crypto/CCertificateSources.h"
#include "platform/crypto/CertificateSelection.h"
#include "platform/crypto/CryptoErrorText.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

int Usage() {
    return CliCommand::Find("sign")->Usage();
}

int RunSign(const std::vector<std::string>& args) {
    std::string name, file, pinFile;
    bool haveName = false, pinStdin = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--cert" && i + 1 < args.size() && !haveName) {
            name = args[++i];
            haveName = true;
        } else if (args[i] == "--pin-file" && i + 1 < args.size() && pinFile.empty()) {
            pinFile = args[++i];
        } else if (args[i] == "--pin-stdin") {
            pinStdin = true;
        } else if (file.empty() && !args[i].empty() && args[i].rfind("--", 0) != 0) {
            file = args[i];
        } else {
            return Usage();
        }
    }
    if (!haveName || name.empty() || file.empty() || (pinStdin && !pinFile.empty()))
        return Usage();

    CliPinReader pins(pinStdin          ? CliPinReader::From::Stdin
                      : pinFile.empty() ? CliPinReader::From::Terminal
                                        : CliPinReader::From::File,
                      pinFile);
    pins.Install();
    const CMonitorSettings settings = CMonitorSettings::Load();
    CCertificateSources::Configure(settings.m_strNssDatabase, settings.m_strPkcs11Modules);
    try {
        CSignPDF signer;
        std::vector<std::string> names;
        signer.EnumCertificates(names);
        const int index = vardeo::crypto::SelectCertificate(
            names, [&signer](std::size_t i) -> const CERT_ID& { return signer.CertId(i); }, name);
        if (index >= 0) {
            signer.SignFile(index, file.c_str());
            std::printf("signed %s\n", file.c_str());
            return cli::kOk;
        }
        return CliCommand::Fail("sign",
                                "no certificate with a usable key is named \"" + name + "\"");
    } catch (const CPDFException& e) {
        return CliCommand::Fail(file, e.m_dwError ? vardeo::crypto::CryptoErrorText(e.m_dwError)
                                                  : e.GetMessage());
    } catch (const CException& e) {
        return CliCommand::Fail(file, e.GetMessage());
    } catch (const std::exception& e) {
        return CliCommand::Fail(file, e.what());
    } catch (...) {
        return CliCommand::Fail(file, "signing failed");
    }
}

CliCommand s_sign("sign", "sign --cert NAME FILE.pdf [--pin-file F | --pin-stdin]",
                  "sign a PDF file in place with the certificate named NAME", RunSign);

} // namespace
