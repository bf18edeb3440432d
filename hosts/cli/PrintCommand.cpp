// `vardeo print [--color] [--dpi N] [--timeout S] [--printer NAME] FILE...`: prints each
// file to a Vardeo printer as an application would. The render host drives
// the printer plug-in, whose spool bytes (the PDF) are kept in a private file
// of the job directory's temporary space until the document is complete; the
// spooler then queues them and sends the job through the printer's port,
// which stores the job file and announces it to VardMonitor. Shows each job's
// id and ends when the spooler has finished the job.
#include "hosts/cli/CliCommand.h"
#include "hosts/cli/RenderArgs.h"
#include "hosts/render/CStopSignals.h"
#include "hosts/render/RenderDocument.h"
#include "hosts/spooler/CSpooler.h"
#include "platform/FdIo.h"
#include "platform/SystemInfo.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A private temporary file (0600) that is removed when the object goes.
class SpoolFile {
public:
    SpoolFile() {
        char dir[MAX_PATH];
        GetTempPathA(sizeof dir, dir);
        m_path = std::string(dir) + "vardeo-print-XXXXXX";
        m_fd.Reset(::mkstemp(m_path.data()));
        if (!m_fd.Valid())
            m_path.clear();
    }
    ~SpoolFile() {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;
    int Fd() const { return m_fd.Get(); }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    UniqueFd m_fd;
};

int PrintOne(const std::string& file, const RenderOptions& options, const std::string& printer) {
    SpoolFile spool;
    if (spool.Fd() < 0)
        return CliCommand::Fail("print",
                                std::string("cannot make a spool file: ") + std::strerror(errno));
    bool writeFailed = false;
    try {
        // While the document renders, a termination signal ends the job with
        // its Ghostscript and files (RunPrint then ends the process by it);
        // the spooler's part below runs as it always has.
        CStopSignals stop;
        RenderDocument(file, options, [&](const BYTE* data, DWORD size) -> DWORD {
            if (!vardeo::WriteAll(spool.Fd(), data, size)) {
                writeFailed = true;
                return 0;
            }
            return size;
        });
    } catch (const std::exception& e) {
        return CliCommand::Fail(
            "print",
            file + ": " +
                (writeFailed ? std::string("cannot write the spool file") : std::string(e.what())));
    }
    if (writeFailed)
        return CliCommand::Fail("print", file + ": cannot write the spool file");
    if (::lseek(spool.Fd(), 0, SEEK_SET) < 0)
        return CliCommand::Fail("print", file + ": " + std::strerror(errno));

    CSpooler spooler;
    DWORD id = 0;
    std::string error;
    auto slash = file.find_last_of('/');
    std::string document = slash == std::string::npos ? file : file.substr(slash + 1);
    bool printed =
        spooler.SpoolAndPrint(printer, document, spool.Fd(), id, error, [&](DWORD queued) {
            std::printf("%s: job %u on printer \"%s\"\n", file.c_str(), queued, printer.c_str());
            std::fflush(stdout);
        });
    if (!printed)
        return CliCommand::Fail("print", file + ": " + error);
    return cli::kOk;
}

int RunPrint(const std::vector<std::string>& args) {
    const CliCommand* self = CliCommand::Find("print");
    RenderOptions options = cli::DefaultRenderOptions();
    std::string printer = kDefaultPrinterName;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (cli::RenderArg taken = cli::TakeRenderArg("print", args, i, options);
            taken != cli::RenderArg::NotOne) {
            if (taken == cli::RenderArg::Refused)
                return cli::kFailed;
        } else if (a == "--printer" && i + 1 < args.size()) {
            printer = args[++i];
        } else if (a == "--") {
            files.insert(files.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            return self->Usage();
        } else {
            files.push_back(a);
        }
    }
    if (files.empty())
        return self->Usage();
    int result = cli::kOk;
    for (const std::string& file : files) {
        if (PrintOne(file, options, printer) != cli::kOk)
            result = cli::kFailed;
        CStopSignals::ReraiseCaught(); // once the job's files are gone
    }
    return result;
}

CliCommand s_print("print", "print [--color] [--dpi N] [--timeout S] [--printer NAME] FILE...",
                   "print documents to a Vardeo printer; shows each job's id", RunPrint);
} // namespace
