#include "portmon/MonitorEntry.h"

#include "portmon/PortAdmin.h"
#include "portmon/PortJob.h"
#include "portmon/PortList.h"
#include "portmon/PortRegistry.h"
#include "portmon/PortUI.h"
#include "portmon/PortXcv.h"

#include "platform/ModuleLoader.h"

#include <atomic>

namespace {

std::atomic<HINSTANCE> g_hInstance{nullptr};

// The second generation administers ports through the Xcv slots only (its
// dialogs are in the MONITORUI table); the first generation through AddPort
// (with its dialog), AddPortEx, ConfigurePort and DeletePort.
// clang-format off
MONITOR2 g_monitor2 = {
    sizeof(MONITOR2),
    EnumPorts,
    OpenPort,
    nullptr, // OpenPortEx
    StartDocPort, WritePort, ReadPort, EndDocPort, ClosePort,
    nullptr, // AddPort
    nullptr, // AddPortEx
    nullptr, // ConfigurePort
    nullptr, // DeletePort
    nullptr, // GetPrinterDataFromPort
    SetPortTimeOuts,
    XcvOpenPort,
    XcvDataPort,
    XcvClosePort,
    Shutdown,
    nullptr, // SendRecvBidiDataFromPort
};

MONITOREX g_monitorEx = {
    sizeof(MONITOR),
    {
        EnumPortsFirstGeneration,
        OpenPortFirstGeneration,
        nullptr, // OpenPortEx
        StartDocPort, WritePort, ReadPort, EndDocPort, ClosePort,
        AddPort,
        AddPortEx,
        ConfigurePort,
        DeletePort,
        nullptr, // GetPrinterDataFromPort
        SetPortTimeOuts,
        nullptr, // XcvOpenPort
        nullptr, // XcvDataPort
        nullptr, // XcvClosePort
    },
};

MONITORUI g_monitorUI = {
    sizeof(MONITORUI),
    AddPortUI,
    ConfigurePortUI,
    DeletePortUI,
};
// clang-format on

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

MONITORUI* InitializePrintMonitorUI() {
    return &g_monitorUI;
}

BOOL DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID) {
    // Thread notifications do not exist here, so there is nothing to turn off.
    if (dwReason == DLL_PROCESS_ATTACH)
        g_hInstance = hInstance;
    return TRUE;
}
