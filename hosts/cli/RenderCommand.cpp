// `vardeo render [OPTIONS] INPUT OUTPUT|-`: prints a PDF, PostScript or PNM
// document through the render plug-in and writes what the plug-in sends to
// the spool stream (the PDF) to OUTPUT, or to standard output for "-".
// Bilevel at 300 dpi unless told otherwise.
#include "hosts/cli/CliCommand.h"
#include "hosts/cli/RenderArgs.h"
#include "hosts/render/RenderDocument.h"
#include "platform/CException.h"
#include "platform/FdIo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::vector<CliOption> RenderTable() {
    std::vector<CliOption> options = cli::RenderOptionTable();
    options.push_back(
        {"band-rows", "N",
         "rows per band handed to the plug-in, 1 to " + std::to_string(RenderOptions::kMaxBandRows),
         std::to_string(RenderOptions::kDefaultBandRows)});
    return options;
}

int RunRender(const CliCommand& self, const CliArgs& args) {
    RenderOptions options = cli::ReadRenderOptions(args);
    options.bandRows = args.Number("band-rows", 1, RenderOptions::kMaxBandRows);
    const std::string& input = args.Operand(0);
    const std::string& output = args.Operand(1);

    const bool toStdout = output == "-";
    int fd = toStdout ? STDOUT_FILENO
                      : ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return self.Fail(output, std::string("cannot be written: ") + std::strerror(errno));
    bool writeFailed = false;
    int writeErrno = 0;
    try {
        RenderDocument(input, options, [&](const BYTE* data, DWORD size) -> DWORD {
            if (!vardeo::WriteAll(fd, data, size)) {
                writeFailed = true;
                writeErrno = errno;
                return 0;
            }
            return size;
        });
    } catch (const std::exception& e) {
        if (!toStdout) {
            ::close(fd);
            ::unlink(output.c_str());
        }
        if (writeFailed)
            return self.Fail(output,
                             std::string("cannot be written: ") + std::strerror(writeErrno));
        auto* own = dynamic_cast<const CException*>(&e);
        return self.Fail(input, CliCommand::WithoutName(own ? own->GetMessage() : e.what(), input));
    }
    if (!toStdout && ::close(fd) < 0) {
        int err = errno;
        ::unlink(output.c_str());
        return self.Fail(output, std::string("cannot be written: ") + std::strerror(err));
    }
    return cli::kOk;
}

CliCommand s_render({
    .name = "render",
    .operands = "INPUT OUTPUT|-",
    .summary = "run a document through the printer plug-in only and write the PDF it spools",
    .details = "INPUT is a PDF, PostScript or binary PNM file; OUTPUT \"-\" writes the PDF "
               "to standard output. Nothing is queued or signed.",
    .options = RenderTable(),
    .minOperands = 2,
    .maxOperands = 2,
    .run = RunRender,
});

} // namespace
