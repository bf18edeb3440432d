// The monitor program's application object: start-up, the tray icon and the
// job listener.
//
// InitInstance creates the hidden main dialog and listens on this user's
// monitor socket (CMonitorEndpoint: a local socket in a directory only the
// user and root may enter, backlog 5). When another monitor of the same user
// serves it already, InitInstance returns TRUE at once without a word and
// without showing a tray icon. When it cannot listen for any other reason (or
// the job directory cannot be used), it says why on stderr (CMonitorLog) and
// returns FALSE; so it does when the socket layer cannot be started.
// Otherwise it repairs what an earlier run left in the job directory, shows
// the tray icon unless the command line holds "-noicon", delivers the job
// files that wait in the job directory and serves notifications until the Qt
// application quits; then it closes the socket, destroys the dialog and
// returns TRUE.
//
// Listener: one connection at a time. A peer that is neither this user nor
// root is refused before anything is read. A connection gets exactly one
// receive of at most 260 bytes; a request that holds a NUL is answered
// 'O','K',NUL at once, then the dialog's OnJobReceived(0, path) runs, then
// the connection is closed and the job files still waiting in the job
// directory are delivered. A request without a NUL, an empty one, or none
// within the receive timeout (1 s unless set otherwise: the port monitor
// sends at once, so a silent client holds the next job up no longer) is
// closed without reply, starts no job and is reported. Waiting is done by
// Qt's event loop, so the program sleeps between events and window events
// are served while a connection waits for its data. A QApplication must exist
// before InitInstance is called.
//
// Notifications go to the desktop's notification service when the session
// bus has one (CDesktopNotifier), else to the tray icon's balloons. Run
// without a display (SetWithoutDisplay), a key that wants a PIN cannot ask
// for it: the job is delivered unsigned, as when the user cancels the PIN
// dialog, and the log says why.
//
// RunSettingsOnly shows the settings dialog alone, for the desktop's menu
// entry: no socket, no tray icon, no jobs; it returns once the dialog is
// saved or dismissed.
//
// VARDEO_MONITOR_SHOW=dialog or =menu (for screenshots) opens the settings
// dialog or the tray menu once the listener runs, as a double-click or a
// right-click on the tray icon does.
#pragma once

#include "monitor/CMonitorDlg.h"
#include "platform/UniqueFd.h"
#include "platform/WinTypes.h"

#include <QIcon>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>
#include <string>

class QSocketNotifier;

class CVardMonitorApp : public QObject {
    Q_OBJECT

public:
    static constexpr std::size_t kJobPathBufferSize = 260;
    static constexpr int kListenBacklog = 5;
    static constexpr std::chrono::milliseconds kDefaultReceiveTimeout{1000};
    static constexpr char kReply[3] = {'O', 'K', '\0'};

    // `cmdLine` is the command line after the program name.
    explicit CVardMonitorApp(std::string cmdLine);
    ~CVardMonitorApp() override;

    BOOL InitInstance();
    // Shows the settings dialog until it is saved or dismissed; FALSE when the
    // dialog cannot be made.
    BOOL RunSettingsOnly();
    // There is no display: nothing can be asked of the user.
    void SetWithoutDisplay(bool without) { m_withoutDisplay = without; }
    BOOL AddTrayIcon();
    // Serves notifications until the Qt application quits.
    void RunListener();

    // True when "-noicon" occurs anywhere in `cmdLine` (case-sensitive).
    static bool HasNoIconSwitch(const std::string& cmdLine);
    // The command line of `argv` after the program name, arguments joined by spaces.
    static std::string CommandLineOf(int argc, char** argv);

    // How long a connection may stay silent before it is dropped.
    void SetReceiveTimeout(std::chrono::milliseconds timeout) { m_receiveTimeout = timeout; }

    CMonitorDlg* MainWnd() const { return m_pMainWnd.get(); }
    const QIcon& TrayIconImage() const { return m_hTrayIcon; }

protected:
    // Makes the main dialog; a derived application may supply its own.
    virtual std::unique_ptr<CMonitorDlg> CreateMainDialog();

private:
    void ShowAtStart();
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Listens on the monitor socket; FALSE after saying why, TRUE when
    // serving (`serving`) or when another monitor serves already.
    BOOL OpenListenSocket(bool& serving);
    void OnListenReady();
    void OnConnectionReady();
    void OnReceiveTimeout();
    // Closes the connection being served and lets the next one in.
    void EndConnection();
    // Refuses the connection being served, saying why.
    void RefuseConnection(const std::string& why);

    std::string m_lpCmdLine;
    std::unique_ptr<CMonitorDlg> m_pMainWnd;
    QIcon m_hTrayIcon;

    UniqueFd m_listenSocket;
    UniqueFd m_connSocket;
    // Held while this program serves the socket: one monitor per user.
    UniqueFd m_lock;
    char m_szJobPath[kJobPathBufferSize] = {};
    std::unique_ptr<QSocketNotifier> m_listenNotifier;
    std::unique_ptr<QSocketNotifier> m_connNotifier;
    QTimer m_receiveTimer;
    std::chrono::milliseconds m_receiveTimeout = kDefaultReceiveTimeout;
    bool m_withoutDisplay = false;
};
