#include "monitor/CVardMonitorApp.h"

#include "monitor/Resources.h"
#include "platform/Environment.h"
#include "platform/SocketStartup.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QString>
#include <QSystemTrayIcon>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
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

    // Settings live in HKEY_CURRENT_USER\software\<application name>, with no
    // company key in between.
    m_strSettingsKey = "software\\" + LoadResourceString(IDS_APP_TITLE);

    if (WSAStartup(MAKEWORD(2, 2)) != 0) {
        QMessageBox::critical(nullptr, QString::fromStdString(LoadResourceString(IDS_APP_TITLE)),
                              QString::fromStdString(LoadResourceString(IDS_SOCKETS_INIT_FAILED)),
                              QMessageBox::Ok);
        return FALSE;
    }

    m_pMainWnd = std::move(dialog);

    // The port is taken before the icon is shown, so a second copy (port
    // already served) ends without ever showing an icon of its own.
    if (OpenListenSocket()) {
        if (!HasNoIconSwitch(m_lpCmdLine)) {
            m_hTrayIcon = LoadResourceIcon(IDR_MAINFRAME);
            AddTrayIcon();
        }
        ShowAtStart();
        RunListener();
    }

    m_listenNotifier.reset();
    m_listenSocket.Close();
    WSACleanup();

    m_pMainWnd.reset();
    return TRUE;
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

bool CVardMonitorApp::OpenListenSocket() {
    CSocketHandle sock(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!sock.IsOpen())
        return false;
    // Lets a restarted monitor take the port while old connections linger in
    // TIME_WAIT; a port that another socket listens on still cannot be bound.
    int on = 1;
    ::setsockopt(sock.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(vardeo::NotificationPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(sock.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return false;
    if (::listen(sock.Get(), kListenBacklog) != 0)
        return false;
    m_listenSocket = std::move(sock);
    return true;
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
    m_connSocket.Close();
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
                if (m_listenNotifier && !m_connSocket.IsOpen())
                    m_listenNotifier->setEnabled(true);
            });
        }
        return;
    }
    m_connSocket = CSocketHandle(fd);
    // One connection at a time: the others wait in the backlog.
    m_listenNotifier->setEnabled(false);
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
    if (received > 0 && std::memchr(m_szJobPath, '\0', size_t(received)) != nullptr) {
        ::send(m_connSocket.Get(), kReply, sizeof kReply, MSG_NOSIGNAL);
        try {
            m_pMainWnd->OnJobReceived(0, m_szJobPath);
        } catch (...) {
            // The handler deals with its own failures; nothing may cross the
            // event loop, and the next job must still be served.
        }
    }
    EndConnection();
}

void CVardMonitorApp::OnReceiveTimeout() {
    if (!m_connSocket.IsOpen())
        return;
    m_connNotifier->setEnabled(false);
    EndConnection();
}

void CVardMonitorApp::EndConnection() {
    m_connSocket.Close();
    m_listenNotifier->setEnabled(true);
}
