// The stand-in print spooler: printers bound to Vardeo ports, a lasting job
// queue (CSpoolerQueue) and the port monitor loaded as the spooler loads it
// (CPortMonitorHost).
//
// Process model: there is no spooler daemon. Every process that submits a job
// is a spooler for as long as it runs: it stores the job in the queue, then
// prints the queued jobs of the job's port while holding that port's lock
// file, so one port prints one job at a time across all processes, different
// ports print side by side, and a job whose submitter waits for the lock is
// printed by whoever holds it. A job marked as printing by a process that has
// ended is printed again by the next driver of its port.
//
// A job is printed through the port's functions in the spooler's order:
// OpenPort, StartDocPort (printer name, job id), WritePort in chunks of the
// spooled bytes as they arrive (a job prints while it is still being
// spooled), EndDocPort, ClosePort. A job whose bytes stop short (its submitter
// ended, or it was cancelled) is closed without EndDocPort, so the port hands
// nothing incomplete on. It leaves the queue when the port
// cancels it (SetJobW through "winspool.drv"); a job that the port did not
// take stays queued with status error and its bytes, where `vardeo spool`
// points the user to.
#pragma once

#include "hosts/spooler/CPortMonitorHost.h"
#include "hosts/spooler/CSpoolerQueue.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

constexpr const char* kDefaultPortName = "Vardeo1:";
constexpr const char* kDefaultPrinterName = "Vardeo";
// Bytes handed to WritePort per call.
constexpr std::size_t kWriteChunkBytes = 64 * 1024;
// How often a driver looks for more bytes of a job that is still spooling.
constexpr std::chrono::milliseconds kSpoolPoll{5};
// Largest job the spooler accepts.
constexpr std::uint64_t kMaxJobBytes = 4ull * 1024 * 1024 * 1024;

class CSpooler {
public:
    explicit CSpooler(std::string stateDir = {});

    CSpoolerQueue& Queue() { return m_queue; }

    // Creates, when missing, the port `port` (through the port monitor's
    // "AddPort", which needs administer access) and the printer `printer`
    // bound to it. A port of another monitor is refused. `report` receives
    // one line per thing made.
    bool Setup(std::string& error, std::string& report,
               const std::string& printer = kDefaultPrinterName,
               const std::string& port = kDefaultPortName);

    // Queuing a job of `printer` in two steps: a new job whose bytes are still
    // to come (its id, or 0), then its bytes read from `fd`. A job whose bytes
    // cannot be stored is removed again.
    DWORD CreateJob(const std::string& printer, const std::string& document, std::string& error);
    bool SpoolData(DWORD id, const std::string& printer, int fd, std::string& error);

    // Prints every job of `port` that is waiting, holding the port's lock.
    // False when the port monitor could not be loaded.
    bool PrintPort(const std::string& port, std::string& error);

    // Submits, prints and waits until the job has left the queue. The job id
    // is stored in `id` and handed to `onQueued` (when given) as soon as the
    // job exists. False when the job did not leave the queue (it is then kept
    // there, `error` says why and where) or could not be queued.
    bool SpoolAndPrint(const std::string& printer, const std::string& document, int fd, DWORD& id,
                       std::string& error, const std::function<void(DWORD)>& onQueued = {});

    // Prints a job that failed again, through its port as it is now. False
    // when there is no such failed job, or when it failed again (it is then
    // kept, `error` says why).
    bool RetryJob(DWORD id, std::string& error);

private:
    // True when job `id` has left the queue; otherwise `error` says why it is kept.
    bool LeftQueue(DWORD id, std::string& error);
    // Adds `port` through the Vardeo monitor unless it is one of its ports already.
    bool AddPort(const std::string& port, std::string& error, std::string& report);
    // Drives one job through the port; the system error code of the failure, or 0.
    DWORD PrintJob(const SpoolJob& job);

    CSpoolerQueue m_queue;
    CPortMonitorHost m_monitor;
};
