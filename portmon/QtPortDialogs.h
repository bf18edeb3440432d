// The port dialogs as Qt windows: dialog 100 (AddPortDlg) and message boxes.
//
// The port monitor lives in processes that have no windows of their own (the
// spooler, the command line), so the windows need a QApplication: when the
// process has none, the first window makes one, on the platform that
// QT_QPA_PLATFORM names, and it lasts as long as this object. Where no window
// can be shown (no display for the platform, a console-only application, a
// thread other than the application's) every call answers Unavailable
// instead of ending the process.
#pragma once

#include "portmon/PortDialogRunner.h"

#include <memory>

class QApplication;

class QtPortDialogs : public PortDialogRunner {
public:
    QtPortDialogs();
    ~QtPortDialogs() override;
    QtPortDialogs(const QtPortDialogs&) = delete;
    QtPortDialogs& operator=(const QtPortDialogs&) = delete;

    DialogAnswer AskPortName(HWND parent, std::string& name) override;
    DialogAnswer AskOkCancel(HWND parent, const std::string& text,
                             const std::string& title) override;
    DialogAnswer ShowMessage(HWND parent, const std::string& text,
                             const std::string& title) override;

    // True when the platform Qt would start can show windows here (a display
    // for xcb or wayland; other platforms are taken as given).
    static bool PlatformHasDisplay();

private:
    bool Ready();

    int m_argc = 1;
    char m_arg0[8] = "vardeo";
    char* m_argv[2] = {m_arg0, nullptr};
    std::unique_ptr<QApplication> m_pApp;
};
