// An administration channel to a hosted port monitor, as the spooler opens it
// for OpenPrinter with an Xcv name and routes XcvData through it.
//
// Xcv names (local spooler only): ",XcvMonitor NAME" opens the monitor of
// that name; ",XcvPort NAME" opens the monitor that lists the port, or the
// Vardeo monitor for a port nobody lists (its commands then answer for a
// missing port). The spooler's own port "FILE:" has no channel.
//
// Access: the channel always allows SERVER_ACCESS_ENUMERATE; it carries
// SERVER_ACCESS_ADMINISTER only when the caller asked for it, and asking for
// it fails with ERROR_ACCESS_DENIED unless CAdminAccess allows it.
#pragma once

#include "hosts/spooler/CPortMonitorHost.h"

#include "platform/SpoolerTypes.h"

#include <string>

class CXcvChannel {
public:
    CXcvChannel() = default;
    ~CXcvChannel();
    CXcvChannel(const CXcvChannel&) = delete;
    CXcvChannel& operator=(const CXcvChannel&) = delete;

    // True when `printerName` asks for an administration channel (starts with ',').
    static bool IsXcvName(const std::string& printerName);

    // Opens the channel named by `printerName`. ERROR_SUCCESS, or
    // ERROR_INVALID_PRINTER_NAME (malformed name, unknown monitor, the
    // spooler's own port), ERROR_ACCESS_DENIED, or the monitor's failure.
    DWORD Open(const std::string& printerName, ACCESS_MASK desiredAccess);

    // Passes one command to the monitor; its result (a system error code).
    DWORD Data(LPCWSTR command, const BYTE* input, DWORD inputSize, LPBYTE output, DWORD outputSize,
               LPDWORD needed);

    void Close();

private:
    CPortMonitorHost m_host;
    HANDLE m_hXcv = nullptr;
};
