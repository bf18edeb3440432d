// `vardeo setup [--printer NAME] [--port NAME]`: makes the port (default
// "Vardeo1:") and the printer (default "Vardeo") bound to it, each only when
// missing.
#include "hosts/cli/CliCommand.h"
#include "hosts/spooler/CSpooler.h"

#include <cstdio>

namespace {
int RunSetup(const CliCommand& self, const CliArgs& args) {
    const std::string printer = args.Value("printer");
    const std::string port = args.Value("port");
    CSpooler spooler;
    std::string error;
    std::string report;
    if (!spooler.Setup(error, report, printer, port))
        return self.Fail("", error);
    if (report.empty())
        report = "port " + port + " and printer " + printer + " are in place\n";
    std::fputs(report.c_str(), stdout);
    return cli::kOk;
}

CliCommand s_setup({
    .name = "setup",
    .summary = "create a Vardeo port and a printer bound to it, only what is missing",
    .details = "Adding the port needs administer access to the spooler: root, a member of "
               "the group lpadmin, or the owner of a private VARDEO_HOME.",
    .options =
        {
            {"printer", "NAME", "the printer to create", kDefaultPrinterName},
            {"port", "NAME", "the port to create and bind it to", kDefaultPortName},
        },
    .run = RunSetup,
});
} // namespace
