/*
 * Keeps port keys in the monitor's registry through OpenKey, CreateKey and SetDescription, with a
 * null monitor handle in first-generation mode. CreatePortKey checks the name and refuses one
 * already listed, then opens or creates "Ports" and writes the description. DeletePortKey and
 * SavePortConfig check their input and act on "Ports\<name>". AddPortEx and DeletePort convert
 * wide names to UTF-8, call these with a null handle, and map failures and exceptions to
 * last-error codes through FailWith. Every key opened here is closed before return.
 */
#include "portmon/PortAdmin.h"

#include "portmon/PortHandle.h"
#include "portmon/PortList.h"
#include "portmon/PortRegistry.h"
#include "portmon/PortResources.h"

#include "platform/LastError.h"
#include "platform/PortName.h"
#include "platform/WideString.h"

#include <cstring>

namespace {

// The monitor's name as the description of a new port, at most 63 characters.
constexpr std::size_t kNewDescriptionChars = 63;

std::string NewPortDescription() {
    // The limit counts UTF-16 units of the wide form: a 70-unit name becomes 63.
    std::u16string wide = Utf8ToWide(kMonitorName);
    if (wide.size() > kNewDescriptionChars)
        wide.resize(kNewDescriptionChars);
    return WideToUtf8(wide);
}

// Opens "Ports" with full access, creating it below the root when missing.
bool OpenPortsForChange(HANDLE hMonitor, HANDLE* ports) {
    if (OpenKey(hMonitor, "Ports", KEY_ALL_ACCESS, ports) == ERROR_SUCCESS)
        return true;
    HANDLE root = nullptr;
    // The root (null subkey) is opened so "Ports" can be created below it.
    if (OpenKey(hMonitor, nullptr, KEY_ALL_ACCESS, &root) == ERROR_SUCCESS) {
        HANDLE created = nullptr;
        if (CreateKey(hMonitor, root, "Ports", &created) == ERROR_SUCCESS)
            CloseKey(hMonitor, created);
        CloseKey(hMonitor, root);
    }
    // Opened again whatever the creation returned, so the result says only whether "Ports" now
    // exists.
    return OpenKey(hMonitor, "Ports", KEY_ALL_ACCESS, ports) == ERROR_SUCCESS;
}

bool Terminated(const char (&text)[kPortConfigText]) {
    // A record from outside may fill all 256 bytes; it needs a NUL inside them before it is read
    // as a C string.
    return std::memchr(text, '\0', sizeof text) != nullptr;
}

} // namespace

BOOL CreatePortKey(const char* name, HANDLE hMonitor) {
    if (!name || !PortName::IsValid(name) || IsPortListed(name))
        return FALSE;
    std::string description = NewPortDescription();
    HANDLE ports = nullptr;
    if (!OpenPortsForChange(hMonitor, &ports))
        return FALSE;
    HANDLE port = nullptr;
    if (CreateKey(hMonitor, ports, name, &port) != ERROR_SUCCESS) {
        CloseKey(hMonitor, ports);
        return FALSE;
    }
    LONG rc = SetDescription(hMonitor, port, description.c_str());
    CloseKey(hMonitor, port);
    CloseKey(hMonitor, ports);
    return rc == ERROR_SUCCESS;
}

BOOL DeletePortKey(HANDLE hMonitor, const char* name) {
    if (!name || !PortName::IsValid(name))
        return FALSE;
    HANDLE ports = nullptr;
    if (OpenKey(hMonitor, "Ports", KEY_ALL_ACCESS, &ports) != ERROR_SUCCESS)
        return FALSE;
    LONG rc = DeleteKey(hMonitor, ports, name);
    CloseKey(hMonitor, ports);
    return rc == ERROR_SUCCESS;
}

BOOL SavePortConfig(const PortConfig* config, HANDLE hMonitor) {
    // The size and NUL checks come first, so PortName::IsValid only reads a terminated name.
    if (!config || !IsValidPortConfig(*config) || !Terminated(config->szPortName) ||
        !Terminated(config->szDescription) || !PortName::IsValid(config->szPortName))
        return FALSE;
    // For "Vardeo1:" this is "Ports\Vardeo1:"; KEY_WRITE opens an existing key and creates none.
    std::string path = std::string("Ports\\") + config->szPortName;
    HANDLE key = nullptr;
    if (OpenKey(hMonitor, path.c_str(), KEY_WRITE, &key) != ERROR_SUCCESS)
        return FALSE;
    LONG rc = SetDescription(hMonitor, key, config->szDescription);
    CloseKey(hMonitor, key);
    return rc == ERROR_SUCCESS;
}

BOOL AddPortEx(LPWSTR, DWORD Level, LPBYTE lpBuffer, LPWSTR) {
    try {
        if (Level != 1 && Level != 2)
            return FailWith(ERROR_INVALID_LEVEL);
        // The port name is the first field of both levels.
        LPWSTR portName = nullptr;
        if (lpBuffer)
            std::memcpy(&portName, lpBuffer, sizeof portName);
        if (!portName || !CreatePortKey(WideToUtf8(WideView(portName)).c_str(), nullptr))
            return FailWith(ERROR_INVALID_PARAMETER);
        return TRUE;
    } catch (...) {
        // Failed conversions and allocations all end as ERROR_NOT_ENOUGH_MEMORY.
        return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    }
}

BOOL DeletePort(LPWSTR pName, HWND, LPWSTR pPortName) {
    try {
        // Any server name is refused before the port name is converted.
        if (pName || !pPortName || !DeletePortKey(nullptr, WideToUtf8(WideView(pPortName)).c_str()))
            return FailWith(ERROR_INVALID_PARAMETER);
        return TRUE;
    } catch (...) {
        return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    }
}
