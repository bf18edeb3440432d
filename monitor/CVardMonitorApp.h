// The monitor program's application object: start-up, the tray icon and the
// job listener.
//
// InitInstance creates the hidden main dialog, shows the tray icon unless the
// command line holds "-noicon", listens on 127.0.0.1 at the job notification
// port (vardeo::NotificationPort(), backlog 5) and serves notifications until
// the Qt application quits; then it closes the socket, destroys the dialog and
// returns TRUE. It returns FALSE only when the socket layer cannot be started.
// When the port cannot be bound (another copy is serving) it returns TRUE at
// once without a word and without showing a tray icon.
//
// Listener: one connection at a time. A connection gets exactly one receive of
// at most 260 bytes; a request that holds a NUL is answered 'O','K',NUL at
// once, then the dialog's OnJobReceived(0, path) runs, then the connection is
// closed. A request without a NUL, an empty one, or none within the receive
// timeout (10 s unless set otherwise) is closed without reply and starts no
// job. Waiting is done by Qt's event loop, so the program sleeps between
// events and window events are served while a connection waits for its data.
// A QApplication must exist before InitInstance is called.
//
// VARDEO_MONITOR_SHOW=dialog or =menu (for screenshots) opens the settings
// dialog or the tray menu once the listener runs, as a double-click or a
// right-click on the tray icon does.
#pragma once

#include "monitor/CMonitorDlg.h"
#include "monitor/CSocketHandle.h"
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
    static constexpr std::chrono::milliseconds kDefaultReceiveTimeout{10000};
    static constexpr char kReply[3] = {'O', 'K', '\0'};

    // `cmdLine` is the command line after the program name.
    explicit CVardMonitorApp(std::string cmdLine);
    ~CVardMonitorApp() override;

    BOOL InitInstance();
    BOOL AddTrayIcon();
    // Serves notifications until the Qt application quits.
    void RunListener();

    // True when "-noicon" occurs anywhere in `cmdLine` (case-sensitive).
    static bool HasNoIconSwitch(const std::string& cmdLine);
    // The command line of `argv` after the program name, arguments joined by spaces.
    static std::string CommandLineOf(int argc, char** argv);

    // How long a connection may stay silent before it is dropped.
    void SetReceiveTimeout(std::chrono::milliseconds timeout) { m_receiveTimeout = timeout; }

    // The settings key below HKEY_CURRENT_USER: "software\<application name>".
    const std::string& SettingsKey() const { return m_strSettingsKey; }
    CMonitorDlg* MainWnd() const { return m_pMainWnd.get(); }
    const QIcon& TrayIconImage() const { return m_hTrayIcon; }

protected:
    // Makes the main dialog; a derived application may supply its own.
    virtual std::unique_ptr<CMonitorDlg> CreateMainDialog();

private:
    void ShowAtStart();
    bool OpenListenSocket();
    void OnListenReady();
    void OnConnectionReady();
    void OnReceiveTimeout();
    // Closes the connection being served and lets the next one in.
    void EndConnection();

    std::string m_lpCmdLine;
    std::string m_strSettingsKey;
    std::unique_ptr<CMonitorDlg> m_pMainWnd;
    QIcon m_hTrayIcon;

    CSocketHandle m_listenSocket;
    CSocketHandle m_connSocket;
    char m_szJobPath[kJobPathBufferSize] = {};
    std::unique_ptr<QSocketNotifier> m_listenNotifier;
    std::unique_ptr<QSocketNotifier> m_connNotifier;
    QTimer m_receiveTimer;
    std::chrono::milliseconds m_receiveTimeout = kDefaultReceiveTimeout;
};
