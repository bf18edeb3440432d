// The in-process COM basics a plug-in and its host share: the root interface,
// the class factory, and the identifiers of both.
//
// Interfaces are abstract classes whose virtual methods are the vtable: the
// order of the declarations below is the order a host calls them in, so it
// must not change. Counts are 32-bit; a plug-in keeps them in std::atomic.
#pragma once

#include "platform/WinTypes.h"

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00000001-0000-0000-C000-000000000046}
inline constexpr IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class IUnknown {
public:
    // S_OK and an added reference in *ppv, or E_NOINTERFACE with *ppv null.
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    // The new reference count.
    virtual ULONG AddRef() = 0;
    // The new reference count; at 0 the object is gone.
    virtual ULONG Release() = 0;

protected:
    // Objects go through Release, never through delete on an interface.
    ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) = 0;
    virtual HRESULT LockServer(BOOL fLock) = 0;

protected:
    ~IClassFactory() = default;
};

// The two exports of an in-process server, looked up by name.
using DllGetClassObjectProc = HRESULT (*)(REFCLSID rclsid, REFIID riid, void** ppv);
using DllCanUnloadNowProc = HRESULT (*)();
