// `vardeo print [OPTIONS] FILE...`: prints each file to a Vardeo printer as
// an application would. Files the render host does not read itself are
// first converted to PostScript (DocumentConverter). The render host drives
// the printer plug-in, whose spool bytes (the PDF) are kept in a private file
// of the job directory's temporary space until the document is complete; the
// spooler then queues them and sends the job through the printer's port,
// which stores the job file and announces it to VardMonitor. Shows each job's
// id, ends when the spooler has finished the job and says where it went.
#include "hosts/cli/CliCommand.h"
#include "hosts/cli/CliTempFile.h"
#include "hosts/cli/CliUsageError.h"
#include "hosts/cli/DocumentConverter.h"
#include "hosts/cli/JobDelivery.h"
#include "hosts/cli/RenderArgs.h"
#include "hosts/render/CStopSignals.h"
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

// Pages done, on one line of the terminal that the next line overwrites;
// nothing when standard output is not a terminal.
class Progress {
public:
    explicit Progress(const std::string& file)
        : m_file(file), m_shown(::isatty(STDOUT_FILENO) == 1) {}
    ~Progress() { Clear(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Page(std::size_t pages) {
        if (!m_shown)
            return;
        std::printf("\r%s: %zu page%s rendered", m_file.c_str(), pages, pages == 1 ? "" : "s");
        std::fflush(stdout);
        m_dirty = true;
    }
    void Clear() {
        if (m_dirty)
            std::fputs("\r\033[K", stdout);
        m_dirty = false;
    }

private:
    std::string m_file;
    bool m_shown;
    bool m_dirty = false;
};

int PrintOne(const CliCommand& self, const std::string& file, RenderOptions options,
             const std::string& printer, const std::string& paper) {
    CliTempFile spool("vardeo-print");
    if (spool.Fd() < 0)
        return self.Fail(file, std::string("cannot make a spool file: ") + std::strerror(errno));
    bool writeFailed = false;
    int writeErrno = 0;
    Progress progress(file);
    options.onPage = [&](std::size_t pages) { progress.Page(pages); };
    try {
        // While the document renders, a termination signal ends the job with
        // its Ghostscript and files (RunPrint then ends the process by it);
        // the spooler's part below runs as it always has.
        CStopSignals stop;
        DocumentConverter document(file, paper);
        RenderDocument(document.Path(), options, [&](const BYTE* data, DWORD size) -> DWORD {
            if (!vardeo::WriteAll(spool.Fd(), data, size)) {
                writeFailed = true;
                writeErrno = errno;
                return 0;
            }
            return size;
        });
    } catch (const std::exception& e) {
        progress.Clear();
        if (writeFailed)
            return self.Fail(file, std::string("cannot write the spool file: ") +
                                       std::strerror(writeErrno));
        auto* own = dynamic_cast<const CException*>(&e);
        return self.Fail(file, CliCommand::WithoutName(own ? own->GetMessage() : e.what(), file));
    }
    progress.Clear();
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
    cli::ReportJobDelivery(self, file + ": job " + std::to_string(id), true);
    return cli::kOk;
}

std::vector<CliOption> PrintTable() {
    std::vector<CliOption> options = cli::RenderOptionTable();
    options.push_back({"printer", "NAME", "the Vardeo printer to print on", kDefaultPrinterName});
    options.push_back({"paper", "SIZE", "page size for images and text: a4 or letter", "a4"});
    return options;
}

int RunPrint(const CliCommand& self, const CliArgs& args) {
    RenderOptions options = cli::ReadRenderOptions(args);
    std::string printer = args.Value("printer");
    std::string paper = args.Value("paper");
    if (!DocumentConverter::IsPaper(paper))
        throw CliUsageError("--paper", "is a4 or letter, not \"" + paper + "\"");
    int result = cli::kOk;
    for (const std::string& file : args.Operands()) {
        if (PrintOne(self, file, options, printer, paper) != cli::kOk)
            result = cli::kFailed;
        CStopSignals::ReraiseCaught(); // once the job's files are gone
    }
    return result;
}

CliCommand s_print({
    .name = "print",
    .operands = "FILE...",
    .summary = "print documents to a Vardeo printer as an application would",
    .details = "Each FILE becomes one print job: the printer plug-in turns its pages into a "
               "PDF, the spooler sends it through the printer's port, and the tray program "
               "signs and delivers it. FILE may be PDF, PostScript, PNM, PNG, JPEG, TIFF or plain "
               "text (found from its contents); images are centred and made to fit the page, "
               "text is set in a monospaced font. Shows the pages rendered on a terminal and "
               "each job's id, and ends when the spooler has finished the job.",
    .options = PrintTable(),
    .minOperands = 1,
    .maxOperands = CliArgs::kAny,
    .run = RunPrint,
});
} // namespace
