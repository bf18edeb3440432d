// The monitor program's resources, referred to by number as everywhere else
// in the program: the tray icon, the progress window's bitmap and the string
// table.
#pragma once

#include "platform/WinTypes.h"

#include <QIcon>
#include <QImage>

#include <string>

constexpr UINT IDR_MAINFRAME = 128;           // tray icon
constexpr UINT IDB_PROGRESS = 130;            // 480 x 128, 24-bit: "Printing in progress"
constexpr UINT IDS_SOCKETS_INIT_FAILED = 103; // "Windows sockets initialization failed."
constexpr UINT IDS_TRAY_TIP = 104;            // "Vardeo Printer Driver"
constexpr UINT IDS_APP_TITLE = 57344;         // "Vardeo": message box title and settings key

// The text of string resource `id`; empty for a number the table lacks.
std::string LoadResourceString(UINT id);

// Icon resource `id` from the program's Qt resources; a null icon for an
// unknown number.
QIcon LoadResourceIcon(UINT id);

// Bitmap resource `id` as a 24-bit image; a null image for an unknown number.
QImage LoadResourceBitmap(UINT id);
