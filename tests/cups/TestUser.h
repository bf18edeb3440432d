// A user of the machine made for one test (useradd, home in the test's
// directory, a name of its own) and removed again with everything it ran:
// the jobs of a private CUPS scheduler (CupsScheduler) are printed as such
// users, each with a signing certificate, settings that save to
// <home>/saved, and a vardmonitor of its own.
#pragma once

#include "tests/support/RunShell.h"

#include <string>
#include <sys/types.h>
#include <vector>

class CupsScheduler;

class TestUser {
public:
    TestUser(const CupsScheduler& scheduler, const std::string& name);
    ~TestUser();
    TestUser(const TestUser&) = delete;
    TestUser& operator=(const TestUser&) = delete;

    bool Made() const { return m_bMade; }
    const std::string& Name() const { return m_name; }
    std::string Home() const;
    std::string SavedDir() const { return Home() + "/saved"; }
    std::string JobDir() const { return Home() + "/.local/state/vardeo/jobs"; }

    // Runs a shell command as this user, with a clean environment of its own
    // (HOME, PATH, CUPS_SERVER), stdout and stderr collected.
    Outcome Run(const std::string& command) const;
    // `lp ARGS` as this user; the job id, or 0 (the output in `output`).
    int Print(const std::string& args, std::string* output = nullptr) const;

    // A certificate, and settings that sign with it and save to SavedDir().
    void SetUpSigning() const;
    bool StartMonitor();
    void StopMonitor();
    // Waits until SavedDir() holds `count` PDF files; their paths by number.
    std::vector<std::string> WaitForSaved(std::size_t count, int seconds = 30) const;
    std::vector<std::string> Saved() const;

private:
    const CupsScheduler& m_scheduler;
    std::string m_name;
    bool m_bMade = false;
    pid_t m_monitor = -1;
};
