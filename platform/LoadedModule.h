// Owns one reference to a loaded module and frees it when it goes, keeping
// the thread's last error as the caller left it.
#pragma once

#include "platform/LastError.h"
#include "platform/ModuleLoader.h"

class LoadedModule {
public:
    explicit LoadedModule(const char* name) : m_module(LoadLibraryA(name)) {}
    ~LoadedModule() {
        if (m_module) {
            DWORD error = GetLastError();
            FreeLibrary(m_module);
            SetLastError(error);
        }
    }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    HMODULE Get() const { return m_module; }
    explicit operator bool() const { return m_module != nullptr; }
    // The exported function `name` as type Fn; null when it or the module is missing.
    template <typename Fn> Fn Proc(const char* name) const {
        return m_module ? GetProc<Fn>(m_module, name) : nullptr;
    }

private:
    HMODULE m_module;
};
