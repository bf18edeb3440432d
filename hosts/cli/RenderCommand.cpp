// `vardeo render [OPTIONS] INPUT OUTPUT|-`: prints a PDF, PostScript or PNM
// document through the render plug-in and writes what the plug-in sends to
// the spool stream (the PDF) to OUTPUT, or to standard output for "-".
// Bilevel at 300 dpi unless told otherwise.
//
// OUTPUT is replaced only by a whole document (see CRenderOutput). A reader
// that closes standard output early ends the run with a failure and nothing
// left behind; so do SIGINT, SIGTERM and SIGHUP, after which the process ends
// by that signal.
#include "hosts/cli/CRenderOutput.h"
#include "hosts/cli/CliCommand.h"
#include "hosts/cli/RenderArgs.h"
#include "hosts/render/CStopSignals.h"
#include "hosts/render/RenderDocument.h"
#include "platform/CException.h"

#include <csignal>

namespace {

std::vector<CliOption> RenderTable() {
    std::vector<CliOption> options = cli::RenderOptionTable();
    options.push_back(
        {"band-rows", "N",
         "rows per band handed to the plug-in, 1 to " + std::to_string(RenderOptions::kMaxBandRows),
         std::to_string(RenderOptions::kDefaultBandRows)});
    return options;
}

int Render(const CliCommand& self, const std::string& input, const std::string& output,
           const RenderOptions& options) {
    CRenderOutput out;
    if (!out.Open(output, input))
        return self.Fail(out.Name(), out.Error());
    try {
        RenderDocument(input, options, [&](const BYTE* data, DWORD size) -> DWORD {
            return out.Write(data, size);
        });
    } catch (const std::exception& e) {
        // A failed write is why the plug-in gave up: say that, not its echo.
        if (out.WriteFailed())
            return self.Fail(out.Name(), out.Error());
        auto* own = dynamic_cast<const CException*>(&e);
        return self.Fail(input, CliCommand::WithoutName(own ? own->GetMessage() : e.what(), input));
    }
    if (!out.Commit())
        return self.Fail(out.Name(), out.Error());
    return cli::kOk;
}

int RunRender(const CliCommand& self, const CliArgs& args) {
    RenderOptions options = cli::ReadRenderOptions(args);
    options.bandRows = args.Number("band-rows", 1, RenderOptions::kMaxBandRows);
    const std::string& input = args.Operand(0);
    const std::string& output = args.Operand(1);
    // A closed pipe is a failed write to be handled, not the end of the process.
    if (output == "-")
        std::signal(SIGPIPE, SIG_IGN);
    int result;
    {
        CStopSignals stop;
        result = Render(self, input, output, options);
    }
    CStopSignals::ReraiseCaught();
    return result;
}

CliCommand s_render({
    .name = "render",
    .operands = "INPUT OUTPUT|-",
    .summary = "run a document through the printer plug-in only and write the PDF it spools",
    .details = "INPUT is a PDF, PostScript or binary PNM file; OUTPUT \"-\" writes the PDF "
               "to standard output. OUTPUT is replaced only once the whole document is written "
               "(a failure leaves it as it was); the input file itself, a directory or a device "
               "is refused. Nothing is queued or signed.",
    .options = RenderTable(),
    .minOperands = 2,
    .maxOperands = 2,
    .run = RunRender,
});

} // namespace
