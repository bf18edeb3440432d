// `vardeo setup [--printer NAME] [--port NAME]`: makes the port (default
// "Vardeo1:") and the printer (default "Vardeo") bound to it, each only when
// missing.
#include "hosts/cli/CliCommand.h"
#include "hosts/spooler/CSpooler.h"

#include <cstdio>

namespace {
int RunSetup(const std::vector<std::string>& args) {
    const CliCommand* self = CliCommand::Find("setup");
    std::string printer = kDefaultPrinterName;
    std::string port = kDefaultPortName;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--printer" && i + 1 < args.size())
            printer = args[++i];
        else if (args[i] == "--port" && i + 1 < args.size())
            port = args[++i];
        else
            return self->Usage();
    }
    CSpooler spooler;
    std::string error;
    std::string report;
    if (!spooler.Setup(error, report, printer, port))
        return CliCommand::Fail("setup", error);
    if (report.empty())
        report = "port " + port + " and printer " + printer + " are in place\n";
    std::fputs(report.c_str(), stdout);
    return cli::kOk;
}
CliCommand s_setup("setup", "setup [--printer NAME] [--port NAME]",
                   "create the port Vardeo1: and the printer Vardeo on it if missing", RunSetup);
} // namespace
