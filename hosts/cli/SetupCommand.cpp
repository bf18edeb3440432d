// `vardeo setup`: makes the port "Vardeo1:" and the printer "Vardeo" bound to
// it, each only when missing.
#include "hosts/cli/CliCommand.h"
#include "hosts/spooler/CSpooler.h"

#include <cstdio>

namespace {
int RunSetup(const std::vector<std::string>& args) {
    if (!args.empty())
        return CliCommand::Find("setup")->Usage();
    CSpooler spooler;
    std::string error;
    std::string report;
    if (!spooler.Setup(error, report))
        return CliCommand::Fail("setup", error);
    std::fputs(report.empty() ? "port Vardeo1: and printer Vardeo are in place\n" : report.c_str(),
               stdout);
    return cli::kOk;
}
CliCommand s_setup("setup", "setup", "create the port Vardeo1: and the printer Vardeo if missing",
                   RunSetup);
} // namespace
