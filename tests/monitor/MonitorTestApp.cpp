/*
 * Test support for an in-process monitor. RecordingDlg timestamps each job and can stall one
 * chosen path. OffscreenApplication creates the single QApplication. RunWithClient runs
 * InitInstance on the calling thread while a client thread drives it. OnProgramThread lets the
 * client queue work onto the program's loop.
 */
#include "tests/monitor/MonitorTestApp.h"

#include <QTimer>

#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

LONG_PTR RecordingDlg::OnJobReceived(ULONG_PTR, const char* pszPath) {
    JobLog::Job job{pszPath, std::chrono::steady_clock::now(), {}};
    ++m_log.startedJobs;
    if (job.path == m_log.slowPath)
        std::this_thread::sleep_for(m_log.slowFor);
    job.finished = std::chrono::steady_clock::now();
    m_log.jobs.push_back(job);
    return 0;
}

QApplication& OffscreenApplication() {
    static int argc = 1;
    static char name[] = "monitor_tests";
    static char* argv[] = {name, nullptr};
    // Created on first call and never deleted, so every later call returns the same application.
    static QApplication* application = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *application;
}

int RunWithClient(CVardMonitorApp& app, const std::function<void()>& client) {
    OffscreenApplication();
    bool stoppedByLimit = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] {
        stoppedByLimit = true;
        QCoreApplication::quit();
    });
    limit.start(std::chrono::seconds(60));

    std::thread clientThread([&] {
        client();
        // Queued, so quit runs on the program's loop once the client is done.
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    BOOL result = app.InitInstance();
    clientThread.join();
    return stoppedByLimit ? -1 : result;
}

bool OnProgramThread(std::function<void()> fn) {
    // Shared, so the promise outlives a timed-out wait that returns before fn runs.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    QMetaObject::invokeMethod(
        qApp,
        [fn = std::move(fn), done] {
            fn();
            done->set_value();
        },
        Qt::QueuedConnection);
    return finished.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}
