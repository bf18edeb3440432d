// `vardeo spool [--printer NAME] FILE|-`: submits the file's bytes as a print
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
int RunSpool(const CliCommand& self, const CliArgs& args) {
    const std::string printer = args.Value("printer");
    const std::string& file = args.Operand(0);
    int fd = file == "-" ? ::dup(STDIN_FILENO) : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return self.Fail(file, std::string("cannot be read: ") + std::strerror(errno));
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
        return self.Fail(file, error);
    // Standard output carries the job id alone, for scripts.
    cli::ReportJobDelivery(self, "job " + std::to_string(id), false);
    return cli::kOk;
}

CliCommand s_spool({
    .name = "spool",
    .operands = "FILE|-",
    .summary = "send a file's bytes through a printer's port as a job; shows the job id",
    .details = "The bytes go to the port as they are (\"-\" reads them from standard input), "
               "without the printer plug-in: FILE should be a PDF already.",
    .options = {{"printer", "NAME", "the printer whose port takes the job", kDefaultPrinterName}},
    .minOperands = 1,
    .maxOperands = 1,
    .run = RunSpool,
});
} // namespace
