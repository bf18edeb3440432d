/*
 * Runs the spooler side of a job. Setup registers a port through the monitor's Xcv channel and
 * binds a printer to it in the queue. SpoolAndPrint creates a job, then copies the document into
 * the queue's data file on one thread while PrintPort drains the port's queue through the monitor
 * on the calling thread. RetryJob requeues a failed job. The two sides share only the queue on
 * disk: the printing side polls the job record to learn whether more bytes are coming, and a job
 * the port does not remove stays queued with an error status, which LeftQueue turns into a
 * message.
 */
#include "hosts/spooler/CSpooler.h"

#include "hosts/spooler/CAdminAccess.h"
#include "hosts/spooler/CSpoolerPorts.h"
#include "hosts/spooler/CXcvChannel.h"
#include "platform/CFileLock.h"

#include "platform/FdIo.h"
#include "platform/LastError.h"
#include "platform/PortName.h"
#include "platform/SystemErrorText.h"
#include "platform/UniqueFd.h"
#include "platform/WideString.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Closes a port handle on every path.
class OpenedPort {
public:
    OpenedPort(const MONITOR2& table, HANDLE hPort) : m_table(table), m_hPort(hPort) {}
    ~OpenedPort() { m_table.pfnClosePort(m_hPort); }
    OpenedPort(const OpenedPort&) = delete;
    OpenedPort& operator=(const OpenedPort&) = delete;

private:
    const MONITOR2& m_table;
    HANDLE m_hPort;
};

} // namespace

CSpooler::CSpooler(std::string stateDir) : m_queue(std::move(stateDir)) {}

bool CSpooler::Setup(std::string& error, std::string& report, const std::string& printer,
                     const std::string& port) {
    if (const char* fault = PortName::Fault(port)) {
        error = "invalid port name \"" + port + "\": " + fault;
        return false;
    }
    if (!CSpoolerQueue::IsValidPrinterName(printer)) {
        error = "invalid printer name \"" + printer + "\"";
        return false;
    }
    if (!m_queue.PrepareShared()) {
        error = "cannot create " + m_queue.StateDir() + ": " + std::strerror(errno);
        return false;
    }
    if (!AddPort(port, error, report))
        return false;
    // An existing printer is kept as it is, even when it is bound to another port; that is only
    // reported.
    if (std::optional<PrinterBinding> existing = m_queue.FindPrinter(printer)) {
        if (existing->port != port)
            report += "printer " + printer + " exists, bound to " + existing->port + "\n";
        return true;
    }
    // A failed AddPrinter still counts as success when the printer can be found afterwards.
    if (!m_queue.AddPrinter(printer, port) && !m_queue.FindPrinter(printer)) {
        error = "cannot store printer " + printer + " in " + m_queue.StateDir();
        return false;
    }
    report += "printer " + printer + " on " + port + " created\n";
    return true;
}

bool CSpooler::AddPort(const std::string& port, std::string& error, std::string& report) {
    std::u16string wide = Utf8ToWide(port);
    // A listed port is reused when this monitor owns it and refused when another monitor does;
    // only an unlisted port is added.
    for (const SpoolerPort& listed : CSpoolerPorts::List()) {
        if (listed.name != wide)
            continue;
        if (listed.monitor == Utf8ToWide(kPortMonitorName))
            return true;
        error = "port " + port + " belongs to " + WideToUtf8(listed.monitor);
        return false;
    }
    CXcvChannel channel;
    DWORD rc =
        channel.Open(std::string(",XcvMonitor ") + kPortMonitorName, SERVER_ACCESS_ADMINISTER);
    // The AddPort payload is the port name in UTF-16 with its NUL, so "LPT9" sends 10 bytes.
    if (rc == ERROR_SUCCESS)
        rc = channel.Data(u"AddPort", reinterpret_cast<const BYTE*>(wide.c_str()),
                          static_cast<DWORD>((wide.size() + 1) * sizeof(WCHAR)), nullptr, 0,
                          nullptr);
    if (rc != ERROR_SUCCESS) {
        error = "cannot add port \"" + port + "\": " + SystemErrorText(rc);
        // A refusal gets the hint that tells the user how to obtain the needed rights.
        if (rc == ERROR_ACCESS_DENIED)
            error += " (" + CAdminAccess::RefusalHint() + ")";
        return false;
    }
    report += "port " + port + " created\n";
    return true;
}

DWORD CSpooler::CreateJob(const std::string& printer, const std::string& document,
                          std::string& error) {
    if (!m_queue.FindPrinter(printer)) {
        error = "no printer \"" + printer + "\" (see vardeo setup)";
        return 0;
    }
    DWORD id = m_queue.CreateJob(printer, document);
    if (!id)
        error = "cannot add a job to the queue in " + m_queue.QueueDir();
    return id;
}

bool CSpooler::SpoolData(DWORD id, const std::string& printer, int fd, std::string& error) {
    UniqueFd data(
        ::open(m_queue.DataPath(id).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
    // Copies in chunks of kWriteChunkBytes and stops at the end of input, on a read or write
    // error, or when the running total would pass kMaxJobBytes. The limit is checked before the
    // chunk is written, so the data file never grows past it.
    std::vector<char> buffer(kWriteChunkBytes);
    std::uint64_t total = 0;
    bool ok = data.Get() >= 0;
    while (ok) {
        ssize_t n = vardeo::ReadSome(fd, buffer.data(), buffer.size());
        if (n == 0)
            break;
        if (n < 0 || total + static_cast<std::uint64_t>(n) > kMaxJobBytes) {
            error = n < 0 ? std::string("cannot read the document: ") + std::strerror(errno)
                          : "the document is larger than the spooler takes";
            ok = false;
            break;
        }
        if (!vardeo::WriteAll(data.Get(), buffer.data(), static_cast<std::size_t>(n))) {
            error = "cannot store the job: " + std::string(std::strerror(errno));
            ok = false;
            break;
        }
        total += static_cast<std::uint64_t>(n);
    }
    // fsync runs before CompleteJob, so a job marked complete has its bytes on disk when the
    // printing side reads to the end.
    if (ok && ::fsync(data.Get()) < 0) {
        error = "cannot store the job: " + std::string(std::strerror(errno));
        ok = false;
    }
    if (ok && m_queue.CompleteJob(id, total))
        return true;
    // A more specific error from the loop is kept; only a failed CompleteJob gets this generic
    // message.
    if (error.empty())
        error = "cannot store the job in " + m_queue.QueueDir();
    // The document is still the caller's; a driver that already started the
    // job sees it gone and ends it without handing anything on.
    m_queue.CancelJob(printer, id);
    return false;
}

DWORD CSpooler::PrintJob(const SpoolJob& job) {
    const MONITOR2& table = *m_monitor.Table();
    std::u16string port = Utf8ToWide(job.port);
    std::u16string printer = Utf8ToWide(job.printer);
    HANDLE hPort = nullptr;
    if (!table.pfnOpenPort(m_monitor.Monitor(), port.data(), &hPort))
        return GetLastError() ? GetLastError() : ERROR_INVALID_HANDLE;
    OpenedPort opened(table, hPort);
    if (!table.pfnStartDocPort(hPort, printer.data(), job.id, 1, nullptr))
        return GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;

    // StartDocPort runs before the data file is opened, so a missing file ends as ERROR_READ_FAULT
    // and the port is closed without EndDocPort.
    UniqueFd data(::open(m_queue.DataPath(job.id).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    DWORD failure = data.Get() < 0 ? ERROR_READ_FAULT : ERROR_SUCCESS;
    std::vector<char> buffer(kWriteChunkBytes);
    bool complete = job.complete;
    while (failure == ERROR_SUCCESS) {
        ssize_t n = vardeo::ReadSome(data.Get(), buffer.data(), buffer.size());
        if (n < 0) {
            failure = ERROR_READ_FAULT;
            break;
        }
        // The end of the file is not the end of the job while the submitter is still writing. A
        // vanished job fails as ERROR_CANCELLED, a completed one is read to its end, and a dead
        // submitter ends it as ERROR_HANDLE_EOF; otherwise the loop polls again after kSpoolPoll.
        if (n == 0) {
            if (complete)
                break;
            // The submitter is still spooling: wait for more bytes or the end.
            std::optional<SpoolJob> now = m_queue.FindJob(job.id);
            if (!now)
                failure = ERROR_CANCELLED;
            else if (now->complete)
                complete = true; // read on to the end of what it spooled
            else if (!CSpoolerQueue::ProcessAlive(now->submitter))
                failure = ERROR_HANDLE_EOF;
            else
                std::this_thread::sleep_for(kSpoolPoll);
            continue;
        }
        DWORD written = 0;
        if (!table.pfnWritePort(hPort, reinterpret_cast<LPBYTE>(buffer.data()),
                                static_cast<DWORD>(n), &written) ||
            written != static_cast<DWORD>(n)) {
            failure = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
            break;
        }
    }
    if (failure == ERROR_CANCELLED || failure == ERROR_HANDLE_EOF || failure == ERROR_READ_FAULT) {
        // The document is incomplete: close the port without ending it, so
        // nothing is handed on.
        return failure;
    }
    // After a failed write the port holds nothing to hand on; ending the
    // document lets it say so and leaves the job queued.
    SetLastError(ERROR_SUCCESS);
    // EndDocPort runs after a write failure too, but its own failure only replaces an
    // ERROR_SUCCESS result, so the write error is the one returned.
    BOOL ended = table.pfnEndDocPort(hPort);
    if (failure == ERROR_SUCCESS && !ended)
        failure = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
    return failure;
}

bool CSpooler::PrintPort(const std::string& port, std::string& error) {
    if (const char* fault = PortName::Fault(port)) {
        error = "invalid port name \"" + port + "\": " + fault;
        return false;
    }
    // The monitor is loaded once per spooler and kept for later ports.
    if (!m_monitor.Table() && !m_monitor.Load(error))
        return false;
    if (!m_queue.Prepare()) {
        error = "cannot create " + m_queue.QueueDir();
        return false;
    }
    // The port lock lets one process at a time drain a port; it is held until the loop below has
    // taken every queued job.
    CFileLock portLock(m_queue.PortLockPath(port));
    if (!portLock.Held()) {
        error = "cannot lock port " + port + ": " + std::strerror(portLock.Error());
        return false;
    }
    while (std::optional<SpoolJob> job = m_queue.TakeNextJob(port)) {
        DWORD failure = PrintJob(*job);
        // A job still queued after the port is done was not taken by the port
        // (error 0: the port ended it but could not remove it from the queue).
        if (m_queue.FindJob(job->id))
            m_queue.SetStatus(job->id, JobStatus::Error, failure);
    }
    return true;
}

bool CSpooler::SpoolAndPrint(const std::string& printer, const std::string& document, int fd,
                             DWORD& id, std::string& error,
                             const std::function<void(DWORD)>& onQueued) {
    id = CreateJob(printer, document, error);
    if (!id)
        return false;
    if (onQueued)
        onQueued(id);
    // The job is looked up after onQueued, and its record supplies the port for PrintPort.
    std::optional<SpoolJob> job = m_queue.FindJob(id);
    if (!job) {
        error = "job " + std::to_string(id) + " vanished from the queue";
        return false;
    }
    // Bytes go to the port as they arrive: spooling and printing run side by side.
    std::string spoolError;
    bool spooled = false;
    // SpoolData and PrintPort run at once: the thread writes the data file and marks the job
    // complete, while PrintPort may start on the same job and wait on its record. The lambda
    // captures by reference, so the join must come before any return.
    std::thread spooling([&] { spooled = SpoolData(id, printer, fd, spoolError); });
    std::string printError;
    bool drove = PrintPort(job->port, printError);
    spooling.join();
    // A spooling failure takes precedence, since SpoolData has already cancelled the job.
    if (!spooled) {
        error = spoolError;
        return false;
    }
    if (!drove) {
        error = printError + "; job " + std::to_string(id) + " is kept in the queue";
        return false;
    }
    return LeftQueue(id, error);
}

bool CSpooler::LeftQueue(DWORD id, std::string& error) {
    std::optional<SpoolJob> job = m_queue.FindJob(id);
    // A job gone from the queue was handed on; for one that remains, the message depends on
    // whether its recorded error is zero.
    if (!job)
        return true;
    if (job->error == ERROR_SUCCESS)
        error = "job " + std::to_string(id) +
                " was handed on but the port did not remove it; it is kept in the queue";
    else
        error = "job " + std::to_string(id) + " was not printed: " + SystemErrorText(job->error) +
                "; it is kept in the queue, its bytes in " + m_queue.DataPath(id) +
                " (see vardeo jobs)";
    return false;
}

bool CSpooler::RetryJob(DWORD id, std::string& error) {
    std::optional<SpoolJob> job = m_queue.FindJob(id);
    if (!job) {
        error = "no job " + std::to_string(id) + " in the queue";
        return false;
    }
    if (job->status != JobStatus::Error) {
        error = "job " + std::to_string(id) + " is " + JobStatusName(job->status) +
                "; only a job that failed is printed again";
        return false;
    }
    // An incomplete job is refused because its data file lacks part of the document.
    if (!job->complete) {
        error = "job " + std::to_string(id) +
                " never received all of its document; cancel it and print the document again";
        return false;
    }
    // The status goes back to Queued before PrintPort runs; if the port cannot be driven, the
    // job's earlier error code is set again.
    if (!m_queue.SetStatus(id, JobStatus::Queued)) {
        error = "cannot change job " + std::to_string(id) + " in " + m_queue.QueueDir();
        return false;
    }
    std::string printError;
    if (!PrintPort(job->port, printError)) {
        m_queue.SetStatus(id, JobStatus::Error, job->error);
        error = printError + "; job " + std::to_string(id) + " is kept in the queue";
        return false;
    }
    return LeftQueue(id, error);
}
