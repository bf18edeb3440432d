// A private CUPS scheduler for one test, set up by scripts/cups-setup.sh as
// an administrator sets up the machine's: its own ServerRoot, RequestRoot,
// StateDir, CacheDir and logs in a temporary directory, a domain socket
// there as its only listener (no TCP port), a ServerBin that links the
// system's filters and adds this build's filter and backend (mode 0700), and
// the port monitor's machine-wide state (VARDEO_MACHINE_DIR) of its own. The
// setup script starts cupsd; the scheduler is stopped by its process id.
//
// Jobs are printed as users made for the run (TestUser).
//
// Needs root (cupsd runs the backend as root, users are made); Why() says
// why it cannot run otherwise.
#pragma once

#include "tests/support/RunShell.h"

#include "tests/cups/TestUser.h"

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

class CupsScheduler {
public:
    // Empty when a private scheduler can run here, else the one-line reason.
    static std::string Why();

    CupsScheduler();
    ~CupsScheduler();
    CupsScheduler(const CupsScheduler&) = delete;
    CupsScheduler& operator=(const CupsScheduler&) = delete;

    // Runs scripts/cups-setup.sh ARGS against this scheduler.
    Outcome Setup(const std::string& args = {});
    // A shell command prefix that points CUPS clients at this scheduler.
    std::string ClientEnv() const;

    const std::string& Dir() const { return m_dir; }
    std::string ServerRoot() const { return m_dir + "/root"; }
    std::string Socket() const { return m_dir + "/cups.sock"; }
    std::string ErrorLog() const { return m_dir + "/log/error_log"; }

    // A new user of the machine for this test, removed with the scheduler.
    TestUser& AddUser(char tag);

    // Waits until job `id` has left the queue's unfinished jobs; its state
    // as `lpstat -l` shows the completed ones.
    std::string WaitForJob(int id);
    // The queue's attributes `names` (comma-separated) as ipptool shows them.
    std::string PrinterAttributes(const std::string& names) const;
    // What the scheduler logged of job `id` (the filters' and the backend's
    // messages among it).
    std::string JobLog(int id) const;

private:
    void Stop();

    std::string m_dir;
    std::vector<std::unique_ptr<TestUser>> m_users;
};
