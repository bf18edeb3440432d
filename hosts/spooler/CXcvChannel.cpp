/*
 * Opens an XCV channel to a hosted port monitor named by ",XcvMonitor <monitor>" or ",XcvPort
 * <port>" and relays XcvData calls to it. Open picks the monitor, grants enumerate access and adds
 * administer access only when it is asked for and CAdminAccess allows it, loads the monitor into
 * m_host and calls its XcvOpenPort. Data needs a successful Open. Close closes the handle and
 * unloads the monitor; Open and the destructor both call it, so one object holds at most one
 * channel.
 */
#include "hosts/spooler/CXcvChannel.h"

#include "hosts/spooler/CAdminAccess.h"
#include "hosts/spooler/CSpoolerPorts.h"

#include "platform/LastError.h"
#include "platform/WideString.h"

namespace {

constexpr const char* kMonitorKeyword = ",XcvMonitor ";
constexpr const char* kPortKeyword = ",XcvPort ";

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

const HostedMonitor* FindMonitor(const std::string& name) {
    for (const HostedMonitor& monitor : CPortMonitorHost::HostedMonitors())
        if (monitor.name == name)
            return &monitor;
    return nullptr;
}

} // namespace

bool CXcvChannel::IsXcvName(const std::string& printerName) {
    return !printerName.empty() && printerName[0] == ',';
}

CXcvChannel::~CXcvChannel() {
    Close();
}

DWORD CXcvChannel::Open(const std::string& printerName, ACCESS_MASK desiredAccess) {
    // Reopening first releases any earlier handle and loaded monitor.
    Close();
    const HostedMonitor* monitor = nullptr;
    if (StartsWith(printerName, kMonitorKeyword)) {
        // The keyword ends in a space, so the rest must equal a hosted monitor's name exactly,
        // e.g. ",XcvMonitor Local Port" looks up "Local Port".
        monitor = FindMonitor(printerName.substr(std::string(kMonitorKeyword).size()));
    } else if (StartsWith(printerName, kPortKeyword)) {
        std::u16string port = Utf8ToWide(printerName.substr(std::string(kPortKeyword).size()));
        // "FILE:" is the spooler's own port in List and has no hosted monitor behind it.
        if (port == Utf8ToWide(kFilePortName))
            return ERROR_INVALID_PRINTER_NAME;
        // A port that no monitor lists goes to the first hosted monitor.
        monitor = &CPortMonitorHost::HostedMonitors().front();
        for (const SpoolerPort& listed : CSpoolerPorts::List())
            if (listed.name == port) {
                // A listed port whose monitor is not hosted leaves `monitor` null and is refused
                // below.
                monitor = FindMonitor(WideToUtf8(listed.monitor));
                break;
            }
    }
    // Also reached for a comma name with neither keyword.
    if (!monitor)
        return ERROR_INVALID_PRINTER_NAME;

    ACCESS_MASK granted = SERVER_ACCESS_ENUMERATE;
    if (desiredAccess & SERVER_ACCESS_ADMINISTER) {
        if (!CAdminAccess::MayAdminister())
            return ERROR_ACCESS_DENIED;
        granted |= SERVER_ACCESS_ADMINISTER;
    }
    std::string error;
    if (!m_host.Load(error, monitor->module.c_str(), monitor->key.c_str()))
        return ERROR_MOD_NOT_FOUND;
    const MONITOR2* table = m_host.Table();
    // All three Xcv entries are required; without them the monitor is unloaded again.
    if (!table->pfnXcvOpenPort || !table->pfnXcvDataPort || !table->pfnXcvClosePort) {
        m_host.Unload();
        return ERROR_NOT_SUPPORTED;
    }
    // Both keywords end in a space, so the object is the monitor or port name that follows.
    std::u16string object = Utf8ToWide(printerName.substr(printerName.find(' ') + 1));
    HANDLE hXcv = nullptr;
    // Cleared first so that a failure which sets no error is reported as ERROR_INVALID_PARAMETER.
    SetLastError(ERROR_SUCCESS);
    if (!table->pfnXcvOpenPort(m_host.Monitor(), object.c_str(), granted, &hXcv)) {
        DWORD failure = GetLastError() ? GetLastError() : ERROR_INVALID_PARAMETER;
        m_host.Unload();
        return failure;
    }
    m_hXcv = hXcv;
    return ERROR_SUCCESS;
}

DWORD CXcvChannel::Data(LPCWSTR command, const BYTE* input, DWORD inputSize, LPBYTE output,
                        DWORD outputSize, LPDWORD needed) {
    // Data on a channel that is not open.
    if (!m_hXcv)
        return ERROR_INVALID_HANDLE;
    return m_host.Table()->pfnXcvDataPort(m_hXcv, command, input, inputSize, output, outputSize,
                                          needed);
}

void CXcvChannel::Close() {
    if (m_hXcv)
        m_host.Table()->pfnXcvClosePort(m_hXcv);
    m_hXcv = nullptr;
    m_host.Unload();
}
