// Loads a port monitor as the print spooler does: LoadLibraryA of its module,
// then InitializePrintMonitor2 with a MONITORINIT whose registry root is the
// monitor's own key below HKEY_LOCAL_MACHINE and whose MONITORREG functions
// reach the registry with wide names, relative to the key handles they hand
// out. The host keeps the MONITORINIT alive as long as the module is loaded,
// since its address is the monitor handle.
#pragma once

#include "platform/Registry.h"
#include "platform/SpoolerTypes.h"

#include <string>

// The port monitor module and its key below HKEY_LOCAL_MACHINE.
constexpr const char* kPortMonitorModule = "libvardport.so";
constexpr const char* kPortMonitorKey = "System\\Print\\Monitors\\Vardeo Port Monitor";

class CPortMonitorHost {
public:
    CPortMonitorHost() = default;
    ~CPortMonitorHost();
    CPortMonitorHost(const CPortMonitorHost&) = delete;
    CPortMonitorHost& operator=(const CPortMonitorHost&) = delete;

    // Loads `module` and initialises it. False with `error` describing why.
    bool Load(std::string& error, const char* module = kPortMonitorModule,
              const char* monitorKey = kPortMonitorKey);
    void Unload();

    const MONITOR2* Table() const { return m_pTable; }
    HANDLE Monitor() const { return m_hMonitor; }
    HKEY RootKey() const { return m_hRoot; }

    // Install step for a port until ports are added through the monitor's
    // administration: creates "Ports\<port>" with the monitor's description.
    // True when the key exists afterwards; `created` tells whether it was new.
    static bool InstallPortKey(const std::string& port, bool& created,
                               const char* monitorKey = kPortMonitorKey);
    static bool PortKeyExists(const std::string& port, const char* monitorKey = kPortMonitorKey);

    // The MONITORREG functions lent to the monitor.
    static const MONITORREG& RegistryFunctions();

private:
    HMODULE m_hModule = nullptr;
    HKEY m_hRoot = nullptr;
    MONITORINIT m_init{};
    HANDLE m_hMonitor = nullptr;
    const MONITOR2* m_pTable = nullptr;
};
