// The add-port interaction of the user interface: propose the first free name
// "Vardeo%d:", let the user edit it in dialog 100, make it end in ':', and
// while the name is in use (or its check fails) say so and start again with a
// fresh proposal; then add the port and store its configuration.
//
// AddPortDialog works through the administration channel `printer` (proposals
// 1 to 9 checked with "PortExists", then "AddPort" and "SetConfig"); the
// first generation's AddPortWithDialog asks the local spooler directly
// (proposals 1 to 99, IsPortListed) and writes the registry itself. Names
// are checked by the administration functions (PortAdmin.h) before they
// reach the registry; a refused name ends the interaction with that result.
#pragma once

#include "portmon/PortDialogRunner.h"

#include "platform/WinTypes.h"

#include <string>

// Highest number the proposals try.
constexpr int kProposalsUI = 9;
constexpr int kProposalsFirstGeneration = 99;

// 0 when the port was added and configured, with its name in `name`;
// ERROR_CANCELLED when the user cancelled the dialog or the conflict message;
// ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION when no window can be shown;
// otherwise the refusing command's result (e.g. 5, 87).
DWORD AddPortDialog(PortDialogRunner& dialogs, HWND window, HANDLE printer, std::u16string& name);

// The first generation's AddPort: FALSE with ERROR_ACCESS_DENIED for any
// server name, ERROR_CANCELLED on cancel, ERROR_INVALID_PARAMETER when the
// port cannot be added or configured.
BOOL AddPortWithDialog(PortDialogRunner& dialogs, LPCWSTR server, HWND window);
