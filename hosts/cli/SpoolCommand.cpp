// `vardeo spool [--printer NAME] FILE`: submits the file's bytes as a print
// job, prints it through its printer's port, shows the job id, ends when the
// job has left the queue and says where it went.
#include "hosts/cli/CliCommand.h"
#include "hosts/cli/JobDelivery.h"
#include "hosts/spooler/CSpooler.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
int RunSpool(const std::vector<std::string>& args) {
    const CliCommand* self = CliCommand::Find("spool");
    std::string printer = kDefaultPrinterName;
    std::string file;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--printer" && i + 1 < args.size())
            printer = args[++i];
        else if (args[i].rfind("--", 0) == 0 || !file.empty())
            return self->Usage();
        else
            file = args[i];
    }
    if (file.empty())
        return self->Usage();
    int fd = file == "-" ? ::dup(STDIN_FILENO) : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return CliCommand::Fail("spool", file + ": " + std::strerror(errno));
    CSpooler spooler;
    DWORD id = 0;
    std::string error;
    auto slash = file.find_last_of('/');
    std::string document = slash == std::string::npos ? file : file.substr(slash + 1);
    bool printed = spooler.SpoolAndPrint(printer, document, fd, id, error, [](DWORD queued) {
        std::printf("%u\n", queued);
        std::fflush(stdout);
    });
    ::close(fd);
    if (!printed)
        return CliCommand::Fail("spool", error);
    // Standard output carries the job id alone, for scripts.
    cli::ReportJobDelivery("spool", "vardeo: spool: job " + std::to_string(id) + " ", stderr);
    return cli::kOk;
}
CliCommand s_spool("spool", "spool [--printer NAME] FILE|-",
                   "print FILE's bytes through a printer's port; shows the job id", RunSpool);
} // namespace
