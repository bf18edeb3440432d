/*
 * Emulates module loading on top of dlopen and dlsym. ResolveModuleName maps a name to a file
 * through host overrides, two built-in names and the directory that holds this library.
 * LoadLibraryA opens that file and keeps its own per-handle count in Counts, alongside the dynamic
 * loader's count. That way DllMain sees attach only on the first load and detach only when
 * FreeLibrary drops the last reference. Both maps live on the heap and are guarded by g_mutex.
 */
#include "platform/ModuleLoader.h"

#include "platform/LastError.h"

#include <algorithm>
#include <dlfcn.h>
#include <link.h>
#include <map>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex g_mutex;
std::map<void*, int>& Counts() {
    static auto* counts = new std::map<void*, int>;
    return *counts;
}
// Names a host has given a file of its own (SetModuleFile), lower case.
std::map<std::string, std::string>& HostFiles() {
    static auto* files = new std::map<std::string, std::string>;
    return *files;
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The directory holding this library, with a trailing '/'.
std::string OwnDirectory() {
    Dl_info info{};
    // dladdr on a function of this file finds the shared object that contains this code, not the
    // program.
    if (dladdr(reinterpret_cast<void*>(&OwnDirectory), &info) && info.dli_fname) {
        std::string path = info.dli_fname;
        auto slash = path.find_last_of('/');
        if (slash != std::string::npos)
            return path.substr(0, slash + 1);
    }
    return "";
}

} // namespace

std::string ResolveModuleName(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return name;
    // Example: "WINSPOOL.DRV" is lowered to "winspool.drv" and, with no host override, becomes
    // libvardwinspool.so. That is returned as a path beside this library when it is readable
    // there, and otherwise as the bare name for dlopen's search.
    std::string lower = Lower(name);
    std::string file = name;
    {
        std::lock_guard lock(g_mutex);
        if (auto own = HostFiles().find(lower); own != HostFiles().end())
            file = own->second;
        else if (lower == "winspool.drv")
            file = "libvardwinspool.so";
        else if (lower == "mapi32.dll")
            file = "libvardmapi.so";
    }
    if (file.find('/') != std::string::npos)
        return file;
    std::string local = OwnDirectory() + file;
    if (::access(local.c_str(), R_OK) == 0)
        return local;
    return file;
}

void SetModuleFile(const std::string& name, const std::string& file) {
    std::lock_guard lock(g_mutex);
    HostFiles()[Lower(name)] = file;
}

extern "C" HMODULE LoadLibraryA(LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string file = ResolveModuleName(name);
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    bool first;
    {
        std::lock_guard lock(g_mutex);
        // Each successful dlopen is counted here and is later matched by one dlclose in
        // FreeLibrary.
        first = ++Counts()[handle] == 1;
    }
    if (first) {
        auto entry = reinterpret_cast<DllMainProc>(dlsym(handle, "DllMain"));
        // A failed attach undoes this load's count and its dlopen, then reports
        // ERROR_DLL_INIT_FAILED.
        if (entry && !entry(handle, DLL_PROCESS_ATTACH, nullptr)) {
            {
                std::lock_guard lock(g_mutex);
                Counts().erase(handle);
            }
            dlclose(handle);
            SetLastError(ERROR_DLL_INIT_FAILED);
            return nullptr;
        }
    }
    return handle;
}

extern "C" FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    if (!module || !name) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* symbol = dlsym(module, name);
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

extern "C" BOOL FreeLibrary(HMODULE module) {
    bool last = false;
    {
        std::lock_guard lock(g_mutex);
        auto it = Counts().find(module);
        // A handle with no count here was never returned by LoadLibraryA, or has already been
        // freed as often as it was loaded; it is refused without dlclose.
        if (it == Counts().end())
            return FailWith(ERROR_INVALID_HANDLE);
        if (--it->second == 0) {
            Counts().erase(it);
            last = true;
        }
    }
    if (last) {
        // DllMain runs before dlclose, while the module's code is still mapped.
        auto entry = reinterpret_cast<DllMainProc>(dlsym(module, "DllMain"));
        if (entry)
            entry(module, DLL_PROCESS_DETACH, nullptr);
    }
    dlclose(module);
    return TRUE;
}

extern "C" DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    std::string path;
    if (!module) {
        char exe[4096];
        ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n > 0)
            path.assign(exe, static_cast<std::size_t>(n));
    } else {
        link_map* map = nullptr;
        if (dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
            path = map->l_name;
    }
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Example: a 10-character path with size 5 copies 4 characters and a NUL, and returns 4.
    if (path.size() + 1 > size) {
        std::memcpy(buffer, path.data(), size - 1);
        buffer[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size - 1;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

HMODULE ModuleFromAddress(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname)
        return nullptr;
    // RTLD_NOLOAD returns a handle only for an object that is already loaded, and the reference it
    // adds is dropped at once.
    void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle); // still loaded: the module holds its own reference
    return handle;
}
