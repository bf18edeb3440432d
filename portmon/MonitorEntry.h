// The port monitor's exports, the only symbols the library shows: the spooler
// loads it, calls DllMain and then one of the initialisation entries, which
// hand back the table of port functions.
#pragma once

#include "platform/SpoolerTypes.h"

#define VARDPORT_EXPORT extern "C" __attribute__((visibility("default")))

// Keeps `init` as the monitor handle and returns the second-generation table.
VARDPORT_EXPORT MONITOR2* InitializePrintMonitor2(MONITORINIT* pMonitorInit, PHANDLE phMonitor);
// Keeps the registry root (at most 255 characters, else null) and returns the
// first-generation table.
VARDPORT_EXPORT MONITOREX* InitializePrintMonitor(LPWSTR pRegistryRoot);
// The user-interface table (PortUI.h) for the printer settings.
VARDPORT_EXPORT MONITORUI* InitializePrintMonitorUI();
VARDPORT_EXPORT BOOL DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved);

// The module instance recorded by DllMain.
HINSTANCE ModuleInstance();
