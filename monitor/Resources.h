// The monitor program's resources, referred to by number as everywhere else
// in the program: the tray icon, the progress window's bitmap and the string
// table.
#pragma once

#include "monitor/StringTable.h"
#include "platform/WinTypes.h"

#include <QIcon>
#include <QImage>

#include <memory>
#include <string>

class QMenu;
class QWidget;

constexpr UINT IDD_MONITOR_DIALOG = 102; // the settings dialog "VardMonitor"
constexpr UINT IDR_MAINFRAME = 128;      // tray icon
constexpr UINT IDR_TRAYMENU = 129;       // the tray icon's menu
constexpr UINT IDB_PROGRESS = 130;       // 480 x 128, 24-bit: "Printing in progress"

// Controls of the settings dialog.
constexpr UINT IDOK = 1;                    // "&Save"
constexpr UINT IDC_CERTIFICATE = 1000;      // certificate list, unsorted
constexpr UINT IDC_ICON = 1001;             // the program's icon
constexpr UINT IDC_SEND_EMAIL = 1002;       // destination 0
constexpr UINT IDC_SAVE_TO_DISK = 1003;     // destination 1
constexpr UINT IDC_SAVE_DIR = 1004;         // save directory
constexpr UINT IDC_BROWSE = 1005;           // "?": folder browser
constexpr UINT IDC_SIGNATURE_FORMAT = 1006; // signature format, in CSignPDF::Format order
constexpr UINT IDC_TIMESTAMP_URL = 1007;    // timestamp server ("": none)

// Commands of the tray menu.
constexpr UINT ID_CONFIGURATION = 32775;    // "Configuration ..."
constexpr UINT ID_HIDE_TRAY_ICON = 32777;   // "Hide tray icon"
constexpr UINT ID_OPEN_SAVE_FOLDER = 32778; // "Open save folder"
constexpr UINT ID_APP_EXIT = 57665;         // "Quit"

// Icon resource `id` from the program's Qt resources; a null icon for an
// unknown number.
QIcon LoadResourceIcon(UINT id);

// Bitmap resource `id` as a 24-bit image; a null image for an unknown number.
QImage LoadResourceBitmap(UINT id);

// The first submenu of menu resource `id` as a popup owned by `owner`; each
// command item carries its command number as the action's data. Null for an
// unknown number.
std::unique_ptr<QMenu> LoadResourceMenu(UINT id, QWidget* owner);
