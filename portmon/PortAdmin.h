// Adding, deleting and configuring ports: each port is a key below "Ports"
// in the monitor's registry root, named exactly as the port, with the string
// value "Description". The administration commands (PortXcv.h) and the
// first-generation AddPortEx/DeletePort entries come through here.
//
// A port name must follow the rule of platform/PortName.h; others are refused
// before the registry is touched. A name that the spooler already lists (for
// any monitor) cannot be added again.
#pragma once

#include "portmon/PortConfig.h"

#include "platform/SpoolerTypes.h"

#include <string>

// Creates "Ports\<name>" (and "Ports" when missing) with the monitor's name
// as description. FALSE when the name is invalid or already listed, or the
// key or its value cannot be written (the key may then exist).
BOOL CreatePortKey(const char* name, HANDLE hMonitor);
// Deletes "Ports\<name>"; TRUE when it was deleted.
BOOL DeletePortKey(HANDLE hMonitor, const char* name);
// Stores the record's description for its port (only the description). FALSE
// for an invalid record or port name, or when the key or value cannot be written.
BOOL SavePortConfig(const PortConfig* config, HANDLE hMonitor);

// First-generation entries (no monitor handle). AddPortEx takes the port name
// from the first field of a PORT_INFO_1W or PORT_INFO_2W (levels 1 and 2, else
// ERROR_INVALID_LEVEL); the server and monitor names are not examined.
// DeletePort refuses a server name. Failures set ERROR_INVALID_PARAMETER.
BOOL AddPortEx(LPWSTR pName, DWORD Level, LPBYTE lpBuffer, LPWSTR lpMonitorName);
BOOL DeletePort(LPWSTR pName, HWND hWnd, LPWSTR pPortName);
