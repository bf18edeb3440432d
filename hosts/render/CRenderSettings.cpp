/*
 * Reads and writes the render timeout in the current user's registry, accepting only 1 second up
 * to RenderOptions::kMaxTimeout.
 */
#include "hosts/render/CRenderSettings.h"

#include "hosts/render/CRenderHost.h"
#include "platform/Registry.h"

namespace {

bool InRange(DWORD seconds) {
    return seconds >= 1 && seconds <= RenderOptions::kMaxTimeout;
}

} // namespace

unsigned CRenderSettings::LoadTimeout() {
    HKEY key = nullptr;
    // Starts at 0, which InRange rejects, so a key that cannot be opened or a value that is never
    // read falls back to the default.
    DWORD seconds = 0;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kKeyName, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        RegGetDword(key, kRenderTimeout, seconds);
        RegCloseKey(key);
    }
    return InRange(seconds) ? seconds : RenderOptions::kDefaultTimeout;
}

bool CRenderSettings::WriteTimeout(unsigned seconds) {
    if (!InRange(seconds))
        return false;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kKeyName, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    // Copied into a DWORD so that the bytes written and their count match REG_DWORD.
    const DWORD value = seconds;
    const bool stored =
        RegSetValueExA(key, kRenderTimeout, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof value) == ERROR_SUCCESS;
    RegCloseKey(key);
    return stored;
}
