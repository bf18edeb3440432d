/*
 * Wraps one port-monitor job. Start opens the port once and starts the document, Write and End
 * work only while the job is started, and the destructor closes any open port. Each call clears
 * the last error first, so PortError can tell the port's own error from the fallback code.
 */
#include "hosts/spooler/CPortJob.h"

#include "platform/LastError.h"
#include "platform/WideString.h"

namespace {

// The port's last error, or `otherwise` when it set none.
DWORD PortError(DWORD otherwise) {
    DWORD error = GetLastError();
    return error ? error : otherwise;
}

} // namespace

CPortJob::CPortJob(const CPortMonitorHost& monitor)
    : m_table(*monitor.Table()), m_hMonitor(monitor.Monitor()) {}

CPortJob::~CPortJob() {
    if (m_hPort)
        m_table.pfnClosePort(m_hPort);
}

DWORD CPortJob::Start(const std::string& port, const std::string& printer, DWORD jobId) {
    std::u16string widePort = Utf8ToWide(port);
    std::u16string widePrinter = Utf8ToWide(printer);
    SetLastError(ERROR_SUCCESS);
    // A port already open from an earlier Start is reused; only StartDocPort runs again.
    if (!m_hPort && !m_table.pfnOpenPort(m_hMonitor, widePort.data(), &m_hPort)) {
        m_hPort = nullptr;
        return PortError(ERROR_INVALID_HANDLE);
    }
    if (!m_table.pfnStartDocPort(m_hPort, widePrinter.data(), jobId, 1, nullptr))
        return PortError(ERROR_WRITE_FAULT);
    m_bStarted = true;
    return ERROR_SUCCESS;
}

DWORD CPortJob::Write(const BYTE* data, DWORD size) {
    if (!m_bStarted)
        return ERROR_INVALID_HANDLE;
    DWORD written = 0;
    SetLastError(ERROR_SUCCESS);
    if (!m_table.pfnWritePort(m_hPort, const_cast<LPBYTE>(data), size, &written) || written != size)
        return PortError(ERROR_WRITE_FAULT);
    return ERROR_SUCCESS;
}

DWORD CPortJob::End() {
    if (!m_bStarted)
        return ERROR_INVALID_HANDLE;
    // The job counts as ended even if EndDocPort fails, so a second End returns
    // ERROR_INVALID_HANDLE.
    m_bStarted = false;
    SetLastError(ERROR_SUCCESS);
    if (!m_table.pfnEndDocPort(m_hPort))
        return PortError(ERROR_WRITE_FAULT);
    return ERROR_SUCCESS;
}
