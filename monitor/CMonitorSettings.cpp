/*
 * Reads and writes the monitor's settings as values of one key below HKEY_CURRENT_USER. Load opens
 * the key read-only once and fills a defaulted object value by value. Each write opens or creates
 * the key afresh, sets one value and closes it again, so writes need no earlier Load. KeyHandle
 * ties every opened key to a scope, so each early return still closes it.
 */
#include "monitor/CMonitorSettings.h"

#include "monitor/StringTable.h"
#include "platform/Registry.h"

namespace {

// Closes a registry key when it goes out of scope.
class KeyHandle {
public:
    KeyHandle() = default;
    // Closes only a key that an open call filled in; a failed open leaves the handle null.
    ~KeyHandle() {
        if (m_key)
            RegCloseKey(m_key);
    }
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;
    PHKEY Out() { return &m_key; }
    HKEY Get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

bool OpenForWriting(KeyHandle& key) {
    return RegCreateKeyExA(HKEY_CURRENT_USER, CMonitorSettings::KeyName().c_str(), 0, nullptr,
                           REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, key.Out(),
                           nullptr) == ERROR_SUCCESS;
}

} // namespace

std::string CMonitorSettings::KeyName() {
    return "software\\" + LoadResourceString(IDS_APP_TITLE);
}

CMonitorSettings CMonitorSettings::Load() {
    CMonitorSettings settings;
    KeyHandle key;
    // A missing key, as for a fresh user, is not an error: the object is returned with the
    // defaults from the members' initialisers.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, KeyName().c_str(), 0, KEY_READ, key.Out()) !=
        ERROR_SUCCESS)
        return settings;
    RegGetString(key.Get(), kCertificateName, settings.m_strCertificateName);
    RegGetDword(key.Get(), kSendEmail, settings.m_nSendEmail);
    RegGetString(key.Get(), kSaveDir, settings.m_strSaveDir);
    RegGetString(key.Get(), kNssDatabase, settings.m_strNssDatabase);
    RegGetString(key.Get(), kPkcs11Modules, settings.m_strPkcs11Modules);
    RegGetString(key.Get(), kSignatureFormat, settings.m_strSignatureFormat);
    RegGetString(key.Get(), kTimestampUrl, settings.m_strTimestampUrl);
    return settings;
}

bool CMonitorSettings::WriteString(const char* name, const std::string& value) {
    KeyHandle key;
    if (!OpenForWriting(key))
        return false;
    // The size counts the terminating NUL that REG_SZ data carries, so "abc" is stored as 4 bytes.
    return RegSetValueExA(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

bool CMonitorSettings::WriteNumber(const char* name, DWORD value) {
    KeyHandle key;
    if (!OpenForWriting(key))
        return false;
    return RegSetValueExA(key.Get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value) == ERROR_SUCCESS;
}
