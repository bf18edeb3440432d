/*
 * Gives the rest of the monitor one set of registry functions for both modes. With a monitor
 * handle, each call goes through the spooler's MONITORREG table, taken from the MONITORINIT the
 * handle points to, after widening the 8-bit names. Without one, the call goes straight to the
 * Reg*A functions below the root stored by SetFirstGenerationRoot. That root is the only shared
 * state: a mutex guards it and each read copies it out. Every function returns a system error
 * code, and ERROR_INVALID_HANDLE when the table or the entry it needs is missing.
 */
#include "portmon/PortRegistry.h"

#include "platform/Registry.h"
#include "platform/SpoolerTypes.h"
#include "platform/WideString.h"

#include <cstring>
#include <mutex>

namespace {

constexpr const char* kDescriptionValue = "Description";
constexpr WCHAR kDescriptionValueW[] = u"Description";

// Written once during initialisation, read by every job afterwards.
std::mutex g_rootMutex;
// Path below HKEY_LOCAL_MACHINE; empty until SetFirstGenerationRoot succeeds.
std::string g_szRegistryRoot;

const MONITORINIT* Init(HANDLE hMonitor) {
    // The handle is taken to be the MONITORINIT the spooler passed; nothing checks that it is one.
    return static_cast<const MONITORINIT*>(hMonitor);
}

// `name` widened to at most 255 characters.
void Widen(const char* name, WCHAR (&out)[kRegistryNameChars]) {
    // A null name becomes the empty string; longer names are cut to what the 256-slot buffer
    // holds.
    Utf8ToWideBuf(name ? name : "", out, kRegistryNameChars);
}

// The reg functions of a handle-mode monitor, or null when the table is unusable.
const MONITORREG* Reg(HANDLE hMonitor) {
    const MONITORINIT* init = Init(hMonitor);
    // Null when the MONITORINIT carries no reg table.
    return init ? init->pMonitorReg : nullptr;
}

} // namespace

BOOL SetFirstGenerationRoot(LPCWSTR root) {
    std::string path = WideToUtf8(WideView(root));
    // Both the wide length and the 8-bit length must fit 255 characters plus NUL, since one
    // character may take several bytes in 8-bit form; on failure the stored root stays as it was.
    if (!root || WideLength(root) + 1 > kRegistryNameChars || path.size() + 1 > kRegistryNameChars)
        return FALSE;
    std::lock_guard lock(g_rootMutex);
    g_szRegistryRoot = path;
    return TRUE;
}

std::string FirstGenerationRoot() {
    std::lock_guard lock(g_rootMutex);
    return g_szRegistryRoot;
}

LONG OpenKey(HANDLE hMonitor, const char* name, DWORD access, HANDLE* result) {
    *result = nullptr;
    if (hMonitor) {
        const MONITORREG* reg = Reg(hMonitor);
        if (!reg || !reg->fpOpenKey)
            return ERROR_INVALID_HANDLE;
        WCHAR wide[kRegistryNameChars];
        Widen(name, wide);
        // A null name is passed on as null, so the spooler opens the monitor's root itself rather
        // than a key named by an empty string.
        return reg->fpOpenKey(Init(hMonitor)->hckRegistryRoot, name ? wide : nullptr, access,
                              result, Init(hMonitor)->hSpooler);
    }
    std::string path = FirstGenerationRoot();
    // Example: root "A\B" and name "Ports" open HKEY_LOCAL_MACHINE\A\B\Ports; a null or empty name
    // opens the root.
    if (name && *name)
        path += std::string("\\") + name;
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, &key);
    *result = key;
    return rc;
}

LONG CreateKey(HANDLE hMonitor, HANDLE parent, const char* name, HANDLE* result) {
    *result = nullptr;
    if (hMonitor) {
        const MONITORREG* reg = Reg(hMonitor);
        if (!reg || !reg->fpCreateKey)
            return ERROR_INVALID_HANDLE;
        WCHAR wide[kRegistryNameChars];
        Widen(name, wide);
        // Created with full access and default security; a key that already exists is opened
        // instead.
        return reg->fpCreateKey(parent, wide, 0, KEY_ALL_ACCESS, nullptr, result, nullptr,
                                Init(hMonitor)->hSpooler);
    }
    HKEY key = nullptr;
    // Here `parent` must be an HKEY, as OpenKey returns without a monitor handle.
    LONG rc = RegCreateKeyExA(static_cast<HKEY>(parent), name, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr);
    *result = key;
    return rc;
}

LONG DeleteKey(HANDLE hMonitor, HANDLE parent, const char* name) {
    if (hMonitor) {
        const MONITORREG* reg = Reg(hMonitor);
        if (!reg || !reg->fpDeleteKey)
            return ERROR_INVALID_HANDLE;
        WCHAR wide[kRegistryNameChars];
        Widen(name, wide);
        return reg->fpDeleteKey(parent, wide, Init(hMonitor)->hSpooler);
    }
    return RegDeleteKeyA(static_cast<HKEY>(parent), name);
}

LONG EnumKey(HANDLE hMonitor, HANDLE key, DWORD index, char* name, DWORD size) {
    if (!name || size == 0)
        return ERROR_INVALID_PARAMETER;
    if (hMonitor) {
        const MONITORREG* reg = Reg(hMonitor);
        if (!reg || !reg->fpEnumKey)
            return ERROR_INVALID_HANDLE;
        WCHAR wide[kRegistryNameChars] = {};
        // The spooler is offered at most 256 characters, or fewer when the caller's 8-bit buffer
        // is smaller.
        DWORD chars = size < kRegistryNameChars ? size : DWORD(kRegistryNameChars);
        FILETIME written{};
        LONG rc = reg->fpEnumKey(key, index, wide, &chars, &written, Init(hMonitor)->hSpooler);
        if (rc != ERROR_SUCCESS)
            return rc;
        // Forces a terminator even when the spooler filled every slot.
        wide[kRegistryNameChars - 1] = 0;
        WideToUtf8Buf(wide, name, size);
        return ERROR_SUCCESS;
    }
    return RegEnumKeyA(static_cast<HKEY>(key), index, name, size);
}

LONG QueryDescription(HANDLE hMonitor, HANDLE key, char* buffer, DWORD size) {
    if (!buffer || size == 0)
        return ERROR_INVALID_PARAMETER;
    if (hMonitor) {
        const MONITORREG* reg = Reg(hMonitor);
        if (!reg || !reg->fpQueryValue)
            return ERROR_INVALID_HANDLE;
        WCHAR wide[kDescriptionBytes] = {};
        DWORD type = 0;
        // 256 WCHARs give the spooler 510 bytes, so the zeroed last slot always ends the string:
        // at most 255 characters.
        DWORD bytes = sizeof wide - sizeof(WCHAR); // keeps room for a NUL of our own
        LONG rc = reg->fpQueryValue(key, kDescriptionValueW, &type, reinterpret_cast<BYTE*>(wide),
                                    &bytes, Init(hMonitor)->hSpooler);
        if (rc != ERROR_SUCCESS)
            return rc;
        // Only string values are accepted; any other type gives ERROR_INVALID_PARAMETER.
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            return ERROR_INVALID_PARAMETER;
        WideToUtf8Buf(wide, buffer, size);
        return ERROR_SUCCESS;
    }
    char text[kDescriptionBytes] = {};
    DWORD type = 0;
    // One byte short of the buffer, so the zeroed last byte ends a value stored without its NUL.
    DWORD bytes = sizeof text - 1;
    LONG rc = RegQueryValueExA(static_cast<HKEY>(key), kDescriptionValue, nullptr, &type,
                               reinterpret_cast<BYTE*>(text), &bytes);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_INVALID_PARAMETER;
    // Cut to fit without splitting a character.
    std::u16string wide = Utf8ToWide(text);
    WideToUtf8Buf(wide.c_str(), buffer, size);
    return ERROR_SUCCESS;
}

LONG SetDescription(HANDLE hMonitor, HANDLE key, const char* text) {
    if (!text)
        return ERROR_INVALID_PARAMETER;
    if (hMonitor) {
        const MONITORREG* reg = Reg(hMonitor);
        if (!reg || !reg->fpSetValue)
            return ERROR_INVALID_HANDLE;
        std::u16string wide = Utf8ToWide(text);
        // Stored with its NUL: "abc" takes (3 + 1) * 2 = 8 bytes.
        return reg->fpSetValue(
            key, kDescriptionValueW, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
            static_cast<DWORD>((wide.size() + 1) * sizeof(WCHAR)), Init(hMonitor)->hSpooler);
    }
    // The 8-bit form stores strlen + 1 bytes, NUL included.
    return RegSetValueExA(static_cast<HKEY>(key), kDescriptionValue, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text),
                          static_cast<DWORD>(std::strlen(text) + 1));
}

LONG CloseKey(HANDLE hMonitor, HANDLE key) {
    if (hMonitor) {
        const MONITORREG* reg = Reg(hMonitor);
        if (!reg || !reg->fpCloseKey)
            return ERROR_INVALID_HANDLE;
        return reg->fpCloseKey(key, Init(hMonitor)->hSpooler);
    }
    return RegCloseKey(static_cast<HKEY>(key));
}
