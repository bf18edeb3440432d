#include "hosts/winspool/WinspoolClient.h"

#include "hosts/spooler/CSpoolerPorts.h"
#include "hosts/spooler/CSpoolerQueue.h"
#include "hosts/spooler/CXcvChannel.h"

#include "platform/LastError.h"
#include "platform/WideString.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace {

// A printer, or an administration channel (xcv set).
struct PrinterHandle {
    std::string name;
    std::shared_ptr<CXcvChannel> xcv;
};

std::mutex g_mutex;
std::set<PrinterHandle*>& Handles() {
    static auto* handles = new std::set<PrinterHandle*>;
    return *handles;
}

// The printer's name, or false for a handle that is not an open printer.
bool PrinterOf(HANDLE h, std::string& name) {
    std::lock_guard lock(g_mutex);
    auto* printer = static_cast<PrinterHandle*>(h);
    if (!printer || !Handles().count(printer) || printer->xcv)
        return false;
    name = printer->name;
    return true;
}

// The channel behind an administration handle; it stays alive for the caller
// even when the handle is closed meanwhile.
std::shared_ptr<CXcvChannel> ChannelOf(HANDLE h) {
    std::lock_guard lock(g_mutex);
    auto* printer = static_cast<PrinterHandle*>(h);
    if (!printer || !Handles().count(printer))
        return nullptr;
    return printer->xcv;
}

BOOL Open(const std::string& name, ACCESS_MASK desired, PHANDLE phPrinter) {
    if (!phPrinter) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phPrinter = nullptr;
    auto printer = std::make_unique<PrinterHandle>();
    printer->name = name;
    if (CXcvChannel::IsXcvName(name)) {
        printer->xcv = std::make_shared<CXcvChannel>();
        DWORD rc = printer->xcv->Open(name, desired);
        if (rc != ERROR_SUCCESS) {
            SetLastError(rc);
            return FALSE;
        }
    } else if (!CSpoolerQueue::IsValidPrinterName(name) || !CSpoolerQueue().FindPrinter(name)) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return FALSE;
    }
    std::lock_guard lock(g_mutex);
    Handles().insert(printer.get());
    *phPrinter = printer.release();
    return TRUE;
}

} // namespace

BOOL OpenPrinterW(LPWSTR pPrinterName, PHANDLE phPrinter, PRINTER_DEFAULTSW* pDefault) {
    try {
        return Open(WideToUtf8(WideView(pPrinterName)), pDefault ? pDefault->DesiredAccess : 0,
                    phPrinter);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

BOOL OpenPrinterA(LPSTR pPrinterName, PHANDLE phPrinter, PRINTER_DEFAULTSA* pDefault) {
    try {
        return Open(pPrinterName ? pPrinterName : "", pDefault ? pDefault->DesiredAccess : 0,
                    phPrinter);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

BOOL SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE, DWORD Command) {
    try {
        std::string name;
        if (!PrinterOf(hPrinter, name)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (Level != 0 || (Command != JOB_CONTROL_CANCEL && Command != JOB_CONTROL_DELETE)) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        DWORD rc = CSpoolerQueue().CancelJob(name, JobId);
        if (rc != ERROR_SUCCESS) {
            SetLastError(rc);
            return FALSE;
        }
        return TRUE;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

BOOL ClosePrinter(HANDLE hPrinter) {
    std::unique_ptr<PrinterHandle> printer;
    {
        std::lock_guard lock(g_mutex);
        auto* found = static_cast<PrinterHandle*>(hPrinter);
        if (!found || !Handles().erase(found)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        printer.reset(found);
    }
    // A channel still in use by another thread closes when that call returns.
    return TRUE;
}

BOOL EnumPortsW(LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded,
                LPDWORD pcReturned) {
    try {
        if (!pcbNeeded || !pcReturned) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        *pcbNeeded = 0;
        *pcReturned = 0;
        if (pName && *pName) {
            SetLastError(ERROR_INVALID_NAME);
            return FALSE;
        }
        DWORD rc = CSpoolerPorts::EnumPorts(Level, pPorts, cbBuf, *pcbNeeded, *pcReturned);
        if (rc != ERROR_SUCCESS) {
            SetLastError(rc);
            return FALSE;
        }
        return TRUE;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

BOOL XcvDataW(HANDLE hXcv, LPCWSTR pszDataName, LPBYTE pInputData, DWORD cbInputData,
              LPBYTE pOutputData, DWORD cbOutputData, LPDWORD pcbOutputNeeded, LPDWORD pdwStatus) {
    try {
        std::shared_ptr<CXcvChannel> channel = ChannelOf(hXcv);
        if (!channel) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (!pszDataName || !pcbOutputNeeded || !pdwStatus) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        *pdwStatus = channel->Data(pszDataName, pInputData, cbInputData, pOutputData, cbOutputData,
                                   pcbOutputNeeded);
        return TRUE;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}
