#include "hosts/winspool/WinspoolClient.h"

#include "hosts/spooler/CSpoolerQueue.h"

#include "platform/LastError.h"
#include "platform/WideString.h"

#include <mutex>
#include <set>
#include <string>

namespace {

struct PrinterHandle {
    std::string name;
};

std::mutex g_mutex;
std::set<PrinterHandle*>& Handles() {
    static auto* handles = new std::set<PrinterHandle*>;
    return *handles;
}

// The printer's name, or false for a handle that is not open.
bool PrinterOf(HANDLE h, std::string& name) {
    std::lock_guard lock(g_mutex);
    auto* printer = static_cast<PrinterHandle*>(h);
    if (!printer || !Handles().count(printer))
        return false;
    name = printer->name;
    return true;
}

} // namespace

BOOL OpenPrinterW(LPWSTR pPrinterName, PHANDLE phPrinter, PRINTER_DEFAULTSW*) {
    try {
        if (!phPrinter) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        *phPrinter = nullptr;
        std::string name = WideToUtf8(WideView(pPrinterName));
        CSpoolerQueue queue;
        if (!CSpoolerQueue::IsValidPrinterName(name) || !queue.FindPrinter(name)) {
            SetLastError(ERROR_INVALID_PRINTER_NAME);
            return FALSE;
        }
        auto* printer = new PrinterHandle{name};
        std::lock_guard lock(g_mutex);
        Handles().insert(printer);
        *phPrinter = printer;
        return TRUE;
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
    std::lock_guard lock(g_mutex);
    auto* printer = static_cast<PrinterHandle*>(hPrinter);
    if (!printer || !Handles().erase(printer)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete printer;
    return TRUE;
}
