// `vardeo render [--color] [--dpi N] [--band-rows N] INPUT OUTPUT`: prints a
// PDF, PostScript or PNM document through the render plug-in and writes what
// the plug-in sends to the spool stream (the PDF) to OUTPUT, or to standard
// output for "-". Bilevel at 300 dpi unless told otherwise.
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

int RunRender(const std::vector<std::string>& args) {
    const CliCommand* self = CliCommand::Find("render");
    RenderOptions options;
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
    const std::string& input = files[0];
    const std::string& output = files[1];

    const bool toStdout = output == "-";
    int fd = toStdout ? STDOUT_FILENO
                      : ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return CliCommand::Fail("render", output + ": " + std::strerror(errno));
    bool writeFailed = false;
    try {
        RenderDocument(input, options, [&](const BYTE* data, DWORD size) -> DWORD {
            if (!vardeo::WriteAll(fd, data, size)) {
                writeFailed = true;
                return 0;
            }
            return size;
        });
    } catch (const std::exception& e) {
        if (!toStdout) {
            ::close(fd);
            ::unlink(output.c_str());
        }
        auto* own = dynamic_cast<const CException*>(&e);
        return CliCommand::Fail("render", writeFailed ? output + ": cannot write"
                                          : own       ? own->GetMessage()
                                                      : std::string(e.what()));
    }
    if (!toStdout && ::close(fd) < 0) {
        ::unlink(output.c_str());
        return CliCommand::Fail("render", output + ": " + std::strerror(errno));
    }
    return cli::kOk;
}

CliCommand
    s_render("render", "render [--color] [--dpi N] [--band-rows N] INPUT OUTPUT|-",
             "print a PDF, PostScript or PNM document through the printer plug-in into a PDF",
             RunRender);
} // namespace
