// The monitor program's main window: the settings dialog, created hidden at
// start-up and kept alive for the whole run. It carries the job handler that
// the listener calls once for every job notification, and it identifies the
// tray icon (the icon is a child of the dialog, so it goes with it).
//
// OnJobReceived is virtual so that job handling can be supplied by a derived
// dialog; this class's own handler accepts the job and does nothing with it.
#pragma once

#include "platform/WinTypes.h"

#include <QDialog>

class QSystemTrayIcon;

class CMonitorDlg : public QDialog {
    Q_OBJECT

public:
    explicit CMonitorDlg(QWidget* parent = nullptr);
    ~CMonitorDlg() override;

    // Handles one job: `pszPath` is the NUL-terminated job file path as
    // received; it is valid only during the call. Runs on the program's only
    // thread; no notification is accepted until it returns. Returns 0.
    virtual LONG_PTR OnJobReceived(ULONG_PTR wParam, const char* pszPath);

    // The tray icon shown for this dialog (uID 1), or null when there is none.
    // The dialog's Qt object tree owns it.
    QSystemTrayIcon* TrayIcon() const { return m_pTrayIcon; }
    void SetTrayIcon(QSystemTrayIcon* trayIcon) { m_pTrayIcon = trayIcon; }

private:
    QSystemTrayIcon* m_pTrayIcon = nullptr;
};
