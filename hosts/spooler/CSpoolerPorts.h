// The spooler's list of ports: its own "FILE:" port first, then the ports of
// every monitor it hosts, each asked through its EnumPorts at level 2. This
// is what the client function EnumPortsW answers, at level 1 (PORT_INFO_1W)
// or 2 (PORT_INFO_2W): structures from the start of the caller's buffer,
// their strings packed from its end, the needed size counted with our own
// structure sizes. A monitor that cannot be loaded or listed adds no ports.
#pragma once

#include "platform/SpoolerTypes.h"

#include <string>
#include <vector>

constexpr const char* kFilePortName = "FILE:";
constexpr const char* kLocalMonitorName = "Local Port";
constexpr const char* kFilePortDescription = "Print to File";

struct SpoolerPort {
    std::u16string name;
    std::u16string monitor;
    std::u16string description;
    DWORD type = PORT_TYPE_WRITE;
};

class CSpoolerPorts {
public:
    // Every port the spooler knows of.
    static std::vector<SpoolerPort> List();

    // The EnumPortsW contract: ERROR_SUCCESS with `returned` ports,
    // ERROR_INVALID_LEVEL, or ERROR_INSUFFICIENT_BUFFER with `needed` set.
    static DWORD EnumPorts(DWORD level, LPBYTE buffer, DWORD size, DWORD& needed, DWORD& returned);
};
