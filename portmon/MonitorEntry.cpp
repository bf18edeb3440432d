#include "portmon/MonitorEntry.h"

#include "portmon/PortJob.h"
#include "portmon/PortRegistry.h"

#include "platform/ModuleLoader.h"

#include <atomic>

namespace {

std::atomic<HINSTANCE> g_hInstance{nullptr};

// Administration and user-interface slots are filled by the parts of the
// monitor that provide them; until then the spooler sees them empty.
MONITOR2 g_monitor2 = {
    sizeof(MONITOR2),
    nullptr, // EnumPorts
    OpenPort,
    nullptr, // OpenPortEx
    StartDocPort,     WritePort, ReadPort, EndDocPort, ClosePort,
    nullptr, // AddPort
    nullptr, // AddPortEx
    nullptr, // ConfigurePort
    nullptr, // DeletePort
    nullptr, // GetPrinterDataFromPort
    SetPortTimeOuts,
    nullptr, // XcvOpenPort
    nullptr, // XcvDataPort
    nullptr, // XcvClosePort
    Shutdown,
    nullptr, // SendRecvBidiDataFromPort
};

MONITOREX g_monitorEx = {
    sizeof(MONITOR),
    {
        nullptr, // EnumPorts
        OpenPortFirstGeneration,
        nullptr, // OpenPortEx
        StartDocPort, WritePort, ReadPort, EndDocPort, ClosePort,
        nullptr, // AddPort
        nullptr, // AddPortEx
        nullptr, // ConfigurePort
        nullptr, // DeletePort
        nullptr, // GetPrinterDataFromPort
        SetPortTimeOuts,
        nullptr, // XcvOpenPort
        nullptr, // XcvDataPort
        nullptr, // XcvClosePort
    },
};

} // namespace

HINSTANCE ModuleInstance() {
    return g_hInstance.load();
}

MONITOR2* InitializePrintMonitor2(MONITORINIT* pMonitorInit, PHANDLE phMonitor) {
    if (phMonitor)
        *phMonitor = pMonitorInit;
    return &g_monitor2;
}

MONITOREX* InitializePrintMonitor(LPWSTR pRegistryRoot) {
    try {
        return SetFirstGenerationRoot(pRegistryRoot) ? &g_monitorEx : nullptr;
    } catch (...) {
        return nullptr;
    }
}

BOOL DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID) {
    // Thread notifications do not exist here, so there is nothing to turn off.
    if (dwReason == DLL_PROCESS_ATTACH)
        g_hInstance = hInstance;
    return TRUE;
}
