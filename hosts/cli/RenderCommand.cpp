// `vardeo render [--color] [--dpi N] [--band-rows N] [--timeout S] INPUT OUTPUT`:
// prints a PDF, PostScript or PNM document through the render plug-in and
// writes what the plug-in sends to the spool stream (the PDF) to OUTPUT, or
// to standard output for "-". Bilevel at 300 dpi unless told otherwise.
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

int Render(const std::string& input, const std::string& output, const RenderOptions& options) {
    CRenderOutput out;
    if (!out.Open(output, input))
        return CliCommand::Fail("render", out.Error());
    try {
        RenderDocument(input, options, [&](const BYTE* data, DWORD size) -> DWORD {
            return out.Write(data, size);
        });
    } catch (const std::exception& e) {
        // A failed write is why the plug-in gave up: say that, not its echo.
        return CliCommand::Fail("render", out.WriteFailed() ? out.Error() : e.what());
    }
    if (!out.Commit())
        return CliCommand::Fail("render", out.Error());
    return cli::kOk;
}

int RunRender(const std::vector<std::string>& args) {
    const CliCommand* self = CliCommand::Find("render");
    RenderOptions options = cli::DefaultRenderOptions();
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (cli::RenderArg taken = cli::TakeRenderArg("render", args, i, options);
            taken != cli::RenderArg::NotOne) {
            if (taken == cli::RenderArg::Refused)
                return cli::kFailed;
        } else if (a == "--band-rows" && i + 1 < args.size()) {
            if (!CliCommand::ParseNumber(args[++i], 1, RenderOptions::kMaxBandRows,
                                         options.bandRows))
                return CliCommand::Fail("render", "--band-rows wants a number from 1 to " +
                                                      std::to_string(RenderOptions::kMaxBandRows));
        } else if (a == "--") {
            files.insert(files.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            return self->Usage();
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2)
        return self->Usage();
    // A closed pipe is a failed write to be handled, not the end of the process.
    if (files[1] == "-")
        std::signal(SIGPIPE, SIG_IGN);
    int result;
    {
        CStopSignals stop;
        result = Render(files[0], files[1], options);
    }
    CStopSignals::ReraiseCaught();
    return result;
}

CliCommand
    s_render("render", "render [--color] [--dpi N] [--band-rows N] [--timeout S] INPUT OUTPUT|-",
             "print a PDF, PostScript or PNM document through the printer plug-in into a PDF",
             RunRender);
} // namespace
