// One job through a port of a loaded port monitor, in the spooler's order:
// OpenPort, StartDocPort (printer name, job id), WritePort as the document's
// bytes come, then EndDocPort for a complete document. A job that is let go
// without End (its bytes stopped short, it was cancelled) is closed with
// ClosePort alone, so the port hands nothing incomplete on.
//
// The one way every host of the port monitor drives a job: the stand-in
// spooler and the CUPS backend.
#pragma once

#include "hosts/spooler/CPortMonitorHost.h"

#include <string>

class CPortJob {
public:
    // `monitor` must stay loaded for the job's life.
    explicit CPortJob(const CPortMonitorHost& monitor);
    // Closes the port; a document not ended is abandoned.
    ~CPortJob();
    CPortJob(const CPortJob&) = delete;
    CPortJob& operator=(const CPortJob&) = delete;

    // OpenPort and StartDocPort. Each call returns ERROR_SUCCESS or the
    // system error code of the failure (the port's last error).
    DWORD Start(const std::string& port, const std::string& printer, DWORD jobId);
    // WritePort of all `size` bytes; a short write is a failure.
    DWORD Write(const BYTE* data, DWORD size);
    // EndDocPort: the port hands the document on.
    DWORD End();

private:
    const MONITOR2& m_table;
    HANDLE m_hMonitor;
    HANDLE m_hPort = nullptr;
    bool m_bStarted = false;
};
