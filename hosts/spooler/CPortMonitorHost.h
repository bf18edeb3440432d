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
#include <vector>

// The port monitor's name, module and key below HKEY_LOCAL_MACHINE.
constexpr const char* kPortMonitorName = "Vardeo Port Monitor";
constexpr const char* kPortMonitorModule = "libvardport.so";
constexpr const char* kPortMonitorKey = "System\\Print\\Monitors\\Vardeo Port Monitor";

// A monitor the spooler hosts: the name clients use (",XcvMonitor NAME"), its
// module and its registry root.
struct HostedMonitor {
    std::string name;
    std::string module;
    std::string key;
};

class CPortMonitorHost {
public:
    CPortMonitorHost() = default;
    ~CPortMonitorHost();
    CPortMonitorHost(const CPortMonitorHost&) = delete;
    CPortMonitorHost& operator=(const CPortMonitorHost&) = delete;

    // Loads `module` and initialises it; the monitor's root key is created
    // when missing. False with `error` describing why.
    bool Load(std::string& error, const char* module = kPortMonitorModule,
              const char* monitorKey = kPortMonitorKey);
    void Unload();

    const MONITOR2* Table() const { return m_pTable; }
    HANDLE Monitor() const { return m_hMonitor; }
    HKEY RootKey() const { return m_hRoot; }

    // The monitors this spooler hosts, in the order their ports are listed.
    static const std::vector<HostedMonitor>& HostedMonitors();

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
