/*
 * Test helpers that read and write the port monitor's port keys directly in the machine registry.
 * Each port is one subkey under the Ports key of kPortMonitorKey. Tests use them to lay out ports
 * before a call and to check the keys and descriptions afterwards.
 */
#include "tests/portmon/PortKeys.h"

#include "hosts/spooler/CPortMonitorHost.h"

#include "platform/Registry.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

namespace {
// Built once, at static initialisation, from kPortMonitorKey.
const std::string kPortsKey = std::string(kPortMonitorKey) + "\\Ports";
}

std::vector<std::string> PortKeys() {
    std::vector<std::string> names;
    HKEY ports = nullptr;
    // A Ports key that cannot be opened, as before any port exists, gives an empty list.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPortsKey.c_str(), 0, KEY_READ, &ports) != ERROR_SUCCESS)
        return names;
    char name[256];
    // Enumeration stops at the first index that does not return success, which is normally the end
    // of the subkeys.
    for (DWORD i = 0; RegEnumKeyA(ports, i, name, sizeof name) == ERROR_SUCCESS; ++i)
        names.push_back(name);
    RegCloseKey(ports);
    // Sorted so that callers can compare against an expected list without caring about registry
    // order.
    std::sort(names.begin(), names.end());
    return names;
}

void AddPortKey(const std::string& port, const char* description) {
    HKEY key = nullptr;
    // RegCreateKeyExA also opens a key that already exists, so adding a port twice is harmless. On
    // failure the ASSERT returns from the function before the key is used.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (kPortsKey + "\\" + port).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (description) {
        // The size counts the terminating NUL, as REG_SZ expects: "abc" is stored as 4 bytes.
        EXPECT_EQ(RegSetValueExA(key, "Description", 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(description),
                                 DWORD(std::strlen(description) + 1)),
                  ERROR_SUCCESS);
    }
    RegCloseKey(key);
}

std::string PortDescription(const std::string& port) {
    HKEY key = nullptr;
    std::string text;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (kPortsKey + "\\" + port).c_str(), 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        // When the key cannot be opened, text stays empty.
        RegGetString(key, "Description", text);
        RegCloseKey(key);
    }
    return text;
}
