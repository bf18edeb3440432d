/*
 * Implements the exported spooler client calls over a process-wide table of heap-allocated
 * PrinterHandle objects, where each handle value is the object's address. Open makes either a
 * plain printer handle, checked against CSpoolerQueue, or an administration handle that owns a
 * CXcvChannel. PrinterOf and ChannelOf find a handle in the table under g_mutex before using it,
 * so SetJobW accepts only plain printers and XcvDataW accepts only administration handles.
 */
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
    // Set only for administration handles; it is shared so XcvDataW can keep using the channel
    // after ClosePrinter frees the handle.
    std::shared_ptr<CXcvChannel> xcv;
};

std::mutex g_mutex;
// Allocated once and never freed, so the table still works for calls made while static objects are
// being destroyed.
std::set<PrinterHandle*>& Handles() {
    static auto* handles = new std::set<PrinterHandle*>;
    return *handles;
}

// The printer's name, or false for a handle that is not an open printer.
bool PrinterOf(HANDLE h, std::string& name) {
    std::lock_guard lock(g_mutex);
    auto* printer = static_cast<PrinterHandle*>(h);
    // An administration handle does not count as an open printer here, so SetJobW on one answers
    // ERROR_INVALID_HANDLE.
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
    // This is null for a plain printer handle, and XcvDataW then rejects it as an invalid handle.
    return printer->xcv;
}

BOOL Open(const std::string& name, ACCESS_MASK desired, PHANDLE phPrinter) {
    if (!phPrinter)
        return FailWith(ERROR_INVALID_PARAMETER);
    *phPrinter = nullptr;
    // The unique_ptr owns the handle until it enters the table, so every early return frees it.
    auto printer = std::make_unique<PrinterHandle>();
    printer->name = name;
    if (CXcvChannel::IsXcvName(name)) {
        printer->xcv = std::make_shared<CXcvChannel>();
        DWORD rc = printer->xcv->Open(name, desired);
        if (rc != ERROR_SUCCESS)
            return FailWith(rc);
    } else if (!CSpoolerQueue::IsValidPrinterName(name) || !CSpoolerQueue().FindPrinter(name)) {
        return FailWith(ERROR_INVALID_PRINTER_NAME);
    }
    std::lock_guard lock(g_mutex);
    // A handle is registered only after its open succeeded, so a failed open leaves nothing in the
    // table and *phPrinter null.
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
        return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    }
}

BOOL OpenPrinterA(LPSTR pPrinterName, PHANDLE phPrinter, PRINTER_DEFAULTSA* pDefault) {
    try {
        // A null name becomes an empty string, and the narrow name is used as it is, without
        // conversion.
        return Open(pPrinterName ? pPrinterName : "", pDefault ? pDefault->DesiredAccess : 0,
                    phPrinter);
    } catch (...) {
        return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    }
}

BOOL SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE, DWORD Command) {
    try {
        std::string name;
        if (!PrinterOf(hPrinter, name))
            return FailWith(ERROR_INVALID_HANDLE);
        if (Level != 0 || (Command != JOB_CONTROL_CANCEL && Command != JOB_CONTROL_DELETE))
            return FailWith(ERROR_NOT_SUPPORTED);
        DWORD rc = CSpoolerQueue().CancelJob(name, JobId);
        if (rc != ERROR_SUCCESS)
            return FailWith(rc);
        return TRUE;
    } catch (...) {
        return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    }
}

BOOL ClosePrinter(HANDLE hPrinter) {
    std::unique_ptr<PrinterHandle> printer;
    {
        std::lock_guard lock(g_mutex);
        auto* found = static_cast<PrinterHandle*>(hPrinter);
        // erase returns 0 for an unknown or already closed handle, so a second ClosePrinter on the
        // same value fails instead of freeing the object twice.
        if (!found || !Handles().erase(found))
            return FailWith(ERROR_INVALID_HANDLE);
        printer.reset(found);
    }
    // A channel still in use by another thread closes when that call returns.
    return TRUE;
}

BOOL EnumPortsW(LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded,
                LPDWORD pcReturned) {
    try {
        if (!pcbNeeded || !pcReturned)
            return FailWith(ERROR_INVALID_PARAMETER);
        *pcbNeeded = 0;
        *pcReturned = 0;
        // Only the local spooler is served: any non-empty server name fails.
        if (pName && *pName)
            return FailWith(ERROR_INVALID_NAME);
        DWORD rc = CSpoolerPorts::EnumPorts(Level, pPorts, cbBuf, *pcbNeeded, *pcReturned);
        if (rc != ERROR_SUCCESS)
            return FailWith(rc);
        return TRUE;
    } catch (...) {
        return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    }
}

BOOL XcvDataW(HANDLE hXcv, LPCWSTR pszDataName, LPBYTE pInputData, DWORD cbInputData,
              LPBYTE pOutputData, DWORD cbOutputData, LPDWORD pcbOutputNeeded, LPDWORD pdwStatus) {
    try {
        std::shared_ptr<CXcvChannel> channel = ChannelOf(hXcv);
        if (!channel)
            return FailWith(ERROR_INVALID_HANDLE);
        // The handle is checked before the arguments, so an unknown handle is reported even when
        // an argument is also null.
        if (!pszDataName || !pcbOutputNeeded || !pdwStatus)
            return FailWith(ERROR_INVALID_PARAMETER);
        *pdwStatus = channel->Data(pszDataName, pInputData, cbInputData, pOutputData, cbOutputData,
                                   pcbOutputNeeded);
        // TRUE only means the command reached the monitor; the monitor's own result, possibly an
        // error, is in *pdwStatus.
        return TRUE;
    } catch (...) {
        return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    }
}
