// The user interface's end of the administration channel. The interface opens
// the monitor (",XcvMonitor NAME") or one of its ports (",XcvPort NAME")
// through the spooler's client module "winspool.drv" and sends the
// administration commands (PortXcv.h) over that printer handle, so every
// change passes the spooler's access check.
#pragma once

#include "platform/LoadedModule.h"
#include "platform/SpoolerTypes.h"

#include <optional>
#include <string>

// Longest Xcv printer name, with its NUL.
constexpr std::size_t kXcvNameChars = 256;

// "SERVER\,KEYWORD NAME": the server and its backslash only for a non-empty
// server, the space and name only for a non-empty name. False (nothing built)
// when the lengths of server, keyword and name plus 6 exceed kXcvNameChars.
bool BuildXcvName(LPCWSTR server, LPCWSTR keyword, LPCWSTR name, std::u16string& xcvName);

// Sends one command with XcvDataW, which is looked up in "winspool.drv" for
// this call only (load, find, call, release), with no output buffer. The
// monitor's status; when the module or the function cannot be had, or the
// call fails, the last error (never 0) instead.
DWORD SendXcv(HANDLE printer, LPCWSTR command, const void* input, DWORD inputSize);
// The same with a wide port name and its NUL as input.
DWORD SendXcvName(HANDLE printer, LPCWSTR command, const std::u16string& name);

// A printer handle of the spooler opened with administer access by
// OpenPrinterA, closed with ClosePrinter of the same module instance.
class XcvPrinter {
public:
    XcvPrinter() = default;
    ~XcvPrinter();
    XcvPrinter(const XcvPrinter&) = delete;
    XcvPrinter& operator=(const XcvPrinter&) = delete;

    // Opens the Xcv printer name (converted to 8-bit). False with the last
    // error set (ERROR_MOD_NOT_FOUND, ERROR_PROC_NOT_FOUND or the spooler's).
    bool Open(const std::u16string& xcvName);
    // Closes the handle and releases the module; the last error is kept.
    void Close();
    HANDLE Handle() const { return m_handle; }

private:
    std::optional<LoadedModule> m_module;
    HANDLE m_handle = nullptr;
    ClosePrinterProc m_closePrinter = nullptr;
};
