// `vardeo sign --cert NAME FILE.pdf`: signs a PDF file in place, as the
// monitor program signs a job file: the certificate is the first one listed
// whose display name equals NAME byte for byte.
#include "hosts/cli/CliCommand.h"
#include "pdfsign/CSignPDF.h"
#include "platform/CException.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

int Usage() {
    return CliCommand::Find("sign")->Usage();
}

int RunSign(const std::vector<std::string>& args) {
    std::string name, file;
    bool haveName = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--cert" && i + 1 < args.size() && !haveName) {
            name = args[++i];
            haveName = true;
        } else if (file.empty() && !args[i].empty() && args[i].rfind("--", 0) != 0) {
            file = args[i];
        } else {
            return Usage();
        }
    }
    if (!haveName || name.empty() || file.empty())
        return Usage();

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
        return CliCommand::Fail("sign",
                                "no certificate with a usable key is named \"" + name + "\"");
    } catch (const CException& e) {
        return CliCommand::Fail(file, e.GetMessage());
    } catch (const std::exception& e) {
        return CliCommand::Fail(file, e.what());
    } catch (...) {
        return CliCommand::Fail(file, "signing failed");
    }
}

CliCommand s_sign("sign", "sign --cert NAME FILE.pdf",
                  "sign a PDF file in place with the certificate named NAME", RunSign);

} // namespace
