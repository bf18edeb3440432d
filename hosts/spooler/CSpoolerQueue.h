// The stand-in spooler's lasting state: printers bound to ports and the job
// queue, kept on disk so that it survives the process and is shared by every
// process that submits or prints jobs.
//
// The printers are the machine's (vardeo::SpoolerStateDir(), "printers": one
// "name<TAB>port" line per printer, readable by every user, changed by
// administrators only). The queue is the submitting user's own
// (vardeo::SpoolerQueueDir(), private): "nextjob" (the next job id),
// "jobs/<id>.job" (the job's record), "jobs/<id>.spl" (its bytes) and
// "ports/<port>.lock"; there is no spooler daemon, so no user's jobs ever
// pass through another user's files. With VARDEO_HOME both are one
// directory. Every change is made under a lock file and replaces files
// atomically (written aside, renamed over), so readers never see a torn
// record and a killed writer leaves the old state. A job leaves the queue
// only when it is cancelled (JOB_CONTROL_CANCEL/DELETE), which removes its
// record and its bytes; a job that failed stays, marked with its error.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Queued: waiting for its port (its bytes may still be arriving); Printing:
// a driver is sending it through the port; Error: the port did not take it.
enum class JobStatus { Queued, Printing, Error };

struct SpoolJob {
    DWORD id = 0;
    std::string printer;
    std::string port;
    std::string document;
    JobStatus status = JobStatus::Queued;
    bool complete = false;  // all bytes are spooled
    DWORD error = 0;        // system error code of the failure, for Error
    std::uint64_t size = 0; // bytes spooled, once complete
    long submitter = 0;     // process that spools its bytes
    long owner = 0;         // process that prints it, for Printing
};

struct PrinterBinding {
    std::string printer;
    std::string port;
};

// Longest printer name (bytes) the spooler accepts; port names follow PortName.
constexpr std::size_t kMaxPrinterNameBytes = 255;

class CSpoolerQueue {
public:
    // Printers and queue both in `stateDir`; by default the printers in
    // vardeo::SpoolerStateDir() and the queue in vardeo::SpoolerQueueDir().
    explicit CSpoolerQueue(std::string stateDir = {});

    // Where the printers are kept, and where the queue is.
    const std::string& StateDir() const { return m_stateDir; }
    const std::string& QueueDir() const { return m_queueDir; }
    // Creates the printers' directory (readable by all); false (errno set)
    // when it cannot be made.
    bool PrepareShared() const;
    // Creates the queue's directories (private); false (errno set) when they
    // cannot be made.
    bool Prepare() const;

    static bool IsValidPrinterName(const std::string& name);

    // Binds `printer` to `port`; false when the printer exists already or a name is invalid.
    bool AddPrinter(const std::string& printer, const std::string& port);
    std::optional<PrinterBinding> FindPrinter(const std::string& printer) const;
    std::vector<PrinterBinding> Printers() const;

    // A new queued job of `printer`, its bytes still to come, with an empty
    // data file; its id, or 0.
    DWORD CreateJob(const std::string& printer, const std::string& document);
    std::string DataPath(DWORD id) const;
    // Marks all bytes as spooled, with their number.
    bool CompleteJob(DWORD id, std::uint64_t size);

    std::optional<SpoolJob> FindJob(DWORD id) const;
    std::vector<SpoolJob> Jobs() const;
    // Replaces the job's status (and error); false when the job is gone.
    bool SetStatus(DWORD id, JobStatus status, DWORD error = 0);
    // The lowest job of `port` that may be printed now (Queued, or Printing
    // left behind by a driver that ended), marked Printing by this process.
    // A job whose submitter ended before all its bytes arrived is marked
    // Error on the way and kept.
    std::optional<SpoolJob> TakeNextJob(const std::string& port);
    // Cancels the job of `printer` with `id`: removes record and bytes.
    // ERROR_SUCCESS, or ERROR_INVALID_PARAMETER when there is no such job.
    DWORD CancelJob(const std::string& printer, DWORD id);

    // The lock file a driver of `port` holds while it prints that port's jobs.
    std::string PortLockPath(const std::string& port) const;

    // True while process `pid` runs.
    static bool ProcessAlive(long pid);

private:
    std::string LockPath() const { return m_queueDir + "/lock"; }
    std::string PrintersLockPath() const { return m_stateDir + "/lock"; }
    std::string JobDir() const { return m_queueDir + "/jobs"; }
    std::string RecordPath(DWORD id) const;
    std::optional<SpoolJob> LoadJob(DWORD id) const;
    bool StoreJob(const SpoolJob& job) const;
    std::vector<PrinterBinding> LoadPrinters() const;

    std::string m_stateDir;
    std::string m_queueDir;
};

const char* JobStatusName(JobStatus status);
