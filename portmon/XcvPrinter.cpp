/*
 * Builds Xcv printer names, opens them through the spooler's client module, and sends
 * administration commands with XcvDataW. SendXcv loads the module for a single call. XcvPrinter
 * instead keeps its own module instance from Open until Close, so ClosePrinter comes from the same
 * instance that opened the handle. Failures come back as Win32 codes taken from the last error,
 * and FailureCode guarantees that such a code is never 0.
 */
#include "portmon/XcvPrinter.h"

#include "platform/LastError.h"
#include "platform/LoadedModule.h"
#include "platform/WideString.h"

namespace {

// The spooler's client module, as every client reaches it.
constexpr const char* kClientModule = "winspool.drv";

// The last error as a command's result: a failure is never read as success.
DWORD FailureCode() {
    DWORD error = GetLastError();
    // A failed call that left the last error at 0 would otherwise read as status 0, which means
    // success.
    return error ? error : ERROR_INVALID_HANDLE;
}

} // namespace

bool BuildXcvName(LPCWSTR server, LPCWSTR keyword, LPCWSTR name, std::u16string& xcvName) {
    std::u16string_view serverText = WideView(server), keywordText = WideView(keyword),
                        nameText = WideView(name);
    // Example: empty server, keyword "XcvPort" (7) and a 200-character name give 7+0+200+6=213,
    // which is within 256 and is accepted.
    if (serverText.size() + keywordText.size() + nameText.size() + 6 > kXcvNameChars)
        return false;
    // Cleared only after the length check, so a refused name leaves xcvName untouched.
    xcvName.clear();
    if (!serverText.empty()) {
        xcvName += serverText;
        xcvName += u'\\';
    }
    // The comma is always written, so with no server the result is ",XcvMonitor NAME".
    xcvName += u',';
    xcvName += keywordText;
    if (!nameText.empty()) {
        xcvName += u' ';
        xcvName += nameText;
    }
    return true;
}

DWORD SendXcv(HANDLE printer, LPCWSTR command, const void* input, DWORD inputSize) {
    LoadedModule module(kClientModule);
    if (!module)
        return FailureCode();
    auto xcvData = module.Proc<XcvDataWProc>("XcvDataW");
    if (!xcvData)
        return FailureCode();
    DWORD needed = 0, status = 0;
    // Cleared so that a failure which sets no error reaches FailureCode as 0 rather than as a
    // stale error from an earlier call.
    SetLastError(ERROR_SUCCESS);
    // The client function takes its input as writable bytes; it only reads them.
    if (xcvData(printer, command, static_cast<LPBYTE>(const_cast<void*>(input)), inputSize, nullptr,
                0, &needed, &status))
        return status;
    return FailureCode();
}

DWORD SendXcvName(HANDLE printer, LPCWSTR command, const std::u16string& name) {
    // The size is in bytes and includes the NUL: "LPT1" gives (4+1)*2 = 10 bytes, which the
    // monitor needs to find the terminator inside the given size.
    return SendXcv(printer, command, name.c_str(),
                   static_cast<DWORD>((name.size() + 1) * sizeof(WCHAR)));
}

XcvPrinter::~XcvPrinter() {
    Close();
}

bool XcvPrinter::Open(const std::u16string& xcvName) {
    // Closing first keeps a reopen from leaking the previous handle and module.
    Close();
    const LoadedModule& module = m_module.emplace(kClientModule);
    if (!module)
        return false;
    auto openPrinter = module.Proc<OpenPrinterAProc>("OpenPrinterA");
    m_closePrinter = module.Proc<ClosePrinterProc>("ClosePrinter");
    std::string name = WideToUtf8(xcvName);
    PRINTER_DEFAULTSA defaults{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    if (!openPrinter || !m_closePrinter || !openPrinter(name.data(), &m_handle, &defaults)) {
        // The code is taken before Close and set again afterwards, so the caller sees this failure
        // and never 0.
        DWORD error = FailureCode();
        // Nulled so that Close does not pass whatever OpenPrinterA left in the handle to
        // ClosePrinter.
        m_handle = nullptr;
        Close();
        SetLastError(error);
        return false;
    }
    return true;
}

void XcvPrinter::Close() {
    // Saved and restored so that closing, from Open's failure path or the destructor, does not
    // overwrite the caller's last error.
    DWORD error = GetLastError();
    if (m_handle)
        m_closePrinter(m_handle);
    m_handle = nullptr;
    m_closePrinter = nullptr;
    // The module is released only after the handle is closed, because m_closePrinter points into
    // it.
    m_module.reset();
    SetLastError(error);
}
