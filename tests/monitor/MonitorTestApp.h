// An in-process monitor for listener tests: the real application object with
// a main dialog whose job handler records each job (and can be made slow), run
// offscreen while a client script talks to it from another thread.
#pragma once

#include "monitor/CVardMonitorApp.h"

#include <QApplication>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct JobLog {
    struct Job {
        std::string path;
        std::chrono::steady_clock::time_point started;
        std::chrono::steady_clock::time_point finished;
    };
    std::vector<Job> jobs;           // touched on the program's thread only
    std::atomic<int> startedJobs{0}; // read by the client thread
    std::string slowPath;            // this job's handler takes `slowFor`
    std::chrono::milliseconds slowFor{0};

    std::vector<std::string> Paths() const {
        std::vector<std::string> paths;
        for (const auto& job : jobs)
            paths.push_back(job.path);
        return paths;
    }
};

class RecordingDlg : public CMonitorDlg {
public:
    explicit RecordingDlg(JobLog& log) : m_log(log) {}
    LONG_PTR OnJobReceived(ULONG_PTR, const char* pszPath) override;

private:
    JobLog& m_log;
};

class MonitorTestApp : public CVardMonitorApp {
public:
    MonitorTestApp(std::string cmdLine, JobLog& log)
        : CVardMonitorApp(std::move(cmdLine)), m_log(log) {}

protected:
    std::unique_ptr<CMonitorDlg> CreateMainDialog() override {
        return std::make_unique<RecordingDlg>(m_log);
    }

private:
    JobLog& m_log;
};

// The process's QApplication, made once on the offscreen platform.
QApplication& OffscreenApplication();

// Runs app.InitInstance() on this thread while `client` runs on another; when
// the client is done the program is asked to quit. Returns InitInstance's
// result, or -1 when the run had to be stopped by the safety limit.
int RunWithClient(CVardMonitorApp& app, const std::function<void()>& client);

// Runs `fn` on the program's thread (from the client thread) and waits for it;
// false when the program did not run it within 20 s. `fn` must own what it uses.
bool OnProgramThread(std::function<void()> fn);
