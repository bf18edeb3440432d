/*
 * Keeps the printer list and every job as small line-based text files and reads them back within a
 * size cap, skipping or rejecting malformed lines and records. Every change to a job takes the
 * queue's lock file, reloads the record, changes it and writes it back whole through Replace; the
 * printer list has its own lock in the state directory. A job is made by CreateJob, given its size
 * once by CompleteJob, and claimed for printing by TakeNextJob, which re-reads each candidate
 * under the lock. CancelJob removes a job's files.
 */
#include "hosts/spooler/CSpoolerQueue.h"

#include "platform/CFileLock.h"

#include "platform/Environment.h"
#include "platform/FdIo.h"
#include "platform/PortName.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Job ids run from 1 to this value; CreateJob returns 0 for failure, so 0 is never an id.
constexpr DWORD kMaxJobId = 0x7FFFFFFF;
// Cap on every record, counter and printer file that is read.
constexpr std::size_t kMaxRecordBytes = 64 * 1024;

// Writes aside and renames over, so readers see the old or the new file.
bool Replace(const std::string& path, const std::string& text) {
    return vardeo::ReplaceFileAtomically(path, text.data(), text.size(), 0600);
}

// Records are one field per line with '=' or tab separators, so a newline or tab in a name would
// split the record.
bool HasControl(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// Document titles are not refused: control bytes become '?' and the text is cut to
// kMaxPrinterNameBytes, so a title always stays on its one line.
std::string Clean(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    if (text.size() > kMaxPrinterNameBytes)
        text.resize(kMaxPrinterNameBytes);
    return text;
}

// Any unknown status text reads back as Queued.
JobStatus StatusFromName(const std::string& name) {
    if (name == "printing")
        return JobStatus::Printing;
    if (name == "error")
        return JobStatus::Error;
    return JobStatus::Queued;
}

// Digits only and at most 20 of them, the length of 2^64-1; errno catches values beyond 64 bits.
// For example, "4294967296" with limit 0xFFFFFFFF parses but fails the limit.
bool ParseNumber(const std::string& text, unsigned long long limit, unsigned long long& out) {
    if (text.empty() || text.size() > 20 || !std::all_of(text.begin(), text.end(), ::isdigit))
        return false;
    errno = 0;
    out = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0 && out <= limit;
}

} // namespace

const char* JobStatusName(JobStatus status) {
    switch (status) {
    case JobStatus::Queued:
        return "queued";
    case JobStatus::Printing:
        return "printing";
    case JobStatus::Error:
        return "error";
    }
    // Reached only for a value outside the enum.
    return "queued";
}

bool CSpoolerQueue::ProcessAlive(long pid) {
    // Signal 0 only probes; EPERM means the process exists under another user. Pids of 0 or below
    // are refused because kill would address process groups.
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// With an explicit `stateDir`, printers and queue share that one directory.
CSpoolerQueue::CSpoolerQueue(std::string stateDir)
    : m_stateDir(stateDir.empty() ? vardeo::SpoolerStateDir() : stateDir),
      m_queueDir(stateDir.empty() ? vardeo::SpoolerQueueDir() : stateDir) {}

bool CSpoolerQueue::PrepareShared() const {
    // Every user who prints reads the printers: others must pass.
    return vardeo::MakeDirectories(m_stateDir, 0755);
}

bool CSpoolerQueue::Prepare() const {
    return vardeo::MakeDirectories(m_queueDir, 0700) && vardeo::MakeDirectories(JobDir(), 0700) &&
           vardeo::MakeDirectories(m_queueDir + "/ports", 0700);
}

// Backslash and comma are refused anywhere in a name, so no printer name can take the
// leading-comma form that CXcvChannel::IsXcvName recognises.
bool CSpoolerQueue::IsValidPrinterName(const std::string& name) {
    return !name.empty() && name.size() <= kMaxPrinterNameBytes && !HasControl(name) &&
           name.find_first_of("\\,") == std::string::npos;
}

std::vector<PrinterBinding> CSpoolerQueue::LoadPrinters() const {
    std::vector<PrinterBinding> printers;
    std::string text;
    if (!vardeo::ReadSmallFile(m_stateDir + "/printers", kMaxRecordBytes, text))
        return printers;
    std::istringstream lines(text);
    std::string line;
    // Lines without a tab, or with an invalid printer or port, are dropped silently.
    while (std::getline(lines, line)) {
        auto tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        PrinterBinding b{line.substr(0, tab), line.substr(tab + 1)};
        if (IsValidPrinterName(b.printer) && PortName::IsValid(b.port))
            printers.push_back(std::move(b));
    }
    return printers;
}

bool CSpoolerQueue::AddPrinter(const std::string& printer, const std::string& port) {
    if (!IsValidPrinterName(printer) || !PortName::IsValid(port) || !PrepareShared())
        return false;
    // The lock is held across read, duplicate check and rewrite, so two processes adding printers
    // cannot lose each other's line.
    CFileLock lock(PrintersLockPath());
    if (!lock.Held())
        return false;
    std::vector<PrinterBinding> printers = LoadPrinters();
    for (const PrinterBinding& b : printers)
        if (b.printer == printer)
            return false;
    printers.push_back({printer, port});
    std::string text;
    for (const PrinterBinding& b : printers)
        text += b.printer + "\t" + b.port + "\n";
    // 0644 lets every user read the printers.
    return vardeo::ReplaceFileAtomically(m_stateDir + "/printers", text.data(), text.size(), 0644);
}

std::optional<PrinterBinding> CSpoolerQueue::FindPrinter(const std::string& printer) const {
    for (PrinterBinding& b : LoadPrinters())
        if (b.printer == printer)
            return b;
    return std::nullopt;
}

std::vector<PrinterBinding> CSpoolerQueue::Printers() const {
    return LoadPrinters();
}

std::string CSpoolerQueue::RecordPath(DWORD id) const {
    return JobDir() + "/" + std::to_string(id) + ".job";
}

std::string CSpoolerQueue::DataPath(DWORD id) const {
    return JobDir() + "/" + std::to_string(id) + ".spl";
}

std::string CSpoolerQueue::PortLockPath(const std::string& port) const {
    return m_queueDir + "/ports/" + port + ".lock";
}

// Lines without '=', unknown keys and numbers that fail to parse are skipped, leaving the
// defaults; a repeated key overrides the earlier one.
std::optional<SpoolJob> CSpoolerQueue::LoadJob(DWORD id) const {
    std::string text;
    if (!vardeo::ReadSmallFile(RecordPath(id), kMaxRecordBytes, text))
        return std::nullopt;
    SpoolJob job;
    job.id = id;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        unsigned long long number = 0;
        if (key == "printer")
            job.printer = value;
        else if (key == "port")
            job.port = value;
        else if (key == "document")
            job.document = value;
        else if (key == "status")
            job.status = StatusFromName(value);
        else if (key == "error" && ParseNumber(value, 0xFFFFFFFFull, number))
            job.error = static_cast<DWORD>(number);
        else if (key == "size" && ParseNumber(value, ~0ull, number))
            job.size = number;
        else if (key == "owner" && ParseNumber(value, 0x7FFFFFFF, number))
            job.owner = static_cast<long>(number);
        else if (key == "submitter" && ParseNumber(value, 0x7FFFFFFF, number))
            job.submitter = static_cast<long>(number);
        else if (key == "complete")
            job.complete = value == "1";
    }
    // A record without a valid printer and port counts as no job.
    if (!IsValidPrinterName(job.printer) || !PortName::IsValid(job.port))
        return std::nullopt;
    return job;
}

bool CSpoolerQueue::StoreJob(const SpoolJob& job) const {
    // Only the document is cleaned; printer and port come from records already checked by
    // IsValidPrinterName and PortName::IsValid.
    std::string text =
        "printer=" + job.printer + "\nport=" + job.port + "\ndocument=" + Clean(job.document) +
        "\nstatus=" + JobStatusName(job.status) + "\ncomplete=" + (job.complete ? "1" : "0") +
        "\nerror=" + std::to_string(job.error) + "\nsize=" + std::to_string(job.size) +
        "\nsubmitter=" + std::to_string(job.submitter) + "\nowner=" + std::to_string(job.owner) +
        "\n";
    return Replace(RecordPath(job.id), text);
}

DWORD CSpoolerQueue::CreateJob(const std::string& printer, const std::string& document) {
    if (!Prepare())
        return 0;
    // The queue lock serialises id allocation and record creation among all of this user's
    // processes.
    CFileLock lock(LockPath());
    if (!lock.Held())
        return 0;
    std::optional<PrinterBinding> binding = FindPrinter(printer);
    if (!binding)
        return 0;
    std::string text;
    unsigned long long next = 1;
    if (vardeo::ReadSmallFile(m_queueDir + "/nextjob", kMaxRecordBytes, text)) {
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        // A missing, malformed or zero counter restarts at 1.
        if (!ParseNumber(text, kMaxJobId, next) || next == 0)
            next = 1;
    }
    // Skip ids still in use (a wrapped counter, or a counter file that was lost).
    DWORD id = static_cast<DWORD>(next);
    // Skips ids whose record exists, e.g. counter 5 with 5.job present gives 6; past kMaxJobId it
    // wraps to 1, trying at most 1000 ids.
    for (int tries = 0; tries < 1000 && ::access(RecordPath(id).c_str(), F_OK) == 0; ++tries)
        id = id >= kMaxJobId ? 1 : id + 1;
    // The counter is stored as the id after the one taken: id 7 writes "8", kMaxJobId writes "1".
    if (!Replace(m_queueDir + "/nextjob", std::to_string(id >= kMaxJobId ? 1 : id + 1) + "\n"))
        return 0;
    // Creates or truncates the data file empty; O_NOFOLLOW refuses a symbolic link at that path.
    int fd =
        ::open(DataPath(id).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return 0;
    ::close(fd);
    SpoolJob job;
    job.id = id;
    job.printer = printer;
    job.port = binding->port;
    job.document = document;
    job.status = JobStatus::Queued;
    job.submitter = static_cast<long>(::getpid());
    // When the record cannot be written, the empty data file is removed, so no bytes file is left
    // without a record.
    if (!StoreJob(job)) {
        ::unlink(DataPath(id).c_str());
        return 0;
    }
    return id;
}

bool CSpoolerQueue::CompleteJob(DWORD id, std::uint64_t size) {
    CFileLock lock(LockPath());
    // Refusing a job that is already complete means its size is set only once.
    std::optional<SpoolJob> job = lock.Held() ? LoadJob(id) : std::nullopt;
    if (!job || job->complete)
        return false;
    job->complete = true;
    job->size = size;
    return StoreJob(*job);
}

std::optional<SpoolJob> CSpoolerQueue::FindJob(DWORD id) const {
    CFileLock lock(LockPath());
    if (!lock.Held())
        return std::nullopt;
    return LoadJob(id);
}

std::vector<SpoolJob> CSpoolerQueue::Jobs() const {
    std::vector<SpoolJob> jobs;
    CFileLock lock(LockPath());
    if (!lock.Held())
        return jobs;
    DIR* dir = ::opendir(JobDir().c_str());
    if (!dir)
        return jobs;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        // Requires at least one character before ".job"; the stem must then be an id from 1 to
        // kMaxJobId.
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".job") != 0)
            continue;
        unsigned long long id = 0;
        if (!ParseNumber(name.substr(0, name.size() - 4), kMaxJobId, id) || id == 0)
            continue;
        if (std::optional<SpoolJob> job = LoadJob(static_cast<DWORD>(id)))
            jobs.push_back(std::move(*job));
    }
    ::closedir(dir);
    // readdir order is unspecified, so jobs are sorted by id to make "lowest job" mean the oldest
    // id.
    std::sort(jobs.begin(), jobs.end(),
              [](const SpoolJob& a, const SpoolJob& b) { return a.id < b.id; });
    return jobs;
}

bool CSpoolerQueue::SetStatus(DWORD id, JobStatus status, DWORD error) {
    CFileLock lock(LockPath());
    std::optional<SpoolJob> job = lock.Held() ? LoadJob(id) : std::nullopt;
    if (!job)
        return false;
    job->status = status;
    job->error = error;
    // The owner is this process only while Printing and is cleared for any other status.
    job->owner = status == JobStatus::Printing ? static_cast<long>(::getpid()) : 0;
    return StoreJob(*job);
}

std::optional<SpoolJob> CSpoolerQueue::TakeNextJob(const std::string& port) {
    // Jobs() takes and drops the lock, so each candidate is reloaded under a fresh lock and its
    // status compared, since another process may have claimed it in between.
    for (const SpoolJob& job : Jobs()) {
        if (job.port != port)
            continue;
        // A Printing job whose owner no longer runs is claimed again.
        bool abandoned = job.status == JobStatus::Printing && !ProcessAlive(job.owner);
        if (job.status != JobStatus::Queued && !abandoned)
            continue;
        CFileLock lock(LockPath());
        std::optional<SpoolJob> current = lock.Held() ? LoadJob(job.id) : std::nullopt;
        if (!current || current->status != job.status)
            continue; // changed meanwhile
        // A job still spooling whose submitter has ended can never finish: it is marked Error with
        // ERROR_HANDLE_EOF, kept, and the scan moves on.
        if (!current->complete && !ProcessAlive(current->submitter)) {
            current->status = JobStatus::Error;
            current->error = ERROR_HANDLE_EOF;
            current->owner = 0;
            StoreJob(*current);
            continue;
        }
        current->status = JobStatus::Printing;
        current->owner = static_cast<long>(::getpid());
        // When the claim cannot be stored, the next candidate is tried.
        if (StoreJob(*current))
            return current;
    }
    return std::nullopt;
}

DWORD CSpoolerQueue::CancelJob(const std::string& printer, DWORD id) {
    CFileLock lock(LockPath());
    if (!lock.Held())
        return ERROR_ACCESS_DENIED;
    // The job must belong to `printer`; a wrong printer answers like a missing job.
    std::optional<SpoolJob> job = LoadJob(id);
    if (!job || job->printer != printer)
        return ERROR_INVALID_PARAMETER;
    ::unlink(DataPath(id).c_str());
    ::unlink(RecordPath(id).c_str());
    return ERROR_SUCCESS;
}
