// `vardeo sign --cert NAME FILE.pdf`: signs a PDF file in place, as the
// monitor program signs a job file: the certificate is the first one listed
// whose display name equals NAME byte for byte.
#include "hosts/cli/CliCommand.h"
#include "hosts/cli/CliUsageError.h"
#include "pdfsign/CSignPDF.h"
#include "platform/CException.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

int RunSign(const CliCommand& self, const CliArgs& args) {
    if (!args.Has("cert") || args.Value("cert").empty())
        throw CliUsageError("--cert", "names the certificate to sign with and is required");
    const std::string name = args.Value("cert");
    const std::string& file = args.Operand(0);
    try {
        CSignPDF signer;
        std::vector<std::string> names;
        signer.EnumCertificates(names);
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) {
                signer.SignFile(static_cast<int>(i), file.c_str());
                std::printf("signed %s\n", file.c_str());
                return cli::kOk;
            }
        }
        return self.Fail("", "no certificate with a usable key is named \"" + name + "\"",
                         "see vardeo cert list");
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
               "left as it was.",
    .options = {{"cert", "NAME", "the certificate to sign with (required)"}},
    .minOperands = 1,
    .maxOperands = 1,
    .run = RunSign,
});

} // namespace
