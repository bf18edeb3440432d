// The port monitor's registry access layer. Every operation has two forms,
// chosen by the monitor handle: with one (a MONITORINIT*), the spooler's
// MONITORREG functions relative to hckRegistryRoot; with none (first
// generation), the plain Reg*A functions below HKEY_LOCAL_MACHINE + the root
// path that InitializePrintMonitor stored. Names given here are 8-bit; they
// are widened to at most 255 characters for the spooler's functions. Results
// are system error codes; key handles are opaque and closed with CloseKey.
#pragma once

#include "platform/WinTypes.h"

#include <string>

constexpr std::size_t kRegistryNameChars = 256;
constexpr std::size_t kDescriptionBytes = 256;

// The first-generation root path, set once by InitializePrintMonitor.
// FALSE (nothing stored) when it does not fit 255 characters.
BOOL SetFirstGenerationRoot(LPCWSTR root);
std::string FirstGenerationRoot();

// Opens the monitor's root (name null) or a key below it, e.g. "Ports\Vardeo1:".
LONG OpenKey(HANDLE hMonitor, const char* name, DWORD access, HANDLE* result);
// Creates (or opens) `name` below `parent` with full access.
LONG CreateKey(HANDLE hMonitor, HANDLE parent, const char* name, HANDLE* result);
LONG DeleteKey(HANDLE hMonitor, HANDLE parent, const char* name);
// The index-th sub-key's name, 8-bit, into `name` of `size` bytes.
LONG EnumKey(HANDLE hMonitor, HANDLE key, DWORD index, char* name, DWORD size);
// The "Description" string, 8-bit and NUL-terminated, into `buffer` of `size` bytes.
LONG QueryDescription(HANDLE hMonitor, HANDLE key, char* buffer, DWORD size);
LONG SetDescription(HANDLE hMonitor, HANDLE key, const char* text);
LONG CloseKey(HANDLE hMonitor, HANDLE key);
