// Loading of modules (shared objects) by name, as the deliverables' hosts do.
//
// "winspool.drv" and "mapi32.dll" name Vardeo's own modules
// (libvardwinspool.so and libvardmapi.so) next to the platform library. Any
// other name without a '/' is looked up there first, then by the dynamic
// loader's search; a name with a '/' is a path. On the first load of a module
// its exported DllMain, when it has one, is called with DLL_PROCESS_ATTACH;
// FreeLibrary of the last reference calls it with DLL_PROCESS_DETACH.
#pragma once

#include "platform/WinTypes.h"

#include <string>

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD ERROR_DLL_INIT_FAILED = 1114;

using FARPROC = void (*)();
using DllMainProc = BOOL (*)(HINSTANCE, DWORD, LPVOID);

extern "C" {
HMODULE LoadLibraryA(LPCSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
// Path of the module (null: the program). Returns the number of characters
// copied without the NUL; when cut to fit, ERROR_INSUFFICIENT_BUFFER is set.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
}

// The handle of the loaded module that contains `address`, without taking a reference.
HMODULE ModuleFromAddress(const void* address);

// The file name that LoadLibraryA resolves `name` to (for messages and tests).
std::string ResolveModuleName(const std::string& name);

// From now on LoadLibraryA(`name`) (letter case ignored) loads `file`, a path
// or a name found as above: a host that is the spooler itself answers
// "winspool.drv" with a module of its own. Modules loaded before keep theirs.
void SetModuleFile(const std::string& name, const std::string& file);

// Typed lookup: GetProcAddress cast to the function type.
template <typename Fn> Fn GetProc(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(GetProcAddress(module, name));
}
