/*
 * Builds the spooler's port list and answers EnumPortsW requests from it. List puts the built-in
 * file port first, then loads each hosted monitor in a CPortMonitorHost of its own, asks its
 * EnumPorts at level 2 and copies the strings out before that host goes away. EnumPorts counts the
 * bytes every port needs at the requested level and reports them in `needed`. When the caller's
 * buffer is large enough, it writes the structures upward from the buffer's start while `place`
 * packs the strings downward from its end.
 */
#include "hosts/spooler/CSpoolerPorts.h"

#include "hosts/spooler/CPortMonitorHost.h"

#include "platform/LastError.h"
#include "platform/WideString.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// A monitor whose port list keeps growing while it is read is asked this often.
constexpr int kListAttempts = 4;

std::u16string Text(LPCWSTR text) {
    return text ? std::u16string(WideView(text)) : std::u16string();
}

void AddMonitorPorts(const HostedMonitor& monitor, std::vector<SpoolerPort>& ports) {
    CPortMonitorHost host;
    std::string error;
    if (!host.Load(error, monitor.module.c_str(), monitor.key.c_str()) ||
        !host.Table()->pfnEnumPorts)
        return;
    // `size` starts at 0 with no buffer, so the first call only learns the size. Each failure that
    // reports a larger `needed` grows the buffer and asks again, at most kListAttempts times.
    DWORD size = 0;
    std::unique_ptr<std::uint64_t[]> buffer;
    for (int attempt = 0; attempt < kListAttempts; ++attempt) {
        DWORD needed = 0, count = 0;
        auto* bytes = reinterpret_cast<LPBYTE>(buffer.get());
        if (host.Table()->pfnEnumPorts(host.Monitor(), nullptr, 2, bytes, size, &needed, &count)) {
            // Checks that the count the monitor reports fits in the bytes handed to it before any
            // info[i] is read.
            if (std::uint64_t(count) * sizeof(PORT_INFO_2W) > size)
                return;
            const auto* info = reinterpret_cast<const PORT_INFO_2W*>(bytes);
            for (DWORD i = 0; i < count; ++i)
                ports.push_back({Text(info[i].pPortName), Text(info[i].pMonitorName),
                                 Text(info[i].pDescription), info[i].fPortType});
            return;
        }
        // No ports at all is reported as a buffer too small for nothing.
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0 || needed <= size)
            return;
        size = needed;
        // The buffer is held in 8-byte words so the PORT_INFO_2W pointers inside it are aligned;
        // size / 8 + 1 rounds up, e.g. needed 100 gives 13 words, which is 104 bytes.
        buffer = std::make_unique<std::uint64_t[]>(size / 8 + 1);
    }
}

std::uint64_t WideBytes(const std::u16string& text) {
    // Counts the terminator: "FILE:" is 5 units plus 1, which is 12 bytes.
    return (text.size() + 1) * sizeof(WCHAR);
}

} // namespace

std::vector<SpoolerPort> CSpoolerPorts::List() {
    std::vector<SpoolerPort> ports;
    ports.push_back({Utf8ToWide(kFilePortName), Utf8ToWide(kLocalMonitorName),
                     Utf8ToWide(kFilePortDescription), PORT_TYPE_WRITE});
    for (const HostedMonitor& monitor : CPortMonitorHost::HostedMonitors())
        AddMonitorPorts(monitor, ports);
    return ports;
}

DWORD CSpoolerPorts::EnumPorts(DWORD level, LPBYTE buffer, DWORD size, DWORD& needed,
                               DWORD& returned) {
    needed = 0;
    returned = 0;
    if (level != 1 && level != 2)
        return ERROR_INVALID_LEVEL;
    std::vector<SpoolerPort> ports = List();
    std::uint64_t total = 0;
    for (const SpoolerPort& port : ports)
        total += level == 1 ? sizeof(PORT_INFO_1W) + WideBytes(port.name)
                            : sizeof(PORT_INFO_2W) + WideBytes(port.name) +
                                  WideBytes(port.monitor) + WideBytes(port.description);
    // `needed` is a DWORD, so a total above its range is reported as a memory failure instead of
    // being truncated.
    if (total > std::numeric_limits<DWORD>::max())
        return ERROR_NOT_ENOUGH_MEMORY;
    needed = static_cast<DWORD>(total);
    if (!buffer || size < total)
        return ERROR_INSUFFICIENT_BUFFER;

    // Strings go downwards from the buffer's end, on even addresses.
    LPBYTE end = buffer + size - ((reinterpret_cast<std::uintptr_t>(buffer) + size) & 1u);
    auto place = [&end](const std::u16string& text) {
        end -= WideBytes(text);
        std::memcpy(end, text.c_str(), WideBytes(text));
        return reinterpret_cast<LPWSTR>(end);
    };
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (level == 1) {
            PORT_INFO_1W info{place(ports[i].name)};
            // The structure is copied with memcpy because the caller's buffer start may not be
            // aligned for it.
            std::memcpy(buffer + i * sizeof info, &info, sizeof info);
        } else {
            PORT_INFO_2W info{};
            info.pPortName = place(ports[i].name);
            info.pMonitorName = place(ports[i].monitor);
            info.pDescription = place(ports[i].description);
            info.fPortType = ports[i].type;
            std::memcpy(buffer + i * sizeof info, &info, sizeof info);
        }
    }
    returned = static_cast<DWORD>(ports.size());
    return ERROR_SUCCESS;
}
