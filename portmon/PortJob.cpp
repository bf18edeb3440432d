#include "portmon/PortJob.h"

#include "portmon/JobFile.h"
#include "portmon/NotifyMonitor.h"
#include "portmon/PortHandle.h"

#include "platform/CFile.h"
#include "platform/GlobalMemory.h"
#include "platform/LastError.h"
#include "platform/LoadedModule.h"
#include "platform/WideString.h"

#include <cstring>
#include <new>
#include <unistd.h>

namespace {

constexpr DWORD kRegKeyMissing = static_cast<DWORD>(REGDB_E_KEYMISSING);
// The longest port name a port record holds.
constexpr std::size_t kMaxPortNameChars = kPortNameChars - 1;

// The port record behind a handle, locked for the object's life; null when
// the handle is not a live block of a port record's size.
class PortLock {
public:
    explicit PortLock(HANDLE hPort) {
        if (hPort && GlobalSize(hPort) == sizeof(PortHandle))
            m_port = static_cast<PortHandle*>(GlobalLock(hPort));
        if (m_port)
            m_hPort = hPort;
    }
    ~PortLock() {
        // Unlocking sets the last-error code; keep the entry's own.
        if (m_hPort) {
            DWORD error = GetLastError();
            GlobalUnlock(m_hPort);
            SetLastError(error);
        }
    }
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;
    PortHandle* operator->() const { return m_port; }
    PortHandle& operator*() const { return *m_port; }
    explicit operator bool() const { return m_port != nullptr; }

private:
    HANDLE m_hPort = nullptr;
    PortHandle* m_port = nullptr;
};

// Ends the current job's state; an open job file is closed without more.
void ClearJob(PortHandle& port) {
    std::memset(&port.config, 0, sizeof port.config);
    std::memset(port.wszPrinterName, 0, sizeof port.wszPrinterName);
    port.dwJobId = 0;
    delete port.pJobFile;
    port.pJobFile = nullptr;
}

// Drops the job file that is still open, hence unfinished and never
// announced; the spooler still holds the job's bytes. A file that EndDocPort
// finished belongs to the monitor program and is never touched here.
void DiscardJobFile(PortHandle& port) {
    if (!port.pJobFile)
        return;
    port.pJobFile->Abort();
    delete port.pJobFile;
    port.pJobFile = nullptr;
    if (port.szJobFile[0])
        ::unlink(port.szJobFile);
    port.szJobFile[0] = '\0';
}

// Removes the job from the print queue through the spooler's client functions.
void CancelSpoolerJob(const PortHandle& port) {
    LoadedModule winspool("winspool.drv");
    auto openPrinter = winspool.Proc<OpenPrinterWProc>("OpenPrinterW");
    auto setJob = winspool.Proc<SetJobWProc>("SetJobW");
    auto closePrinter = winspool.Proc<ClosePrinterProc>("ClosePrinter");
    if (!openPrinter || !setJob || !closePrinter)
        return;
    WCHAR printerName[kPrinterNameChars];
    std::memcpy(printerName, port.wszPrinterName, sizeof printerName);
    HANDLE printer = nullptr;
    if (openPrinter(printerName, &printer, nullptr)) {
        setJob(printer, port.dwJobId, 0, nullptr, JOB_CONTROL_CANCEL);
        closePrinter(printer);
    }
}

} // namespace

BOOL OpenPort(HANDLE hMonitor, LPWSTR pName, PHANDLE pHandle) {
    try {
        if (!pName || !pHandle)
            return FailWith(ERROR_INVALID_PARAMETER);
        // A longer name would be cut and then find another port's key.
        std::string name = WideToUtf8(WideView(pName));
        std::u16string wide = Utf8ToWide(name);
        if (wide.empty() || wide.size() > kMaxPortNameChars)
            return FailWith(ERROR_INVALID_NAME);
        HGLOBAL block = GlobalAlloc(GHND, sizeof(PortHandle));
        if (!block)
            return FailWith(ERROR_NOT_ENOUGH_MEMORY);
        auto* port = static_cast<PortHandle*>(GlobalLock(block));
        port->hMonitor = hMonitor;
        std::memcpy(port->wszPortName, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
        GlobalUnlock(block);
        *pHandle = block;
        return TRUE;
    } catch (...) {
        return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    }
}

BOOL OpenPortFirstGeneration(LPWSTR pName, PHANDLE pHandle) {
    return OpenPort(nullptr, pName, pHandle);
}

BOOL StartDocPort(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD, LPBYTE) {
    try {
        PortLock port(hPort);
        if (!port)
            return FailWith(ERROR_INVALID_HANDLE);
        // A job that was never ended is incomplete: nothing of it is handed on.
        DiscardJobFile(*port);
        ClearJob(*port);
        std::string printer = WideToUtf8(WideView(pPrinterName));
        Utf8ToWideBuf(printer.c_str(), port->wszPrinterName, kPrinterNameChars);
        port->dwJobId = JobId;

        if (!LoadPortConfig(port->wszPortName, &port->config, port->hMonitor))
            return FailWith(kRegKeyMissing);
        DWORD error = ERROR_SUCCESS;
        std::unique_ptr<CFile> file =
            StartJobFile(port->config.szDirectory, port->szJobFile, sizeof port->szJobFile, error);
        if (!file) {
            // Failing here keeps the job in the queue instead of losing its bytes.
            ClearJob(*port);
            return FailWith(error);
        }
        port->pJobFile = file.release();
        return TRUE;
    } catch (...) {
        return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    }
}

BOOL WritePort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten) {
    try {
        if (pcbWritten)
            *pcbWritten = 0;
        PortLock port(hPort);
        if (!port)
            return FailWith(ERROR_INVALID_HANDLE);
        if (!port->pJobFile)
            return FailWith(ERROR_WRITE_FAULT);
        if (cbBuf > 0 && !pBuffer)
            return FailWith(ERROR_INVALID_PARAMETER);
        try {
            port->pJobFile->Write(pBuffer, cbBuf);
        } catch (const CFileException& e) {
            DiscardJobFile(*port);
            return FailWith(ErrorFromErrno(e.m_lOsError));
        }
        if (pcbWritten)
            *pcbWritten = cbBuf;
        return TRUE;
    } catch (...) {
        return FailWith(ERROR_WRITE_FAULT);
    }
}

BOOL ReadPort(HANDLE hPort, LPBYTE, DWORD, LPDWORD pcbRead) {
    if (pcbRead)
        *pcbRead = 0;
    PortLock port(hPort);
    return FailWith(port ? ERROR_NOT_SUPPORTED : ERROR_INVALID_HANDLE);
}

BOOL EndDocPort(HANDLE hPort) {
    try {
        PortLock port(hPort);
        if (!port)
            return FailWith(ERROR_INVALID_HANDLE);
        if (!port->pJobFile) {
            // Nothing was stored (a failed write or no StartDocPort): announce
            // nothing and leave the job in the queue.
            ClearJob(*port);
            port->szJobFile[0] = '\0';
            return FailWith(ERROR_WRITE_FAULT);
        }
        // Only now does the file get its job file name: a monitor never
        // takes a file that is still being written.
        DWORD error = ERROR_SUCCESS;
        BOOL finished =
            FinishJobFile(*port->pJobFile, port->szJobFile, sizeof port->szJobFile, error);
        delete port->pJobFile;
        port->pJobFile = nullptr;
        if (!finished) {
            ClearJob(*port);
            return FailWith(error);
        }

        NotifyMonitor(port->szJobFile);
        CancelSpoolerJob(*port);
        ClearJob(*port);
        return TRUE;
    } catch (...) {
        return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    }
}

BOOL ClosePort(HANDLE hPort) {
    if (!hPort)
        return TRUE;
    {
        PortLock port(hPort);
        if (!port)
            return TRUE;
        // The spooler gave the job up before its end: the file is incomplete.
        DiscardJobFile(*port);
        ClearJob(*port);
    }
    GlobalFree(hPort);
    return TRUE;
}

BOOL SetPortTimeOuts(HANDLE hPort, LPCOMMTIMEOUTS, DWORD) {
    PortLock port(hPort);
    if (!port)
        return FailWith(ERROR_INVALID_HANDLE);
    return TRUE;
}

void Shutdown(HANDLE) {}
