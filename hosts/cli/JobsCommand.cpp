// `vardeo jobs`: the stand-in spooler's queue.
//
//   jobs [list]      every job in the queue, with why a failed one is kept
//   jobs retry ID    prints a failed job of yours again through its port
//   jobs cancel ID   removes a job of yours (root: anyone's) with its bytes
//
// A job belongs to the user who spooled it (the owner of its bytes); only
// that user may send it through a port again, since the port delivers it to
// whoever drives it, and only that user or root may throw it away.
#include "hosts/cli/CliCommand.h"
#include "hosts/cli/CliUsageError.h"
#include "hosts/spooler/CSpooler.h"
#include "hosts/spooler/CSpoolerPorts.h"
#include "platform/SystemErrorText.h"
#include "platform/WideString.h"

#include <cstdio>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr long kMaxJobId = 999999999;

// The user who spooled the job; -1 when its bytes are gone.
long JobUser(const CSpoolerQueue& queue, DWORD id) {
    struct stat st {};
    if (::stat(queue.DataPath(id).c_str(), &st) < 0)
        return -1;
    return static_cast<long>(st.st_uid);
}

std::string UserName(long uid) {
    if (uid < 0)
        return "?";
    if (const passwd* pw = ::getpwuid(static_cast<uid_t>(uid)))
        return pw->pw_name;
    return std::to_string(uid);
}

bool PortListed(const std::string& port) {
    std::u16string wide = Utf8ToWide(port);
    for (const SpoolerPort& listed : CSpoolerPorts::List())
        if (listed.name == wide)
            return true;
    return false;
}

DWORD JobId(const CliArgs& args) {
    std::int32_t id = 0;
    if (!CliArgs::ParseNumber(args.Operand(0), 1, kMaxJobId, id))
        throw CliUsageError(args.Operand(0), "is not a job id (see vardeo jobs)");
    return static_cast<DWORD>(id);
}

int List(const CliCommand&, const CliArgs&) {
    CSpooler spooler;
    std::vector<SpoolJob> jobs = spooler.Queue().Jobs();
    if (jobs.empty()) {
        std::printf("no jobs in the queue\n");
        return cli::kOk;
    }
    std::printf("%8s  %-8s  %-10s  %-14s  %-10s  %s\n", "ID", "STATUS", "USER", "PRINTER", "PORT",
                "DOCUMENT");
    for (const SpoolJob& job : jobs) {
        std::printf("%8u  %-8s  %-10s  %-14s  %-10s  %s\n", job.id, JobStatusName(job.status),
                    UserName(JobUser(spooler.Queue(), job.id)).c_str(), job.printer.c_str(),
                    job.port.c_str(), job.document.c_str());
        if (job.status != JobStatus::Error)
            continue;
        std::string why = !job.complete ? "its document never arrived whole"
                          : job.error   ? "not printed: " + SystemErrorText(job.error)
                                        : "the port took it but did not remove it";
        if (job.complete && !PortListed(job.port))
            why += "; its port is gone";
        std::fputs(("          " + CliCommand::Wrap(why, 10, 10)).c_str(), stdout);
    }
    return cli::kOk;
}

// The job `id` when this user may act on it; otherwise the failure is shown.
std::optional<SpoolJob> OwnJob(const CliCommand& self, CSpooler& spooler, DWORD id, bool rootMay) {
    std::optional<SpoolJob> job = spooler.Queue().FindJob(id);
    const std::string what = "job " + std::to_string(id);
    if (!job) {
        self.Fail(what, "not in the queue", "see vardeo jobs");
        return std::nullopt;
    }
    long uid = JobUser(spooler.Queue(), id);
    bool root = ::geteuid() == 0;
    if (uid != static_cast<long>(::geteuid()) && !(rootMay && root)) {
        self.Fail(what, "belongs to " + UserName(uid), rootMay ? "run as root" : "");
        return std::nullopt;
    }
    return job;
}

int Retry(const CliCommand& self, const CliArgs& args) {
    DWORD id = JobId(args);
    CSpooler spooler;
    std::optional<SpoolJob> job = OwnJob(self, spooler, id, false);
    if (!job)
        return cli::kFailed;
    const std::string what = "job " + std::to_string(id);
    if (job->status == JobStatus::Error && !PortListed(job->port))
        return self.Fail(what, "its port \"" + job->port + "\" no longer exists",
                         "add it again with vardeo port add, or cancel the job");
    std::string error;
    if (!spooler.RetryJob(id, error))
        return self.Fail(what, CliCommand::WithoutName(error, what));
    std::printf("job %u printed\n", id);
    return cli::kOk;
}

int Cancel(const CliCommand& self, const CliArgs& args) {
    DWORD id = JobId(args);
    CSpooler spooler;
    std::optional<SpoolJob> job = OwnJob(self, spooler, id, true);
    if (!job)
        return cli::kFailed;
    if (DWORD rc = spooler.Queue().CancelJob(job->printer, id))
        return self.Fail("job " + std::to_string(id), SystemErrorText(rc));
    std::printf("job %u cancelled\n", id);
    return cli::kOk;
}

CliCommand s_list({
    .name = "jobs list",
    .summary = "list the jobs in the spooler's queue and why a failed one is kept",
    .details = "A job that failed keeps its document in the queue until it is printed again "
               "(vardeo jobs retry) or cancelled (vardeo jobs cancel).",
    .run = List,
});

CliCommand s_retry({
    .name = "jobs retry",
    .operands = "ID",
    .summary = "print a failed job of yours again through its port",
    .minOperands = 1,
    .maxOperands = 1,
    .run = Retry,
});

CliCommand s_cancel({
    .name = "jobs cancel",
    .operands = "ID",
    .summary = "remove a job of yours and its document from the queue",
    .minOperands = 1,
    .maxOperands = 1,
    .run = Cancel,
});

} // namespace
