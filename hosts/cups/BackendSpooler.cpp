/*
 * Keeps one process-wide job record behind a mutex and hands out a single printer handle, the
 * address of a static byte. SetBackendJob must come first, since OpenPrinterW accepts only the
 * recorded printer name and an empty record matches none. OpenPrinterW and ClosePrinter count the
 * open handles. SetJobW cancel or delete of the recorded id sets the flag that BackendJobTaken
 * reports.
 */
#include "hosts/cups/BackendSpooler.h"

#include "platform/LastError.h"
#include "platform/WideString.h"

#include <mutex>
#include <string>

namespace {

struct BackendJob {
    std::u16string printer;
    DWORD id = 0;
    bool taken = false;
    // Successful opens minus closes. Every handle is the same address, so this count is what makes
    // a handle valid, and calls fail while it is zero.
    int openHandles = 0;
};

std::mutex g_mutex;
BackendJob g_job;
// The one printer handle there is: its address, never dereferenced.
char g_printerHandle;

bool IsPrinterHandle(HANDLE handle) {
    return handle == static_cast<HANDLE>(&g_printerHandle);
}

} // namespace

void SetBackendJob(LPCWSTR pPrinterName, DWORD JobId) {
    std::lock_guard lock(g_mutex);
    g_job.printer = std::u16string(WideView(pPrinterName));
    g_job.id = JobId;
    // A newly named job starts untaken, so a taken flag never carries over from an earlier job.
    g_job.taken = false;
}

BOOL BackendJobTaken() {
    std::lock_guard lock(g_mutex);
    return g_job.taken ? TRUE : FALSE;
}

BOOL OpenPrinterW(LPWSTR pPrinterName, PHANDLE phPrinter, PRINTER_DEFAULTSW* pDefault) {
    if (!phPrinter)
        return FailWith(ERROR_INVALID_PARAMETER);
    *phPrinter = nullptr;
    std::lock_guard lock(g_mutex);
    // The names are compared code unit by code unit, so letter case counts.
    if (!pPrinterName || g_job.printer.empty() || WideView(pPrinterName) != g_job.printer)
        return FailWith(ERROR_INVALID_PRINTER_NAME);
    if (pDefault && (pDefault->DesiredAccess & SERVER_ACCESS_ADMINISTER))
        return FailWith(ERROR_ACCESS_DENIED);
    ++g_job.openHandles;
    *phPrinter = static_cast<HANDLE>(&g_printerHandle);
    return TRUE;
}

BOOL SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE, DWORD Command) {
    std::lock_guard lock(g_mutex);
    if (!IsPrinterHandle(hPrinter) || g_job.openHandles == 0)
        return FailWith(ERROR_INVALID_HANDLE);
    if (Level != 0 || (Command != JOB_CONTROL_CANCEL && Command != JOB_CONTROL_DELETE))
        return FailWith(ERROR_NOT_SUPPORTED);
    if (JobId != g_job.id)
        return FailWith(ERROR_INVALID_PARAMETER);
    // Reached only for level 0, a cancel or delete command, and the recorded id.
    g_job.taken = true;
    return TRUE;
}

BOOL ClosePrinter(HANDLE hPrinter) {
    std::lock_guard lock(g_mutex);
    if (!IsPrinterHandle(hPrinter) || g_job.openHandles == 0)
        return FailWith(ERROR_INVALID_HANDLE);
    --g_job.openHandles;
    return TRUE;
}
