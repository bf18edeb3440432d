// The port configuration record: what the job path needs to know about one
// port. Its layout is part of the monitor's interface (the administration
// exchanges carry it whole), so it has no pointers and a fixed size that is
// checked before a record from outside is used.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>

constexpr DWORD kPortConfigSize = 776;
constexpr DWORD kPortConfigVersion = 1;
constexpr std::size_t kPortConfigText = 256;

struct PortConfig {
    DWORD cbSize;                        // kPortConfigSize
    DWORD dwVersion;                     // kPortConfigVersion
    char szPortName[kPortConfigText];    // 8-bit, NUL-terminated
    char szDescription[kPortConfigText]; // the port's "Description" value
    char szDirectory[kPortConfigText];   // where job files go, ends in the separator
};

static_assert(sizeof(PortConfig) == kPortConfigSize);
static_assert(offsetof(PortConfig, dwVersion) == 4);
static_assert(offsetof(PortConfig, szPortName) == 8);
static_assert(offsetof(PortConfig, szDescription) == 264);
static_assert(offsetof(PortConfig, szDirectory) == 520);

// TRUE when the record carries the size tag and version it must have.
inline bool IsValidPortConfig(const PortConfig& config) {
    return config.cbSize == kPortConfigSize && config.dwVersion == kPortConfigVersion;
}

// Fills `config` for the port `portName` (wide, NUL-terminated): defaults
// first (size tag, version, the monitor's name as description, the port's
// 8-bit name), then the "Description" value of its key and the temporary
// directory. FALSE when the port's key cannot be opened; the record then
// keeps the defaults. `hMonitor` null selects first-generation mode.
BOOL LoadPortConfig(LPCWSTR portName, PortConfig* config, HANDLE hMonitor);
