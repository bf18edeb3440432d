// A registry of keys and values kept in the file system.
//
// Each key is a directory; its values live in one small text file (the form
// of RegistryText, which a person can read and edit) that is
// replaced atomically (written aside, flushed, renamed over), so a reader sees
// the old or the new set of values, never a torn one, even if the writer is
// killed. Writers of one key are serialised with a lock file. Key names are
// looked up without regard to ASCII letter case and keep the case they were
// created with; a name part that is empty, "." or "..", contains '/' or is
// longer than 255 bytes is refused with ERROR_INVALID_PARAMETER, so no name
// can reach outside its parent. Sub-key paths use '\' between parts.
//
// Roots: HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE map to the directories of
// vardeo::RegistryRoot (VARDEO_HOME moves both).
#pragma once

#include "platform/WinTypes.h"

#include <string>

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(ULONG_PTR(0x80000001u));
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(ULONG_PTR(0x80000002u));

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

constexpr DWORD ERROR_KEY_DELETED = 1018;

// Longest key name part and largest value the registry stores.
constexpr std::size_t kMaxKeyNameBytes = 255;
constexpr std::size_t kMaxValueBytes = 1024 * 1024;

extern "C" {
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                     REGSAM access, void* security, PHKEY result, LPDWORD disposition);
// Deletes a key that has no sub-keys (ERROR_ACCESS_DENIED when it has some).
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey);
// The index-th sub-key name, in case-insensitive name order.
LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize);
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize);
LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD dataSize);
LONG RegDeleteValueA(HKEY key, LPCSTR valueName);
LONG RegCloseKey(HKEY key);
}

// Convenience reads for callers that want a std::string or a number; they
// return false when the value is missing or of another type.
bool RegGetString(HKEY key, const char* valueName, std::string& out);
bool RegGetDword(HKEY key, const char* valueName, DWORD& out);
