// A minimal printer driver host for the plug-in tests: loads
// libvardprinter.so by name as the render host does, creates the plug-in
// object through the class factory, and drives one device by hand, band by
// band, so that a test can send exactly the calls it wants to look at.
//
// The device's own DrvStartDoc/DrvStartPage/DrvEndDoc record that they were
// called and return hostResult; the spool service collects the bytes it is
// given, taking at most spoolLimit of them per call when that is set.
#pragma once

#include "platform/PrintOemUni.h"

#include <string>
#include <vector>

class PluginModule {
public:
    PluginModule();
    ~PluginModule();
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** ppv) const;
    HRESULT CanUnloadNow() const;
    // A new plug-in object through a fresh class factory; null on failure.
    IPrintOemUni2* Create() const;

private:
    HMODULE m_module = nullptr;
    DllGetClassObjectProc m_getClassObject = nullptr;
    DllCanUnloadNowProc m_canUnloadNow = nullptr;
};

// The plug-in's class identifier, as a host knows it from the printer's setup.
extern const CLSID kPluginClsid;

class TestDevice {
public:
    // Enables a device of `bitsPerPixel` (1 or 24) on `plugin`.
    TestDevice(IPrintOemUni2* plugin, ULONG bitsPerPixel);
    // Disables the device when the test has not.
    ~TestDevice();
    TestDevice(const TestDevice&) = delete;
    TestDevice& operator=(const TestDevice&) = delete;

    BOOL StartDoc(DWORD jobId);
    // The surface has m_pageSize, as a host announces the page it renders.
    BOOL StartPage();
    BOOL EndDoc(FLONG fl = 0);
    // One band of `rows` rows; `bits` holds rows x the padded row size.
    HRESULT Band(DWORD callbackId, LONG width, LONG rows, const std::vector<BYTE>& bits,
                 bool blank = false, PBYTE* result = nullptr, LONG dpi = 300);
    HRESULT Disable();

    // The page image being captured (a peek at the plug-in's device state);
    // null when none is pending.
    HGLOBAL PendingPage() const;
    std::vector<BYTE> PendingPageBytes() const;

    DEVOBJ m_devobj{};
    DEVINFO m_devInfo{};
    SIZEL m_pageSize{}; // 0 x 0: no page size announced
    HPALETTE m_hostPalette = nullptr;
    std::string m_spool;
    DWORD m_spoolLimit = 0; // 0: take everything
    int m_abortCalls = 0;
    BOOL m_hostResult = TRUE;
    std::vector<std::string> m_hostCalls;

private:
    static DWORD WriteSpoolBuf(PDEVOBJ pdevobj, PVOID buffer, DWORD size);
    static DWORD WriteAbortBuf(PDEVOBJ pdevobj, PVOID buffer, DWORD size, DWORD wait);
    static BOOL HostStartDoc(SURFOBJ* pso, PWSTR name, DWORD jobId);
    static BOOL HostEndDoc(SURFOBJ* pso, FLONG fl);
    static BOOL HostStartPage(SURFOBJ* pso);
    PFN Hook(ULONG index) const;

    IPrintOemUni2* m_plugin;
    DRVPROCS m_procs{};
    SURFOBJ m_surface{};
    GDIINFO m_gdiInfo{};
    DRVENABLEDATA m_hooks{};
    std::vector<DRVFN> m_ownHooks;
    bool m_enabled = false;
};
