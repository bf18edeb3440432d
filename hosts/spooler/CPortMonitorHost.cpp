/*
 * Loads the port monitor module, hands it a MONITORINIT with the monitor's registry key and a
 * table of registry callbacks, and keeps the returned MONITOR2 table until Unload. The callbacks
 * adapt the monitor's wide-string registry calls to the narrow registry API: names are converted
 * between UTF-16 and UTF-8, and string values are stored as 8-bit text and handed back as UTF-16.
 * Load always starts with Unload, and each of its failure paths unloads again, so the object is
 * either loaded with a usable table or empty. The static port-key helpers work on
 * HKEY_LOCAL_MACHINE directly and need no loaded module.
 */
#include "hosts/spooler/CPortMonitorHost.h"

#include "platform/LastError.h"
#include "platform/ModuleLoader.h"
#include "platform/WideString.h"

#include <cstring>
#include <string>

namespace {

constexpr const char* kMonitorDescription = "Vardeo Port Monitor";
constexpr std::size_t kMaxWideName = 255;

// A wide name from the monitor, at most 255 characters; null stays null.
bool Narrow(LPCWSTR wide, std::string& out) {
    // A null name becomes an empty string and counts as valid; of the callers, only RegOpen passes
    // null on for it.
    if (!wide) {
        out.clear();
        return true;
    }
    std::size_t n = WideLength(wide);
    // A longer name is refused before conversion, and callers turn that into
    // ERROR_INVALID_PARAMETER.
    if (n > kMaxWideName)
        return false;
    out = WideToUtf8(std::u16string_view(wide, n));
    return true;
}

HKEY Key(HANDLE h) {
    return static_cast<HKEY>(h);
}

LONG RegCreate(HANDLE hcKey, LPCWSTR subKey, DWORD options, REGSAM access, void* security,
               PHANDLE result, LPDWORD disposition, HANDLE) {
    std::string name;
    if (!result || !Narrow(subKey, name))
        return ERROR_INVALID_PARAMETER;
    HKEY key = nullptr;
    // The handle is written back even when the call fails; key starts as null, so a failure that
    // leaves it untouched hands the monitor null.
    LONG rc = RegCreateKeyExA(Key(hcKey), name.c_str(), 0, nullptr, options, access, security, &key,
                              disposition);
    *result = key;
    return rc;
}

LONG RegOpen(HANDLE hcKey, LPCWSTR subKey, REGSAM access, PHANDLE result, HANDLE) {
    std::string name;
    if (!result || !Narrow(subKey, name))
        return ERROR_INVALID_PARAMETER;
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(Key(hcKey), subKey ? name.c_str() : nullptr, 0, access, &key);
    *result = key;
    return rc;
}

LONG RegClose(HANDLE hcKey, HANDLE) {
    return RegCloseKey(Key(hcKey));
}

LONG RegDelete(HANDLE hcKey, LPCWSTR subKey, HANDLE) {
    std::string name;
    if (!subKey || !Narrow(subKey, name))
        return ERROR_INVALID_PARAMETER;
    return RegDeleteKeyA(Key(hcKey), name.c_str());
}

LONG RegEnum(HANDLE hcKey, DWORD index, LPWSTR name, LPDWORD chars, FILETIME* written, HANDLE) {
    if (!name || !chars)
        return ERROR_INVALID_PARAMETER;
    // The narrow name goes into a fixed buffer sized for the longest key name plus its NUL. *chars
    // is the caller's room in wide units including the NUL, and on success it becomes the length
    // without it: a 5-character name needs at least 6 and leaves 5.
    char narrow[kMaxKeyNameBytes + 1];
    LONG rc = RegEnumKeyA(Key(hcKey), index, narrow, sizeof narrow);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::u16string wide = Utf8ToWide(narrow);
    if (wide.size() + 1 > *chars)
        return ERROR_MORE_DATA;
    std::memcpy(name, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    *chars = static_cast<DWORD>(wide.size());
    if (written)
        *written = FILETIME{};
    return ERROR_SUCCESS;
}

LONG RegSet(HANDLE hcKey, LPCWSTR valueName, DWORD type, const BYTE* data, DWORD bytes, HANDLE) {
    std::string name;
    if (!Narrow(valueName, name) || (!data && bytes))
        return ERROR_INVALID_PARAMETER;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        // Wide text up to its NUL or the end of the data, stored as 8-bit text.
        std::u16string wide;
        // Units are read two bytes at a time through memcpy because the data need not be aligned,
        // and an odd trailing byte is dropped: 7 bytes give at most three units.
        for (DWORD i = 0; i + 1 < bytes; i += 2) {
            WCHAR unit;
            std::memcpy(&unit, data + i, sizeof unit);
            if (unit == 0)
                break;
            wide.push_back(unit);
        }
        std::string text = WideToUtf8(wide);
        // The stored size counts the 8-bit text plus its NUL, not the wide size the caller gave.
        return RegSetValueExA(Key(hcKey), name.c_str(), 0, type,
                              reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>(text.size() + 1));
    }
    return RegSetValueExA(Key(hcKey), name.c_str(), 0, type, data, bytes);
}

LONG RegDeleteVal(HANDLE hcKey, LPCWSTR valueName, HANDLE) {
    std::string name;
    if (!Narrow(valueName, name))
        return ERROR_INVALID_PARAMETER;
    return RegDeleteValueA(Key(hcKey), name.c_str());
}

LONG RegQuery(HANDLE hcKey, LPCWSTR valueName, LPDWORD type, LPBYTE data, LPDWORD bytes, HANDLE) {
    std::string name;
    if (!Narrow(valueName, name) || (data && !bytes))
        return ERROR_INVALID_PARAMETER;
    DWORD storedType = 0;
    DWORD size = 0;
    // The value is read twice, first for its size and then into a buffer of that size, which is
    // trimmed to the size the second read reports.
    LONG rc = RegQueryValueExA(Key(hcKey), name.c_str(), nullptr, &storedType, nullptr, &size);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::string stored(size, '\0');
    rc = RegQueryValueExA(Key(hcKey), name.c_str(), nullptr, &storedType,
                          reinterpret_cast<BYTE*>(stored.data()), &size);
    if (rc != ERROR_SUCCESS)
        return rc;
    stored.resize(size);
    std::string out = stored;
    if (storedType == REG_SZ || storedType == REG_EXPAND_SZ) {
        // Stored text is cut at its first NUL and returned as UTF-16 with a terminating NUL, so
        // sizes are in wide bytes: "abc", stored as 4 bytes, comes back as 8.
        std::string text(stored.c_str());
        std::u16string wide = Utf8ToWide(text);
        out.assign(reinterpret_cast<const char*>(wide.c_str()), (wide.size() + 1) * sizeof(WCHAR));
    }
    if (type)
        *type = storedType;
    // Without a bytes pointer only the type is returned. Without data, the needed size is
    // reported. A buffer that is too small gets ERROR_MORE_DATA after *bytes has been set to the
    // needed size.
    if (!bytes)
        return ERROR_SUCCESS;
    DWORD available = *bytes;
    *bytes = static_cast<DWORD>(out.size());
    if (!data)
        return ERROR_SUCCESS;
    if (available < out.size())
        return ERROR_MORE_DATA;
    std::memcpy(data, out.data(), out.size());
    return ERROR_SUCCESS;
}

// Key and value counts and value enumeration are not offered: the registry
// stand-in has no call for them and the port monitor does not ask.
const MONITORREG g_reg = {
    sizeof(MONITORREG), RegCreate, RegOpen,  RegClose, RegDelete, RegEnum, nullptr, RegSet,
    RegDeleteVal,       nullptr,   RegQuery,
};

} // namespace

const MONITORREG& CPortMonitorHost::RegistryFunctions() {
    return g_reg;
}

CPortMonitorHost::~CPortMonitorHost() {
    Unload();
}

bool CPortMonitorHost::Load(std::string& error, const char* module, const char* monitorKey) {
    Unload();
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, monitorKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &m_hRoot, nullptr) != ERROR_SUCCESS) {
        error = std::string("cannot open the registry key ") + monitorKey;
        return false;
    }
    m_hModule = LoadLibraryA(module);
    if (!m_hModule) {
        error = "cannot load " + ResolveModuleName(module);
        Unload();
        return false;
    }
    auto initialize = GetProc<InitializePrintMonitor2Proc>(m_hModule, "InitializePrintMonitor2");
    if (!initialize) {
        error = std::string(module) + " has no InitializePrintMonitor2";
        Unload();
        return false;
    }
    // m_init is rebuilt from zero on each Load, with the root key just opened and this file's
    // registry callbacks.
    m_init = MONITORINIT{};
    m_init.cbSize = sizeof(MONITORINIT);
    m_init.hSpooler = this;
    m_init.hckRegistryRoot = m_hRoot;
    m_init.pMonitorReg = &g_reg;
    m_init.bLocal = TRUE;
    m_init.pszServerName = nullptr;
    m_pTable = initialize(&m_init, &m_hMonitor);
    // The table is accepted only when it is at least MONITOR2-sized and has the five calls a job
    // uses; pfnShutdown is optional and is checked in Unload.
    if (!m_pTable || m_pTable->cbSize < sizeof(MONITOR2) || !m_pTable->pfnOpenPort ||
        !m_pTable->pfnStartDocPort || !m_pTable->pfnWritePort || !m_pTable->pfnEndDocPort ||
        !m_pTable->pfnClosePort) {
        error = std::string(module) + " gave no usable port table";
        Unload();
        return false;
    }
    return true;
}

void CPortMonitorHost::Unload() {
    // Shutdown comes before FreeLibrary because the monitor's code lives in the module, and the
    // root key is closed last. Every member is reset, so Unload may run twice.
    if (m_pTable && m_pTable->pfnShutdown)
        m_pTable->pfnShutdown(m_hMonitor);
    m_pTable = nullptr;
    m_hMonitor = nullptr;
    if (m_hModule)
        FreeLibrary(m_hModule);
    m_hModule = nullptr;
    if (m_hRoot)
        RegCloseKey(m_hRoot);
    m_hRoot = nullptr;
}

bool CPortMonitorHost::InstallPortKey(const std::string& port, bool& created,
                                      const char* monitorKey) {
    created = false;
    std::string path = std::string(monitorKey) + "\\Ports\\" + port;
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, &disposition) != ERROR_SUCCESS)
        return false;
    // created is set only for a new key, and an existing Description is left as it is, so a second
    // install changes nothing.
    created = disposition == REG_CREATED_NEW_KEY;
    std::string existing;
    bool ok = true;
    if (!RegGetString(key, "Description", existing))
        ok = RegSetValueExA(
                 key, "Description", 0, REG_SZ, reinterpret_cast<const BYTE*>(kMonitorDescription),
                 static_cast<DWORD>(std::strlen(kMonitorDescription) + 1)) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

bool CPortMonitorHost::PortKeyExists(const std::string& port, const char* monitorKey) {
    std::string path = std::string(monitorKey) + "\\Ports\\" + port;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}
