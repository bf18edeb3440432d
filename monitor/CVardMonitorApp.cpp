#include "monitor/CVardMonitorApp.h"

#include "jobs/CMonitorEndpoint.h"
#include "monitor/CDesktopNotifier.h"
#include "monitor/CMonitorLog.h"
#include "monitor/Resources.h"
#include "platform/SocketStartup.h"

#include <QApplication>
#include <QDBusConnection>
#include <QEvent>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QString>
#include <QSystemTrayIcon>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>

namespace {

constexpr char kNoIconSwitch[] = "-noicon";
// For screenshots of the documentation: "dialog" opens the settings dialog at
// start, "menu" the tray menu, as a double-click or right-click on the tray
// icon would (also where no tray is there to click).
constexpr char kShowAtStartEnv[] = "VARDEO_MONITOR_SHOW";
// The tip of a notification-area icon holds at most this many characters.
constexpr std::size_t kMaxTipChars = 127;
// Pause before accepting again after the system ran out of descriptors.
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

} // namespace

CVardMonitorApp::CVardMonitorApp(std::string cmdLine) : m_lpCmdLine(std::move(cmdLine)) {
    m_receiveTimer.setSingleShot(true);
    // A coarse timer may fire early; the limit is a promise to the client.
    m_receiveTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_receiveTimer, &QTimer::timeout, this, &CVardMonitorApp::OnReceiveTimeout);
}

CVardMonitorApp::~CVardMonitorApp() = default;

bool CVardMonitorApp::HasNoIconSwitch(const std::string& cmdLine) {
    return cmdLine.find(kNoIconSwitch) != std::string::npos;
}

std::string CVardMonitorApp::CommandLineOf(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        line += argv[i];
    }
    return line;
}

std::unique_ptr<CMonitorDlg> CVardMonitorApp::CreateMainDialog() {
    return std::make_unique<CMonitorDlg>();
}

BOOL CVardMonitorApp::InitInstance() {
    std::unique_ptr<CMonitorDlg> dialog = CreateMainDialog();

    // The dialog only hides when closed; the program ends on a quit, not
    // when its last window goes away.
    QApplication::setQuitOnLastWindowClosed(false);

    if (WSAStartup(MAKEWORD(2, 2)) != 0) {
        QMessageBox::critical(nullptr, QString::fromStdString(LoadResourceString(IDS_APP_TITLE)),
                              QString::fromStdString(LoadResourceString(IDS_SOCKETS_INIT_FAILED)),
                              QMessageBox::Ok);
        return FALSE;
    }

    m_pMainWnd = std::move(dialog);
    if (m_withoutDisplay) {
        CPinPrompt::Set([](const PinRequest& request, CSecret&) {
            CMonitorLog::Line("no display to ask for the " +
                              std::string(request.passphrase ? "passphrase" : "PIN") + " of \"" +
                              request.certificate + "\" (" + request.token + ")");
            return false;
        });
    }

    // The socket is taken before the icon is shown, so a second copy
    // (socket already served) ends without ever showing an icon of its own.
    bool serving = false;
    BOOL result = OpenListenSocket(serving);
    if (serving) {
        CMonitorLog::Line("serving the jobs of " + CJobPlaces::ForCurrentUser().JobDir());
        auto* notifier = new CDesktopNotifier(QDBusConnection::sessionBus(), m_pMainWnd.get());
        m_pMainWnd->SetNotifier(notifier);
        if (!HasNoIconSwitch(m_lpCmdLine)) {
            m_hTrayIcon = LoadResourceIcon(IDR_MAINFRAME);
            AddTrayIcon();
        }
        ShowAtStart();
        // What waited for a monitor goes out as soon as the loop runs.
        QTimer::singleShot(0, this, [this] { m_pMainWnd->DeliverWaitingJobs(); });
        RunListener();
    }

    m_listenNotifier.reset();
    m_listenSocket.Reset();
    m_lock.Reset();
    WSACleanup();

    m_pMainWnd.reset();
    return result;
}

BOOL CVardMonitorApp::RunSettingsOnly() {
    QApplication::setQuitOnLastWindowClosed(false);
    m_pMainWnd = CreateMainDialog();
    if (!m_pMainWnd)
        return FALSE;
    m_pMainWnd->installEventFilter(this);
    m_pMainWnd->OnConfiguration();
    QApplication::exec();
    m_pMainWnd.reset();
    return TRUE;
}

// In RunSettingsOnly: the program ends when its only window is hidden.
bool CVardMonitorApp::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Hide && m_pMainWnd && watched == m_pMainWnd.get() &&
        !event->spontaneous())
        QApplication::quit();
    return QObject::eventFilter(watched, event);
}

BOOL CVardMonitorApp::AddTrayIcon() {
    if (!m_pMainWnd)
        return FALSE;
    // A child of the dialog, which identifies it from now on.
    auto* trayIcon = new QSystemTrayIcon(m_hTrayIcon, m_pMainWnd.get());
    std::string tip = LoadResourceString(IDS_TRAY_TIP).substr(0, kMaxTipChars);
    trayIcon->setToolTip(QString::fromStdString(tip));
    m_pMainWnd->SetTrayIcon(trayIcon);
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return FALSE;
    trayIcon->show();
    return TRUE;
}

void CVardMonitorApp::ShowAtStart() {
    const char* what = std::getenv(kShowAtStartEnv);
    if (!what)
        return;
    LONG_PTR mouseMessage = 0;
    if (std::strcmp(what, "dialog") == 0)
        mouseMessage = CMonitorDlg::WM_LBUTTONDBLCLK;
    else if (std::strcmp(what, "menu") == 0)
        mouseMessage = CMonitorDlg::WM_RBUTTONDOWN;
    else
        return;
    // Once the loop runs, so that the listener is serving meanwhile.
    QTimer::singleShot(0, m_pMainWnd.get(),
                       [this, mouseMessage] { m_pMainWnd->OnTrayNotify(0, mouseMessage); });
}

BOOL CVardMonitorApp::OpenListenSocket(bool& serving) {
    serving = false;
    std::string why;
    CMonitorEndpoint endpoint(CJobPlaces::ForCurrentUser());
    switch (endpoint.Listen(kListenBacklog, m_listenSocket, m_lock, why)) {
    case CMonitorEndpoint::Listening::AlreadyServed:
        return TRUE;
    case CMonitorEndpoint::Listening::Failed:
        CMonitorLog::Line(why);
        return FALSE;
    case CMonitorEndpoint::Listening::Yes:
        break;
    }
    if (!m_pMainWnd->RecoverJobs(why)) {
        CMonitorLog::Line("the job directory cannot be used: " + why);
        return FALSE;
    }
    serving = true;
    return TRUE;
}

void CVardMonitorApp::RunListener() {
    m_listenNotifier =
        std::make_unique<QSocketNotifier>(m_listenSocket.Get(), QSocketNotifier::Read);
    connect(m_listenNotifier.get(), &QSocketNotifier::activated, this,
            &CVardMonitorApp::OnListenReady);
    m_connNotifier = std::make_unique<QSocketNotifier>(QSocketNotifier::Read);
    connect(m_connNotifier.get(), &QSocketNotifier::activated, this,
            &CVardMonitorApp::OnConnectionReady);

    QApplication::exec();

    m_receiveTimer.stop();
    m_connNotifier.reset();
    m_connSocket.Reset();
    m_listenNotifier->setEnabled(false);
}

void CVardMonitorApp::OnListenReady() {
    int fd = ::accept4(m_listenSocket.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        // Out of descriptors or memory, the connection stays queued and the
        // socket stays readable: pause instead of spinning on it. Any other
        // failure (nothing pending, the peer gave up) just waits for the next.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            m_listenNotifier->setEnabled(false);
            QTimer::singleShot(kAcceptRetryDelay, this, [this] {
                if (m_listenNotifier && !m_connSocket.Valid())
                    m_listenNotifier->setEnabled(true);
            });
        }
        return;
    }
    m_connSocket = UniqueFd(fd);
    // One connection at a time: the others wait in the backlog.
    m_listenNotifier->setEnabled(false);
    uid_t peer = 0;
    if (!CMonitorEndpoint::PeerMayNotify(fd, peer)) {
        RefuseConnection("refused a notification from user " + std::to_string(long(peer)) +
                         ": only this user and root may notify");
        return;
    }
    std::memset(m_szJobPath, 0, sizeof m_szJobPath);
    m_connNotifier->setSocket(fd);
    m_connNotifier->setEnabled(true);
    m_receiveTimer.start(m_receiveTimeout);
}

void CVardMonitorApp::OnConnectionReady() {
    ssize_t received = ::recv(m_connSocket.Get(), m_szJobPath, sizeof m_szJobPath, 0);
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return; // woken without data: keep waiting
    m_receiveTimer.stop();
    m_connNotifier->setEnabled(false);

    // A request is a path and its NUL. Without the NUL the bytes are not a
    // path (cut off, or longer than the buffer): refuse rather than guess.
    if (received <= 0 || std::memchr(m_szJobPath, '\0', size_t(received)) == nullptr) {
        RefuseConnection(received <= 0 ? "refused a notification that carried no job path"
                                       : "refused a notification that was not a job path "
                                         "and its NUL");
        return;
    }
    ::send(m_connSocket.Get(), kReply, sizeof kReply, MSG_NOSIGNAL);
    try {
        m_pMainWnd->OnJobReceived(0, m_szJobPath);
    } catch (...) {
        // The handler deals with its own failures; nothing may cross the
        // event loop, and the next job must still be served.
    }
    EndConnection();
    // Whatever else waits in the job directory (a notification that never
    // came through) goes out now, before the next connection is taken.
    try {
        m_pMainWnd->DeliverWaitingJobs();
    } catch (...) {
    }
}

void CVardMonitorApp::OnReceiveTimeout() {
    if (!m_connSocket.Valid())
        return;
    m_connNotifier->setEnabled(false);
    RefuseConnection("refused a notification that sent nothing within " +
                     std::to_string(m_receiveTimeout.count()) + " ms");
}

void CVardMonitorApp::RefuseConnection(const std::string& why) {
    CMonitorLog::Line(why);
    EndConnection();
}

void CVardMonitorApp::EndConnection() {
    m_connSocket.Reset();
    m_listenNotifier->setEnabled(true);
}
