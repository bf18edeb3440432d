#include "monitor/CMonitorDlg.h"

#include "monitor/Resources.h"

#include <QString>

CMonitorDlg::CMonitorDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromStdString(LoadResourceString(IDS_APP_TITLE)));
    // Modeless and hidden until the user opens it from the tray.
    setModal(false);
    hide();
}

CMonitorDlg::~CMonitorDlg() = default;

LONG_PTR CMonitorDlg::OnJobReceived(ULONG_PTR /*wParam*/, const char* /*pszPath*/) {
    return 0;
}
