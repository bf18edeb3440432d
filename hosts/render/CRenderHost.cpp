/*
 * Acts as the printer driver's side of the render plug-in interface. Load brings up the module and
 * the plug-in through a fixed sequence; StartDoc, PrintPage and EndDoc drive one document; Unload
 * undoes as much of Load as was reached. The DEVOBJ, SURFOBJ, devmode buffer and hook tables live
 * in the host, and their addresses are handed to the plug-in. The static spool callbacks find the
 * host again through the DEVOBJ's engine pointer. Each page is split into bands of at most
 * bandRows rows, filled by the caller into one reused buffer and passed to ImageProcessing, and
 * any step that is refused throws through Fail.
 */
#include "hosts/render/CRenderHost.h"

#include "driver/CPageImage.h"
#include "platform/CException.h"
#include "platform/EnginePalette.h"
#include "platform/LastError.h"
#include "platform/ModuleLoader.h"

#include <cstring>

// The object handed to PublishDriverInterface: it answers for the driver's
// services interface. The plug-in holds it but calls nothing on it.
class CRenderHost::CDriverServices final : public IUnknown {
public:
    // Answers for IUnknown and the driver services interface with the same pointer, adding a
    // reference; every other interface gets null and E_NOINTERFACE.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IPrintOemDriverUni)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_cRef; }
    // The count only moves and nothing is deleted here; m_services owns the object and keeps its
    // address fixed for the life of the host.
    ULONG Release() override { return --m_cRef; } // owned by the host, not by its count
    ULONG m_cRef = 1;
};

namespace {

// {6D6ABF26-9F38-11D1-882A-00C04FB961EC}: the render plug-in's class.
constexpr CLSID kPluginClass = {
    0x6D6ABF26, 0x9F38, 0x11D1, {0x88, 0x2A, 0x00, 0xC0, 0x4F, 0xB9, 0x61, 0xEC}};
constexpr DWORD kBilevelCallback = 1;
constexpr DWORD kColourCallback = 2;
// The plug-in has one per-device devmode record; refuse absurd sizes.
constexpr DWORD kMaxOemDevmodeBytes = 64 * 1024;
// Eight upper-case hex digits after 0x, for example 31 gives 0x0000001F.
std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// "render plug-in: STEP failed: WORDS (CODES)": the plug-in's own words for
// its failure when it gave any, its codes as the detail.
[[noreturn]] void Fail(const std::string& step, const std::string& result = {}) {
    // An empty message drops the colon and words, giving for instance "render plug-in: EnablePDEV
    // failed (0x0000001F, last error 0)".
    const std::string words = GetLastErrorMessage();
    const std::string codes =
        (result.empty() ? "" : result + ", ") + "last error " + std::to_string(GetLastError());
    throw CException("render plug-in: " + step + " failed" + (words.empty() ? "" : ": " + words) +
                     " (" + codes + ")");
}

[[noreturn]] void Fail(const std::string& step, HRESULT hr) {
    Fail(step, Hex(static_cast<std::uint32_t>(hr)));
}

// The callbacks are static, so the host is recovered from hEngine, which Load sets to this; a null
// DEVOBJ gives null.
CRenderHost* HostOf(PDEVOBJ pdevobj) {
    return pdevobj ? static_cast<CRenderHost*>(pdevobj->hEngine) : nullptr;
}

} // namespace

CRenderHost::CRenderHost(const RenderOptions& options, SpoolSink sink)
    : m_options(options), m_sink(std::move(sink)), m_services(new CDriverServices) {
    // Checked before anything is loaded, because PrintPage sizes its band buffer as rowSize times
    // bandRows.
    if (m_options.bandRows < 1 || m_options.bandRows > RenderOptions::kMaxBandRows)
        throw CException("band height " + std::to_string(m_options.bandRows) + " is outside 1.." +
                         std::to_string(RenderOptions::kMaxBandRows));
    if (m_options.dpi < 1)
        throw CException("resolution must be positive");
}

CRenderHost::~CRenderHost() {
    Unload();
}

DWORD CRenderHost::RowSize(LONG width) const {
    return CPageImage::RowSize(width, m_options.colour ? 24 : 1);
}

// Uses the plug-in's hook for that index when its EnableDriver table has a non-null entry, and
// otherwise the host's stub; once Unload clears the table, only the stubs remain.
PFN CRenderHost::Hook(ULONG index, PFN own) const {
    for (ULONG i = 0; m_pluginHooks.pdrvfn && i < m_pluginHooks.c; ++i)
        if (m_pluginHooks.pdrvfn[i].iFunc == index && m_pluginHooks.pdrvfn[i].pfn)
            return m_pluginHooks.pdrvfn[i].pfn;
    return own;
}

void CRenderHost::Load() {
    m_module = LoadLibraryA(m_options.module.c_str());
    if (!m_module)
        throw CException("render plug-in: cannot load " + m_options.module + " (last error " +
                         std::to_string(GetLastError()) + ")");
    auto getClassObject = GetProc<DllGetClassObjectProc>(m_module, "DllGetClassObject");
    if (!getClassObject)
        throw CException("render plug-in: " + m_options.module + " has no DllGetClassObject");
    IClassFactory* factory = nullptr;
    HRESULT hr =
        getClassObject(kPluginClass, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr) || !factory)
        Fail("DllGetClassObject", hr);
    hr = factory->CreateInstance(nullptr, IID_IPrintOemUni2, reinterpret_cast<void**>(&m_plugin));
    factory->Release();
    if (FAILED(hr) || !m_plugin)
        Fail("CreateInstance", hr);

    DWORD needed = 0;
    DWORD signature = 0;
    hr = m_plugin->GetInfo(OEMGI_GETSIGNATURE, &signature, sizeof signature, &needed);
    if (FAILED(hr))
        Fail("GetInfo", hr);

    // The private devmode: its size, then its defaults.
    OEMDMPARAM dm{};
    dm.cbSize = sizeof dm;
    // The first call only fills in cbBufSize; the second writes the defaults into a zeroed buffer
    // of exactly that size.
    hr = m_plugin->DevMode(OEMDM_SIZE, &dm);
    if (FAILED(hr))
        Fail("DevMode (size)", hr);
    // Bounded below by the common extra header and above by 64 KiB, so a broken answer cannot
    // drive an unbounded allocation.
    if (dm.cbBufSize < sizeof(OEM_DMEXTRAHEADER) || dm.cbBufSize > kMaxOemDevmodeBytes)
        throw CException("render plug-in: devmode size " + std::to_string(dm.cbBufSize) +
                         " is out of range");
    // The plug-in gets this buffer by address through pOEMDM below, so the vector is not resized
    // while the plug-in is loaded.
    m_oemDevmode.assign(dm.cbBufSize, 0);
    dm.pOEMDMOut = m_oemDevmode.data();
    hr = m_plugin->DevMode(OEMDM_DEFAULT, &dm);
    if (FAILED(hr))
        Fail("DevMode (default)", hr);

    hr = m_plugin->EnableDriver(0x00030000, sizeof m_pluginHooks, &m_pluginHooks);
    if (FAILED(hr))
        Fail("EnableDriver", hr);
    // Set only after success, so Unload calls DisableDriver only for a driver that was enabled;
    // m_pdevEnabled works the same way for DisablePDEV.
    m_driverEnabled = true;

    m_procs.DrvWriteSpoolBuf = &CRenderHost::WriteSpoolBuf;
    m_procs.DrvWriteAbortBuf = &CRenderHost::WriteAbortBuf;
    m_devobj.dwSize = sizeof m_devobj;
    // hEngine carries the host to the static spool callbacks, and dhpdev lets a hook that is given
    // only the surface reach the DEVOBJ.
    m_devobj.hEngine = this;
    m_devobj.pOEMDM = m_oemDevmode.data();
    m_devobj.pDrvProcs = &m_procs;
    m_surface.dhpdev = &m_devobj;

    m_gdiInfo.ulVersion = 0x5000;
    m_gdiInfo.cBitsPixel = m_options.colour ? 24 : 1;
    m_gdiInfo.cPlanes = 1;
    m_gdiInfo.ulLogPixelsX = m_gdiInfo.ulLogPixelsY = static_cast<ULONG>(m_options.dpi);
    m_devInfo.hpalDefault = nullptr;
    // Kept as a member so the table that own points to stays valid after Load returns.
    m_ownHooks = {{INDEX_DrvStartDoc, reinterpret_cast<PFN>(&CRenderHost::OwnStartDoc)},
                  {INDEX_DrvEndDoc, reinterpret_cast<PFN>(&CRenderHost::OwnEndDoc)},
                  {INDEX_DrvStartPage, reinterpret_cast<PFN>(&CRenderHost::OwnStartPage)}};
    DRVENABLEDATA own{0x00030000, static_cast<ULONG>(m_ownHooks.size()), m_ownHooks.data()};
    std::u16string printer = u"Vardeo";
    PDEVOEM state = nullptr;
    hr = m_plugin->EnablePDEV(&m_devobj, printer.data(), 0, nullptr, sizeof m_gdiInfo, &m_gdiInfo,
                              sizeof m_devInfo, &m_devInfo, &own, &state);
    if (FAILED(hr))
        Fail("EnablePDEV", hr);
    // The plug-in's per-device state comes back through state and is kept in the DEVOBJ for later
    // calls.
    m_devobj.pdevOEM = state;
    m_pdevEnabled = true;

    hr = m_plugin->PublishDriverInterface(m_services.get());
    if (FAILED(hr))
        Fail("PublishDriverInterface", hr);
}

void CRenderHost::StartDoc(DWORD jobId, const std::u16string& documentName) {
    std::u16string name = documentName;
    auto startDoc = reinterpret_cast<PFN_DrvStartDoc>(
        Hook(INDEX_DrvStartDoc, reinterpret_cast<PFN>(&OwnStartDoc)));
    // Cleared before the hook so that an abandon from an earlier document does not fail this one.
    m_aborted = false;
    if (!startDoc(&m_surface, name.data(), jobId))
        Fail("start of document");
}

void CRenderHost::PrintPage(LONG width, LONG height, const BandSource& bands) {
    if (width <= 0 || height <= 0)
        throw CException("page of " + std::to_string(width) + " x " + std::to_string(height) +
                         " pixels");
    m_surface.sizlBitmap = {width, height};
    auto startPage = reinterpret_cast<PFN_DrvStartPage>(
        Hook(INDEX_DrvStartPage, reinterpret_cast<PFN>(&OwnStartPage)));
    if (!startPage(&m_surface))
        Fail("start of page");
    const DWORD rowSize = RowSize(width);
    if (rowSize == 0)
        throw CException("page of " + std::to_string(width) + " pixels a row");
    // Sized for the tallest band and reused for each band; the BandSource writes rows rowSize
    // bytes apart from the start.
    m_band.resize(static_cast<std::size_t>(rowSize) * static_cast<std::size_t>(m_options.bandRows));
    for (LONG top = 0; top < height; top += m_options.bandRows) {
        // The last band takes what remains: a height of 150 with 64-row bands gives bands of 64,
        // 64 and 22 rows at tops 0, 64 and 128.
        LONG n = height - top < m_options.bandRows ? height - top : m_options.bandRows;
        const bool blank = bands(m_band.data(), n, rowSize);
        SendBand(width, top, n, blank);
    }
}

void CRenderHost::SendBand(LONG width, LONG top, LONG rows, bool blank) {
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = rows;
    header.biPlanes = 1;
    header.biBitCount = m_options.colour ? 24 : 1;
    header.biSizeImage = RowSize(width) * static_cast<DWORD>(rows);
    // The driver describes its bands in dots per inch.
    header.biXPelsPerMeter = header.biYPelsPerMeter = m_options.dpi;
    IPPARAMS params{};
    params.dwSize = sizeof params;
    params.ptOffset = {0, top};
    params.bBanding = TRUE;
    params.bBlankBand = blank ? TRUE : FALSE;
    PBYTE result = nullptr;
    HRESULT hr = m_plugin->ImageProcessing(&m_devobj, m_band.data(), &header, nullptr,
                                           m_options.colour ? kColourCallback : kBilevelCallback,
                                           &params, &result);
    // Success also requires the plug-in to hand back TRUE as its result pointer; a success code
    // with any other result still fails.
    if (FAILED(hr) || result != reinterpret_cast<PBYTE>(static_cast<std::uintptr_t>(TRUE)))
        Fail("ImageProcessing", hr);
}

void CRenderHost::EndDoc(FLONG fl) {
    auto endDoc =
        reinterpret_cast<PFN_DrvEndDoc>(Hook(INDEX_DrvEndDoc, reinterpret_cast<PFN>(&OwnEndDoc)));
    if (!endDoc(&m_surface, fl))
        Fail("end of document");
    // Checked after the hook succeeds, so a document whose spool output was abandoned through
    // WriteAbortBuf still throws.
    if (m_aborted)
        throw CException("render plug-in: the spool output was abandoned");
}

void CRenderHost::Unload() noexcept {
    // Tears down in the reverse order of Load, each step only if it was reached, so a second call,
    // or a call after a part-finished Load, does no more than remains to be done.
    if (m_plugin) {
        if (m_pdevEnabled)
            m_plugin->DisablePDEV(&m_devobj);
        m_pdevEnabled = false;
        m_devobj.pdevOEM = nullptr;
        if (m_driverEnabled)
            m_plugin->DisableDriver();
        m_driverEnabled = false;
        m_plugin->Release();
        m_plugin = nullptr;
    }
    if (m_devInfo.hpalDefault) {
        EngDeletePalette(m_devInfo.hpalDefault);
        m_devInfo.hpalDefault = nullptr;
    }
    m_pluginHooks = {};
    if (m_module) {
        // With no DllCanUnloadNow export the module is freed outright; the handle is dropped in
        // every case.
        auto canUnload = GetProc<DllCanUnloadNowProc>(m_module, "DllCanUnloadNow");
        // A module with objects still alive stays loaded.
        if (!canUnload || canUnload() == S_OK)
            FreeLibrary(m_module);
        m_module = nullptr;
    }
}

// Returns 0, meaning nothing written, for an unknown host, a null buffer with a nonzero size,
// output already abandoned, or a sink that throws, so no exception reaches the plug-in; with no
// sink every byte counts as written.
DWORD CRenderHost::WriteSpoolBuf(PDEVOBJ pdevobj, PVOID buffer, DWORD size) {
    CRenderHost* host = HostOf(pdevobj);
    if (!host || (!buffer && size))
        return 0;
    if (host->m_aborted)
        return 0;
    try {
        return host->m_sink ? host->m_sink(static_cast<const BYTE*>(buffer), size) : size;
    } catch (...) {
        return 0;
    }
}

// Only marks the document abandoned: later spool writes return 0 and EndDoc throws.
DWORD CRenderHost::WriteAbortBuf(PDEVOBJ pdevobj, PVOID, DWORD, DWORD) {
    if (CRenderHost* host = HostOf(pdevobj))
        host->m_aborted = true;
    return 0;
}

// The host's document and page stubs, used wherever the plug-in supplies no hook, accept every
// call.
BOOL CRenderHost::OwnStartDoc(SURFOBJ*, PWSTR, DWORD) {
    return TRUE;
}
BOOL CRenderHost::OwnEndDoc(SURFOBJ*, FLONG) {
    return TRUE;
}
BOOL CRenderHost::OwnStartPage(SURFOBJ*) {
    return TRUE;
}
