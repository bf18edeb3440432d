// The port monitor's user interface: what the printer settings call to add,
// configure and delete a Vardeo port (the MONITORUI table), and the first
// generation's AddPort and ConfigurePort (the MONITOREX table).
//
// The MONITORUI entries change nothing themselves: they open the monitor or
// the port through the spooler (",XcvMonitor NAME", ",XcvPort NAME", with
// administer access) and send the administration commands, so the spooler's
// access check and the monitor's name checks apply to them as to any client.
// Windows (Qt) exist only while an entry shows them; nothing here runs on the
// job path. No exception leaves an entry.
#pragma once

#include "portmon/PortDialogRunner.h"

#include "platform/SpoolerTypes.h"

// Shows the add-port dialog. TRUE when a port was added, with its name in
// *ppszPortNameOut (fixed global memory, see MONITORUI) when that is given.
// FALSE with the last error: ERROR_INVALID_NAME (Xcv name too long), the
// spooler's reason the monitor cannot be opened, or AddPortDialog's result
// (ERROR_CANCELLED when the user cancelled).
BOOL AddPortUI(LPCWSTR pszServer, HWND hWnd, LPCWSTR pszMonitorNameIn, LPWSTR* ppszPortNameOut);
// Says that a Vardeo port has nothing to configure; TRUE once said.
BOOL ConfigurePortUI(LPCWSTR pszServer, HWND hWnd, LPCWSTR pszPortName);
// Deletes the port through "DeletePort", without asking; TRUE when deleted,
// otherwise FALSE with the last error (the command's result).
BOOL DeletePortUI(LPCWSTR pszServer, HWND hWnd, LPCWSTR pszPortName);

// First generation (the registry root of InitializePrintMonitor).
BOOL AddPort(LPWSTR pName, HWND hWnd, LPWSTR pMonitorName);
BOOL ConfigurePort(LPWSTR pName, HWND hWnd, LPWSTR pPortName);

// While a runner is set, the entries show their dialogs through it instead
// of Qt (tests answer them from a script); null restores Qt.
void SetPortDialogRunner(PortDialogRunner* runner);
