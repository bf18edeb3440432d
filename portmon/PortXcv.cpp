/*
 * Implements the monitor's Xcv interface, through which the spooler forwards administration
 * commands. XcvOpenPort stores the monitor handle and the access granted at open in a movable
 * global block tagged with kXcvContextTag. XcvDataPort gets a copy of it through ContextOf,
 * dispatches on the command name and checks SERVER_ACCESS_ADMINISTER only for commands that change
 * something. XcvClosePort frees the block. Port names arrive as NUL-terminated wide strings in the
 * input and are passed on in 8-bit form.
 */
#include "portmon/PortXcv.h"

#include "portmon/PortAdmin.h"
#include "portmon/PortConfig.h"
#include "portmon/PortList.h"

#include "platform/GlobalMemory.h"
#include "platform/LastError.h"
#include "platform/ModuleLoader.h"
#include "platform/WideString.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
// The library's path as GetModuleFileNameA gives it, at most 255 characters.
constexpr DWORD kModulePathBytes = 256;

// The context behind an Xcv handle, copied out; none for a handle that is not
// a live context block with its tag.
std::optional<XcvContext> ContextOf(HANDLE hXcv) {
    // A block of any other size is refused before it is locked.
    if (!hXcv || GlobalSize(hXcv) != sizeof(XcvContext))
        return std::nullopt;
    // Locking and unlocking may change the last error, so the caller's value is put back.
    DWORD error = GetLastError();
    auto* context = static_cast<const XcvContext*>(GlobalLock(hXcv));
    if (!context)
        return std::nullopt;
    // Copied so the block is unlocked before the context is used.
    XcvContext copy = *context;
    GlobalUnlock(hXcv);
    SetLastError(error);
    // The tag tells a live context from any other block of the same size.
    if (copy.cbSize != kXcvContextTag)
        return std::nullopt;
    return copy;
}

bool IsAdministrator(const XcvContext& context) {
    return (context.dwGrantedAccess & SERVER_ACCESS_ADMINISTER) != 0;
}

// The wide port name of an input, 8-bit; false unless its NUL lies within the input.
bool InputName(const BYTE* data, DWORD size, std::u16string& wide, std::string& name) {
    if (!data)
        return false;
    wide.clear();
    // Units are read with memcpy because the input need not be aligned, and an odd last byte is
    // ignored: 6 bytes 'A','B',0 give "AB", while 4 bytes 'A','B' give false.
    for (DWORD i = 0; i + 1 < size; i += sizeof(WCHAR)) {
        WCHAR unit;
        std::memcpy(&unit, data + i, sizeof unit);
        if (unit == 0) {
            name = WideToUtf8(wide);
            return true;
        }
        wide.push_back(unit);
    }
    return false;
}

DWORD MonitorUI(LPBYTE output, DWORD outputSize, LPDWORD needed) {
    if (!output)
        return ERROR_INSUFFICIENT_BUFFER;
    // The module that contains XcvDataPort is this library.
    HMODULE self = ModuleFromAddress(reinterpret_cast<const void*>(&XcvDataPort));
    char path[kModulePathBytes] = {};
    // Cleared so that a stale ERROR_INSUFFICIENT_BUFFER is not taken for a cut made by this call.
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetModuleFileNameA(self, path, sizeof path);
    // A cut path would name another file.
    if (length == 0 || GetLastError() == ERROR_INSUFFICIENT_BUFFER)
        return ERROR_FILENAME_EXCED_RANGE;
    std::u16string wide = Utf8ToWide(std::string_view(path, length));
    // Example: a 40-character path needs (40 + 1) * 2 = 82 bytes.
    DWORD bytes = static_cast<DWORD>((wide.size() + 1) * sizeof(WCHAR));
    if (needed)
        *needed = bytes;
    if (outputSize < bytes)
        return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(output, wide.c_str(), bytes);
    return ERROR_SUCCESS;
}

DWORD GetConfig(const XcvContext& context, const BYTE* input, DWORD inputSize, LPBYTE output,
                DWORD outputSize, LPDWORD needed) {
    // The size is reported first, so a caller with too small a buffer learns kPortConfigSize.
    if (needed)
        *needed = kPortConfigSize;
    if (outputSize < kPortConfigSize)
        return ERROR_INSUFFICIENT_BUFFER;
    std::u16string wide;
    std::string name;
    if (!output || !InputName(input, inputSize, wide, name))
        return ERROR_INVALID_PARAMETER;
    PortConfig config;
    BOOL loaded = LoadPortConfig(wide.c_str(), &config, context.hMonitor);
    // The structure is copied out whatever LoadPortConfig returned; only the result code tells
    // whether it was loaded.
    std::memcpy(output, &config, sizeof config);
    return loaded ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

DWORD SetConfig(const XcvContext& context, const BYTE* input, DWORD inputSize) {
    // Changing a configuration needs administer access; reading one does not.
    if (!IsAdministrator(context))
        return ERROR_ACCESS_DENIED;
    if (!input || inputSize < kPortConfigSize)
        return ERROR_INVALID_PARAMETER;
    PortConfig config;
    std::memcpy(&config, input, sizeof config);
    return SavePortConfig(&config, context.hMonitor) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

} // namespace

BOOL XcvOpenPort(HANDLE hMonitor, LPCWSTR, ACCESS_MASK GrantedAccess, PHANDLE phXcv) {
    if (!phXcv)
        return FailWith(ERROR_INVALID_PARAMETER);
    *phXcv = nullptr;
    // GHND gives a movable, zeroed block, so the handle is a global handle that ContextOf can size
    // and lock.
    HGLOBAL block = GlobalAlloc(GHND, sizeof(XcvContext));
    if (!block)
        return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    auto* context = static_cast<XcvContext*>(GlobalLock(block));
    // The tag, monitor handle and granted access are fixed for the handle's life; access is
    // checked on each command, not at open.
    context->cbSize = kXcvContextTag;
    context->hMonitor = hMonitor;
    context->dwGrantedAccess = GrantedAccess;
    GlobalUnlock(block);
    *phXcv = block;
    return TRUE;
}

DWORD XcvDataPort(HANDLE hXcv, LPCWSTR pszDataName, const BYTE* pInputData, DWORD cbInputData,
                  LPBYTE pOutputData, DWORD cbOutputData, LPDWORD pcbOutputNeeded) {
    try {
        std::optional<XcvContext> context = ContextOf(hXcv);
        if (!context || !pszDataName)
            return ERROR_INVALID_PARAMETER;
        std::u16string_view command = WideView(pszDataName);
        std::u16string wide;
        std::string name;

        if (command == u"AddPort") {
            if (!IsAdministrator(*context))
                return ERROR_ACCESS_DENIED;
            // A missing or unterminated name and a failing CreatePortKey both give
            // ERROR_INVALID_PARAMETER.
            return InputName(pInputData, cbInputData, wide, name) &&
                           CreatePortKey(name.c_str(), context->hMonitor)
                       ? ERROR_SUCCESS
                       : ERROR_INVALID_PARAMETER;
        }
        if (command == u"DeletePort") {
            if (!IsAdministrator(*context))
                return ERROR_ACCESS_DENIED;
            return InputName(pInputData, cbInputData, wide, name) &&
                           DeletePortKey(context->hMonitor, name.c_str())
                       ? ERROR_SUCCESS
                       : ERROR_INVALID_PARAMETER;
        }
        if (command == u"MonitorUI")
            return MonitorUI(pOutputData, cbOutputData, pcbOutputNeeded);
        // Needs no administer access: ERROR_PRINTER_ALREADY_EXISTS when a port of any monitor has
        // that name, ERROR_SUCCESS when the name is free.
        if (command == u"PortExists") {
            if (!InputName(pInputData, cbInputData, wide, name))
                return ERROR_INVALID_PARAMETER;
            return IsPortListed(name.c_str()) ? ERROR_PRINTER_ALREADY_EXISTS : ERROR_SUCCESS;
        }
        if (command == u"GetConfig")
            return GetConfig(*context, pInputData, cbInputData, pOutputData, cbOutputData,
                             pcbOutputNeeded);
        if (command == u"SetConfig")
            return SetConfig(*context, pInputData, cbInputData);
        // Any other command name.
        return ERROR_INVALID_PARAMETER;
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

BOOL XcvClosePort(HANDLE hXcv) {
    // Only a block that passes ContextOf is freed; anything else gives FALSE and is left alone.
    if (!ContextOf(hXcv))
        return FALSE;
    GlobalFree(hXcv);
    return TRUE;
}
