// The record behind a port handle. One per OpenPort, zero-filled movable
// memory; the handle the spooler holds is the block's handle, so a stale or
// foreign handle is recognised by the block table and by the block's size.
// The current job's fields are cleared at the start and end of every job.
#pragma once

#include "portmon/PortConfig.h"

#include "platform/WinTypes.h"

class CFile;

constexpr std::size_t kPortNameChars = 64;
constexpr std::size_t kPrinterNameChars = 256;
constexpr std::size_t kJobFileBytes = 256;

struct PortHandle {
    HANDLE hMonitor;                         // null in first-generation mode
    PortConfig config;                       // loaded at each StartDocPort
    WCHAR wszPortName[kPortNameChars];       // for the handle's life
    WCHAR wszPrinterName[kPrinterNameChars]; // printer of the current job
    DWORD dwJobId;                           // spooler job id of the current job
    char szJobFile[kJobFileBytes];           // full path of the current job file
    CFile* pJobFile;                         // the open job file, or null
};
