// `vardeo print [OPTIONS] FILE...`: prints each
// file to a Vardeo printer as an application would. The render host drives
// the printer plug-in, whose spool bytes (the PDF) are kept in a private file
// of the job directory's temporary space until the document is complete; the
// spooler then queues them and sends the job through the printer's port,
// which stores the job file and announces it to VardMonitor. Shows each job's
// id and ends when the spooler has finished the job.
#include "hosts/cli/CliCommand.h"
#include "hosts/cli/RenderArgs.h"
#include "hosts/render/RenderDocument.h"
#include "hosts/spooler/CSpooler.h"
#include "platform/CException.h"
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

int PrintOne(const CliCommand& self, const std::string& file, const RenderOptions& options,
             const std::string& printer) {
    SpoolFile spool;
    if (spool.Fd() < 0)
        return self.Fail(file, std::string("cannot make a spool file: ") + std::strerror(errno));
    bool writeFailed = false;
    int writeErrno = 0;
    try {
        RenderDocument(file, options, [&](const BYTE* data, DWORD size) -> DWORD {
            if (!vardeo::WriteAll(spool.Fd(), data, size)) {
                writeFailed = true;
                writeErrno = errno;
                return 0;
            }
            return size;
        });
    } catch (const std::exception& e) {
        if (writeFailed)
            return self.Fail(file, std::string("cannot write the spool file: ") +
                                       std::strerror(writeErrno));
        auto* own = dynamic_cast<const CException*>(&e);
        return self.Fail(file, CliCommand::WithoutName(own ? own->GetMessage() : e.what(), file));
    }
    if (writeFailed)
        return self.Fail(file,
                         std::string("cannot write the spool file: ") + std::strerror(writeErrno));
    if (::lseek(spool.Fd(), 0, SEEK_SET) < 0)
        return self.Fail(file, std::strerror(errno));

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
        return self.Fail(file, error);
    return cli::kOk;
}

std::vector<CliOption> PrintTable() {
    std::vector<CliOption> options = cli::RenderOptionTable();
    options.push_back({"printer", "NAME", "the Vardeo printer to print on", kDefaultPrinterName});
    return options;
}

int RunPrint(const CliCommand& self, const CliArgs& args) {
    RenderOptions options = cli::ReadRenderOptions(args);
    std::string printer = args.Value("printer");
    int result = cli::kOk;
    for (const std::string& file : args.Operands())
        if (PrintOne(self, file, options, printer) != cli::kOk)
            result = cli::kFailed;
    return result;
}

CliCommand s_print({
    .name = "print",
    .operands = "FILE...",
    .summary = "print documents to a Vardeo printer as an application would",
    .details = "Each FILE (PDF, PostScript or binary PNM) becomes one print job: the printer "
               "plug-in turns its pages into a PDF, the spooler sends it through the printer's "
               "port, and the tray program signs and delivers it. Shows each job's id and ends "
               "when the spooler has finished the job.",
    .options = PrintTable(),
    .minOperands = 1,
    .maxOperands = CliArgs::kAny,
    .run = RunPrint,
});
} // namespace
