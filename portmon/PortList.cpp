/*
 * Lists this monitor's ports to the spooler and asks the spooler whether a port name is already
 * taken. EnumPorts reads the "Ports" sub-keys once through ReadPorts, with descriptions only at
 * level 2. It sums the bytes needed in 64 bits and then fills the caller's buffer: structures from
 * the front by memcpy, strings from the back through StringPacker. IsPortListed loads the
 * spooler's client library, asks EnumPortsW for level 2 across all monitors, retries once with the
 * reported size and compares names exactly. KeyCloser closes the registry key even when reading
 * throws.
 */
#include "portmon/PortList.h"

#include "portmon/PortRegistry.h"
#include "portmon/PortResources.h"

#include "platform/LastError.h"
#include "platform/LoadedModule.h"
#include "platform/WideString.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// One port as read: its name, and a description that stays empty at level 1 or when none could be
// read.
struct ListedPort {
    std::u16string name;
    std::u16string description;
};

// Closes a key of the monitor's registry on every path.
class KeyCloser {
public:
    KeyCloser(HANDLE hMonitor, HANDLE key) : m_hMonitor(hMonitor), m_key(key) {}
    ~KeyCloser() { CloseKey(m_hMonitor, m_key); }
    KeyCloser(const KeyCloser&) = delete;
    KeyCloser& operator=(const KeyCloser&) = delete;

private:
    HANDLE m_hMonitor;
    HANDLE m_key;
};

// The "Description" value of Ports\<name>, cut to kEnumDescriptionBytes; empty when the key cannot
// be opened or the value is missing or not a string.
std::u16string PortDescription(HANDLE hMonitor, const char* name) {
    HANDLE key = nullptr;
    std::string path = std::string("Ports\\") + name;
    if (OpenKey(hMonitor, path.c_str(), KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    KeyCloser closer(hMonitor, key);
    char text[kEnumDescriptionBytes] = {};
    if (QueryDescription(hMonitor, key, text, sizeof text) != ERROR_SUCCESS)
        return {};
    return Utf8ToWide(text);
}

// The ports below "Ports", in enumeration order, up to the first name that
// does not fit the name buffer.
std::vector<ListedPort> ReadPorts(HANDLE hMonitor, HANDLE ports, bool descriptions) {
    std::vector<ListedPort> listed;
    for (DWORD index = 0;; ++index) {
        // Room for any key name in 8-bit form, so a name is never cut; the
        // limit is on characters.
        char name[kRegistryNameChars * 3] = {};
        // Any failure, including running out of sub-keys, stops the listing; the ports already
        // read are kept.
        if (EnumKey(hMonitor, ports, index, name, sizeof name) != ERROR_SUCCESS)
            break;
        ListedPort port{Utf8ToWide(name), {}};
        // A name of 64 characters or more ends the list instead of being skipped, so the ports
        // after it are not listed either.
        if (port.name.size() >= kEnumNameChars)
            break;
        if (descriptions)
            port.description = PortDescription(hMonitor, name);
        listed.push_back(std::move(port));
    }
    return listed;
}

std::uint64_t WideBytes(const std::u16string& text) {
    // Bytes of the string as stored in the buffer, NUL included: "P1:" takes (3 + 1) * 2 = 8.
    return (text.size() + 1) * sizeof(WCHAR);
}

// Packs strings downwards from the end of the caller's buffer.
class StringPacker {
public:
    StringPacker(LPBYTE buffer, DWORD size) {
        // Wide strings start on even addresses even when the buffer ends on an odd one.
        auto end = reinterpret_cast<std::uintptr_t>(buffer) + size;
        // Example: a buffer at 0x1000 of 0x101 bytes ends at the odd address 0x1101, so packing
        // starts at 0x1100.
        m_end = buffer + size - (end & 1u);
    }
    LPWSTR Place(const std::u16string& text) {
        // Each call moves the end down by the string's size, so the first string placed lies
        // highest; the caller must already have checked that everything fits.
        m_end -= WideBytes(text);
        std::memcpy(m_end, text.c_str(), WideBytes(text));
        return reinterpret_cast<LPWSTR>(m_end);
    }

private:
    LPBYTE m_end;
};

} // namespace

BOOL EnumPorts(HANDLE hMonitor, LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf,
               LPDWORD pcbNeeded, LPDWORD pcReturned) {
    try {
        if (!pcbNeeded || !pcReturned)
            return FailWith(ERROR_INVALID_PARAMETER);
        *pcbNeeded = 0;
        *pcReturned = 0;
        // First-generation mode serves only the local machine: a server name gives FALSE and
        // leaves the last error as it was.
        if (!hMonitor && pName)
            return FALSE;
        if (Level != 1 && Level != 2)
            return FailWith(ERROR_INVALID_LEVEL);
        HANDLE ports = nullptr;
        // Any failure to open "Ports" is reported as an empty list, not as an error.
        if (OpenKey(hMonitor, "Ports", KEY_READ, &ports) != ERROR_SUCCESS)
            return TRUE;
        std::vector<ListedPort> listed;
        {
            // The inner scope closes the key before the buffer is sized and filled.
            KeyCloser closer(hMonitor, ports);
            listed = ReadPorts(hMonitor, ports, Level == 2);
        }

        const std::u16string monitorName = Utf8ToWide(kMonitorName);
        // Summed in 64 bits so many long names cannot wrap; e.g. level 1 with ports "P1:" and
        // "P2:" needs 2 * sizeof(PORT_INFO_1W) + 8 + 8.
        std::uint64_t needed = 0;
        for (const ListedPort& port : listed)
            needed += Level == 1 ? sizeof(PORT_INFO_1W) + WideBytes(port.name)
                                 : sizeof(PORT_INFO_2W) + WideBytes(port.name) +
                                       WideBytes(monitorName) + WideBytes(port.description);
        if (needed > std::numeric_limits<DWORD>::max())
            return FailWith(ERROR_NOT_ENOUGH_MEMORY);
        *pcbNeeded = static_cast<DWORD>(needed);
        if (!pPorts || cbBuf < needed)
            return FailWith(ERROR_INSUFFICIENT_BUFFER);

        StringPacker strings(pPorts, cbBuf);
        for (std::size_t i = 0; i < listed.size(); ++i) {
            if (Level == 1) {
                PORT_INFO_1W info{strings.Place(listed[i].name)};
                // memcpy because the caller's buffer need not be aligned for the structure;
                // structure i starts i structure sizes from the front.
                std::memcpy(pPorts + i * sizeof info, &info, sizeof info);
            } else {
                PORT_INFO_2W info{};
                info.pPortName = strings.Place(listed[i].name);
                info.pMonitorName = strings.Place(monitorName);
                info.pDescription = strings.Place(listed[i].description);
                info.fPortType = PORT_TYPE_WRITE;
                info.Reserved = 0;
                std::memcpy(pPorts + i * sizeof info, &info, sizeof info);
            }
        }
        *pcReturned = static_cast<DWORD>(listed.size());
        return TRUE;
    } catch (...) {
        return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    }
}

BOOL EnumPortsFirstGeneration(LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf,
                              LPDWORD pcbNeeded, LPDWORD pcReturned) {
    return EnumPorts(nullptr, pName, Level, pPorts, cbBuf, pcbNeeded, pcReturned);
}

BOOL IsPortListed(const char* name) {
    if (!name)
        return FALSE;
    try {
        LoadedModule winspool("winspool.drv");
        auto enumPorts = winspool.Proc<EnumPortsWProc>("EnumPortsW");
        if (!enumPorts)
            return FALSE;
        // Held as 64-bit words so the structures at its start are aligned.
        DWORD size = kPortListBytes;
        // size / 8 + 1 words always cover size bytes: 4096 bytes gives 513 words, i.e. 4104 bytes.
        auto buffer = std::make_unique<std::uint64_t[]>(size / 8 + 1);
        DWORD needed = 0, count = 0;
        BOOL ok =
            enumPorts(nullptr, 2, reinterpret_cast<LPBYTE>(buffer.get()), size, &needed, &count);
        // Only one retry; the 4 extra bytes leave slack, and the bound keeps needed + 4 from
        // wrapping.
        if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER &&
            needed <= std::numeric_limits<DWORD>::max() - 4) {
            size = needed + 4;
            buffer = std::make_unique<std::uint64_t[]>(size / 8 + 1);
            ok = enumPorts(nullptr, 2, reinterpret_cast<LPBYTE>(buffer.get()), size, &needed,
                           &count);
        }
        // A count that would put the structures past the buffer is refused before any structure is
        // read.
        if (!ok || std::uint64_t(count) * sizeof(PORT_INFO_2W) > size)
            return FALSE;
        std::u16string wide = Utf8ToWide(name);
        const auto* ports = reinterpret_cast<const PORT_INFO_2W*>(buffer.get());
        for (DWORD i = 0; i < count; ++i)
            if (ports[i].pPortName && WideView(ports[i].pPortName) == wide)
                return TRUE;
        return FALSE;
    } catch (const std::bad_alloc&) {
        return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    } catch (...) {
        return FALSE;
    }
}
