// The monitor program's string table. It is kept apart from the pictures and
// menus so that the settings store, which names its key after the program,
// links without Qt (the vardeo command line reads and writes the settings).
#pragma once

#include "platform/WinTypes.h"

#include <string>

constexpr UINT IDS_SOCKETS_INIT_FAILED = 103; // "Windows sockets initialization failed."
constexpr UINT IDS_TRAY_TIP = 104;            // "Vardeo Printer Driver"
constexpr UINT IDS_APP_TITLE = 57344;         // "Vardeo": message box title and settings key

// The text of string resource `id`; empty for a number the table lacks.
std::string LoadResourceString(UINT id);
