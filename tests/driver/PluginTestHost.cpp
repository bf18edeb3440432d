/*
 * Implements the test host. PluginModule loads the plug-in library, resolves its two COM exports,
 * and Create makes an IPrintOemUni2 object through a fresh class factory. TestDevice sets up a
 * DEVOBJ, a surface and host procedures that lead back to itself through hEngine, then enables the
 * plug-in with EnableDriver and EnablePDEV. After that it calls the plug-in's published hooks and
 * ImageProcessing for a test. The host's own document hooks and spool functions are static
 * callbacks that recover the TestDevice from the DEVOBJ and record what they receive. The
 * destructor still calls DisablePDEV, so the plug-in object must outlive the device.
 */
#include "PluginTestHost.h"

#include "driver/OemPDev.h"
#include "platform/EnginePalette.h"
#include "platform/GlobalMemory.h"
#include "platform/ModuleLoader.h"

#include <stdexcept>

const CLSID kPluginClsid = {
    0x6D6ABF26, 0x9F38, 0x11D1, {0x88, 0x2A, 0x00, 0xC0, 0x4F, 0xB9, 0x61, 0xEC}};

PluginModule::PluginModule() {
    // Loaded by bare name. If loading fails the constructor throws, so every PluginModule holds a
    // loaded module.
    m_module = LoadLibraryA("libvardprinter.so");
    if (!m_module)
        throw std::runtime_error("cannot load libvardprinter.so");
    m_getClassObject = GetProc<DllGetClassObjectProc>(m_module, "DllGetClassObject");
    m_canUnloadNow = GetProc<DllCanUnloadNowProc>(m_module, "DllCanUnloadNow");
    // Both exports are required; a missing one ends construction with an exception.
    if (!m_getClassObject || !m_canUnloadNow)
        throw std::runtime_error("libvardprinter.so lacks its exports");
}

PluginModule::~PluginModule() {
    FreeLibrary(m_module);
}

HRESULT PluginModule::GetClassObject(REFCLSID clsid, REFIID iid, void** ppv) const {
    return m_getClassObject(clsid, iid, ppv);
}

HRESULT PluginModule::CanUnloadNow() const {
    return m_canUnloadNow();
}

IPrintOemUni2* PluginModule::Create() const {
    IClassFactory* factory = nullptr;
    // Any failure to get the factory gives null rather than throwing.
    if (FAILED(GetClassObject(kPluginClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
        return nullptr;
    IPrintOemUni2* plugin = nullptr;
    // The result is not checked: the plug-in pointer stays null unless CreateInstance stored an
    // object. The factory is released at once, since the object does not need it.
    factory->CreateInstance(nullptr, IID_IPrintOemUni2, reinterpret_cast<void**>(&plugin));
    factory->Release();
    return plugin;
}

namespace {
TestDevice* DeviceOfSurface(SURFOBJ* pso) {
    // The surface's dhpdev is the DEVOBJ, and its hEngine is the TestDevice. This holds only
    // because the constructor sets up both links.
    return static_cast<TestDevice*>(static_cast<PDEVOBJ>(pso->dhpdev)->hEngine);
}
} // namespace

TestDevice::TestDevice(IPrintOemUni2* plugin, ULONG bitsPerPixel) : m_plugin(plugin) {
    m_procs.DrvWriteSpoolBuf = &WriteSpoolBuf;
    m_procs.DrvWriteAbortBuf = &WriteAbortBuf;
    m_devobj.dwSize = sizeof m_devobj;
    // hEngine carries the TestDevice, so the static spool and hook callbacks can find their
    // instance.
    m_devobj.hEngine = this;
    m_devobj.pDrvProcs = &m_procs;
    m_surface.dhpdev = &m_devobj;
    m_gdiInfo.cBitsPixel = bitsPerPixel;
    m_gdiInfo.cPlanes = 1;
    // A palette of the host's own, which a 1-bit device keeps.
    ULONG mono[2] = {0x000000, 0xFFFFFF};
    // A two-entry indexed palette owned by the host. The destructor deletes it, and deletes any
    // other palette found in hpalDefault separately.
    m_hostPalette = EngCreatePalette(PAL_INDEXED, 2, mono, 0, 0, 0);
    m_devInfo.hpalDefault = m_hostPalette;
    // Fills m_hooks with the plug-in's own hook table, which Hook searches later.
    if (FAILED(m_plugin->EnableDriver(0x00030000, sizeof m_hooks, &m_hooks)))
        throw std::runtime_error("EnableDriver failed");
    // The host's three functions, passed to EnablePDEV as the driver entries the plug-in may call
    // on to.
    m_ownHooks = {{INDEX_DrvStartDoc, reinterpret_cast<PFN>(&HostStartDoc)},
                  {INDEX_DrvEndDoc, reinterpret_cast<PFN>(&HostEndDoc)},
                  {INDEX_DrvStartPage, reinterpret_cast<PFN>(&HostStartPage)}};
    DRVENABLEDATA own{0x00030000, static_cast<ULONG>(m_ownHooks.size()), m_ownHooks.data()};
    PDEVOEM state = nullptr;
    std::u16string printer = u"Test";
    if (FAILED(m_plugin->EnablePDEV(&m_devobj, printer.data(), 0, nullptr, sizeof m_gdiInfo,
                                    &m_gdiInfo, sizeof m_devInfo, &m_devInfo, &own, &state)))
        throw std::runtime_error("EnablePDEV failed");
    // The plug-in's per-device state, kept so DisablePDEV and PendingPage can reach it.
    m_devobj.pdevOEM = state;
    // Set only after both calls succeed, so Disable calls DisablePDEV only for a device that was
    // enabled.
    m_enabled = true;
}

TestDevice::~TestDevice() {
    Disable();
    // A palette the plug-in put in place of the host's is deleted here. The host palette is
    // deleted in every case.
    if (m_devInfo.hpalDefault && m_devInfo.hpalDefault != m_hostPalette)
        EngDeletePalette(m_devInfo.hpalDefault);
    EngDeletePalette(m_hostPalette);
}

HRESULT TestDevice::Disable() {
    // A second Disable, or the destructor after a test's own Disable, does nothing and returns
    // S_OK.
    if (!m_enabled)
        return S_OK;
    m_enabled = false;
    return m_plugin->DisablePDEV(&m_devobj);
}

// A linear search of the plug-in's hook table. An index it did not publish throws instead of
// returning null.
PFN TestDevice::Hook(ULONG index) const {
    for (ULONG i = 0; i < m_hooks.c; ++i)
        if (m_hooks.pdrvfn[i].iFunc == index)
            return m_hooks.pdrvfn[i].pfn;
    throw std::runtime_error("hook not published");
}

BOOL TestDevice::StartDoc(DWORD jobId) {
    std::u16string name = u"Document";
    // The document name lives in a local string, valid for the duration of the call.
    return reinterpret_cast<PFN_DrvStartDoc>(Hook(INDEX_DrvStartDoc))(&m_surface, name.data(),
                                                                      jobId);
}

BOOL TestDevice::StartPage() {
    // The surface size is set before the hook runs, so the plug-in sees the page size of this
    // page.
    m_surface.sizlBitmap = m_pageSize;
    return reinterpret_cast<PFN_DrvStartPage>(Hook(INDEX_DrvStartPage))(&m_surface);
}

BOOL TestDevice::EndDoc(FLONG fl) {
    return reinterpret_cast<PFN_DrvEndDoc>(Hook(INDEX_DrvEndDoc))(&m_surface, fl);
}

HRESULT TestDevice::Band(DWORD callbackId, LONG width, LONG rows, const std::vector<BYTE>& bits,
                         bool blank, PBYTE* result, LONG dpi) {
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = rows;
    header.biPlanes = 1;
    // Callback 2 is described as 24-bit and every other ID as 1-bit.
    header.biBitCount = callbackId == 2 ? 24 : 1;
    header.biSizeImage = static_cast<DWORD>(bits.size());
    // Both per-meter fields are set from dpi without conversion.
    header.biXPelsPerMeter = header.biYPelsPerMeter = dpi;
    IPPARAMS params{};
    params.dwSize = sizeof params;
    params.bBanding = TRUE;
    params.bBlankBand = blank;
    // Receives the result when the caller passes no pointer of its own.
    PBYTE own = nullptr;
    return m_plugin->ImageProcessing(&m_devobj, const_cast<BYTE*>(bits.data()), &header, nullptr,
                                     callbackId, &params, result ? result : &own);
}

HGLOBAL TestDevice::PendingPage() const {
    auto* state = static_cast<OemPDev*>(m_devobj.pdevOEM);
    // Null before EnablePDEV has stored state, and when no page image is pending.
    return state ? state->m_hPageImage : nullptr;
}

std::vector<BYTE> TestDevice::PendingPageBytes() const {
    HGLOBAL page = PendingPage();
    if (!page)
        return {};
    auto* p = static_cast<BYTE*>(GlobalLock(page));
    // Copies the whole block as GlobalSize reports it, between lock and unlock.
    std::vector<BYTE> bytes(p, p + GlobalSize(page));
    GlobalUnlock(page);
    return bytes;
}

DWORD TestDevice::WriteSpoolBuf(PDEVOBJ pdevobj, PVOID buffer, DWORD size) {
    auto* self = static_cast<TestDevice*>(pdevobj->hEngine);
    // With m_spoolLimit 4, a write of 10 bytes takes 4 and returns 4, a short write; with the
    // limit at 0 all 10 are taken.
    DWORD take = self->m_spoolLimit && size > self->m_spoolLimit ? self->m_spoolLimit : size;
    self->m_spool.append(static_cast<const char*>(buffer), take);
    return take;
}

DWORD TestDevice::WriteAbortBuf(PDEVOBJ pdevobj, PVOID, DWORD size, DWORD) {
    auto* self = static_cast<TestDevice*>(pdevobj->hEngine);
    // Counts the call and reports the whole size as written; the buffer is not kept.
    ++self->m_abortCalls;
    return size;
}

BOOL TestDevice::HostStartDoc(SURFOBJ* pso, PWSTR, DWORD jobId) {
    TestDevice* self = DeviceOfSurface(pso);
    // Records the job ID, so a test can check the order and arguments in which the plug-in passed
    // calls on; m_hostResult decides the answer.
    self->m_hostCalls.push_back("StartDoc " + std::to_string(jobId));
    return self->m_hostResult;
}

BOOL TestDevice::HostEndDoc(SURFOBJ* pso, FLONG fl) {
    TestDevice* self = DeviceOfSurface(pso);
    // The flags are recorded as a decimal number.
    self->m_hostCalls.push_back("EndDoc " + std::to_string(fl));
    return self->m_hostResult;
}

BOOL TestDevice::HostStartPage(SURFOBJ* pso) {
    TestDevice* self = DeviceOfSurface(pso);
    self->m_hostCalls.push_back("StartPage");
    return self->m_hostResult;
}
