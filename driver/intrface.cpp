/*
 * Serves the plug-in to the host. DllGetClassObject hands out a COemCF, and the factory builds one
 * COemUni2. EnableDriver then publishes the three document and page hooks. For each device,
 * EnablePDEV creates an OemPDev and records the host's own StartDoc, EndDoc and StartPage entries
 * in it, so the hooks can call on to them; the host owns that pointer until DisablePDEV deletes
 * it. Each band the host renders reaches CaptureBand through ImageProcessing. Only CommandCallback
 * and ImageProcessing are reported as implemented, and the remaining plug-in methods answer
 * E_NOTIMPL.
 */
#include "driver/intrface.h"

#include "driver/DocumentHooks.h"
#include "driver/OemPDev.h"
#include "driver/PageCapture.h"
#include "platform/EnginePalette.h"
#include "platform/LastError.h"

#include <cassert>
#include <cstring>
#include <new>

namespace {

// Counts live COemUni2 objects: the constructor raises it and the destructor lowers it.
// g_cServerLocks follows LockServer. DllCanUnloadNow reads both.
std::atomic<LONG> g_cComponents{0};
std::atomic<LONG> g_cServerLocks{0};

// The hooks this plug-in publishes, in the order the host reads them.
DRVFN s_hookTable[] = {
    {INDEX_DrvStartDoc, reinterpret_cast<PFN>(&OnStartDoc)},
    {INDEX_DrvEndDoc, reinterpret_cast<PFN>(&OnEndDoc)},
    {INDEX_DrvStartPage, reinterpret_cast<PFN>(&OnStartPage)},
};

// Writes our header and zeroes the private field; dm must point at sizeof(OEMDEV) writable bytes.
void SetDefaultDevmode(OEMDEV* dm) {
    dm->dmOEMExtra.dwSize = sizeof(OEMDEV);
    dm->dmOEMExtra.dwSignature = OEM_SIGNATURE;
    dm->dmOEMExtra.dwVersion = OEM_VERSION;
    dm->dwPrivate = 0;
}

// Input to output private devmode. Both sizes come from outside, so no more
// than our own record is copied whatever they claim.
void ConvertDevmode(const OEMDEV* in, OEMDEV* out) {
    if (!in || !out)
        return;
    // Zeroed first, so a shorter input leaves it 0 rather than whatever out held.
    out->dwPrivate = 0;
    // The signature compared is the one already in out, so out must carry a header beforehand. On
    // a mismatch only out's header is reset.
    if (in->dmOEMExtra.dwSignature == out->dmOEMExtra.dwSignature) {
        // Copies the smaller of the two claimed sizes, capped at 16. Example: in claims 8 and out
        // claims 16, so 8 bytes are copied and dwPrivate stays 0; in claims 24 and out claims 32,
        // so the cap gives 16.
        DWORD bytes = in->dmOEMExtra.dwSize < out->dmOEMExtra.dwSize ? in->dmOEMExtra.dwSize
                                                                     : out->dmOEMExtra.dwSize;
        if (bytes > sizeof(OEMDEV))
            bytes = sizeof(OEMDEV);
        // memmove because in and out may be the same buffer.
        std::memmove(out, in, bytes);
        // The copied header carries the input's size and version; ours replace them.
        out->dmOEMExtra.dwSize = sizeof(OEMDEV);
        out->dmOEMExtra.dwVersion = OEM_VERSION;
    } else {
        out->dmOEMExtra.dwSize = sizeof(OEMDEV);
        out->dmOEMExtra.dwSignature = OEM_SIGNATURE;
        out->dmOEMExtra.dwVersion = OEM_VERSION;
    }
}

} // namespace

// ---- exports ----------------------------------------------------------------

extern "C" __attribute__((visibility("default"))) HRESULT
DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // Only CLSID_OEMRENDER is served; any other class gets no factory.
    if (!IsEqualGUID(rclsid, CLSID_OEMRENDER))
        return CLASS_E_CLASSNOTAVAILABLE;
    COemCF* factory = new (std::nothrow) COemCF;
    if (!factory)
        return E_OUTOFMEMORY;
    // The factory starts with one reference and a successful QueryInterface adds another.
    // Releasing the creation reference leaves the caller the only owner, or deletes the factory
    // when the query failed.
    HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return g_cComponents.load() == 0 && g_cServerLocks.load() == 0 ? S_OK : S_FALSE;
}

// ---- COemCF -----------------------------------------------------------------

HRESULT COemCF::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG COemCF::AddRef() {
    // Atomic, so counting needs no lock.
    return static_cast<ULONG>(++m_cRef);
}

ULONG COemCF::Release() {
    // The object deletes itself when the count reaches 0.
    LONG count = --m_cRef;
    if (count == 0)
        delete this;
    return static_cast<ULONG>(count);
}

HRESULT COemCF::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // Aggregation is refused.
    if (pUnkOuter)
        return CLASS_E_NOAGGREGATION;
    COemUni2* object = new (std::nothrow) COemUni2;
    if (!object)
        return E_OUTOFMEMORY;
    // Same ownership pattern as DllGetClassObject: on a failed query this Release destroys the new
    // object and lowers g_cComponents again.
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

HRESULT COemCF::LockServer(BOOL fLock) {
    // Each TRUE call must be matched by a FALSE call for DllCanUnloadNow to return S_OK.
    if (fLock)
        ++g_cServerLocks;
    else
        --g_cServerLocks;
    return S_OK;
}

// ---- COemUni2: IUnknown -----------------------------------------------------

COemUni2::COemUni2() {
    ++g_cComponents;
}

COemUni2::~COemUni2() {
    // Drops the helper reference still held when DisableDriver was never called.
    if (m_pOEMHelp) {
        m_pOEMHelp->Release();
        m_pOEMHelp = nullptr;
    }
    // Only Release deletes, and only at 0.
    assert(0 == m_cRef);
    --g_cComponents;
}

HRESULT COemUni2::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    // The bases are not answered: the host must ask for the whole interface.
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IPrintOemUni2)) {
        *ppv = static_cast<IPrintOemUni2*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG COemUni2::AddRef() {
    return static_cast<ULONG>(++m_cRef);
}

ULONG COemUni2::Release() {
    LONG count = --m_cRef;
    if (count == 0) {
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count);
}

// ---- IPrintOemCommon ----------------------------------------------------------

HRESULT COemUni2::GetInfo(DWORD dwMode, PVOID pBuffer, DWORD cbSize, PDWORD pcbNeeded) {
    // Only the signature and version queries are answered.
    if (!pcbNeeded || (dwMode != OEMGI_GETSIGNATURE && dwMode != OEMGI_GETVERSION)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return E_FAIL;
    }
    *pcbNeeded = sizeof(DWORD);
    if (cbSize < sizeof(DWORD) || !pBuffer) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return E_FAIL;
    }
    DWORD value = dwMode == OEMGI_GETSIGNATURE ? OEM_SIGNATURE : OEM_VERSION;
    std::memcpy(pBuffer, &value, sizeof value);
    return S_OK;
}

HRESULT COemUni2::DevMode(DWORD dwMode, POEMDMPARAM pOemDMParam) {
    // Modes outside OEMDM_SIZE to OEMDM_MERGE are refused.
    if (!pOemDMParam || dwMode < OEMDM_SIZE || dwMode > OEMDM_MERGE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return E_FAIL;
    }
    auto* in = static_cast<const OEMDEV*>(pOemDMParam->pOEMDMIn);
    auto* out = static_cast<OEMDEV*>(pOemDMParam->pOEMDMOut);
    switch (dwMode) {
    case OEMDM_SIZE:
        // The host is told the private part is 16 bytes.
        pOemDMParam->cbBufSize = sizeof(OEMDEV);
        break;
    case OEMDM_DEFAULT:
        if (out)
            SetDefaultDevmode(out);
        break;
    case OEMDM_CONVERT:
        ConvertDevmode(in, out);
        break;
    // The conversion is followed by a reset to defaults, so out ends with our header and dwPrivate
    // 0.
    case OEMDM_MERGE:
        ConvertDevmode(in, out);
        if (out)
            SetDefaultDevmode(out);
        break;
    }
    return S_OK;
}

// ---- IPrintOemEngine ----------------------------------------------------------

HRESULT COemUni2::EnableDriver(DWORD, DWORD, DRVENABLEDATA* pded) {
    if (!pded) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return E_FAIL;
    }
    pded->iDriverVersion = kDriverVersion;
    // The entry count is taken from the table, 3 here.
    pded->c = sizeof s_hookTable / sizeof s_hookTable[0];
    pded->pdrvfn = s_hookTable;
    return S_OK;
}

HRESULT COemUni2::DisableDriver() {
    // Releases the reference that PublishDriverInterface obtained.
    if (m_pOEMHelp) {
        m_pOEMHelp->Release();
        m_pOEMHelp = nullptr;
    }
    return S_OK;
}

HRESULT COemUni2::EnablePDEV(PDEVOBJ, PWSTR, ULONG, HSURF*, ULONG, GDIINFO* pGdiInfo, ULONG,
                             DEVINFO* pDevInfo, DRVENABLEDATA* pded, PDEVOEM* pDevOem) {
    if (!pDevOem) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return E_FAIL;
    }
    *pDevOem = nullptr;
    // Owned through *pDevOem from here until DisablePDEV deletes it.
    OemPDev* dev = new (std::nothrow) OemPDev;
    if (!dev) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return E_FAIL;
    }
    // Indexes missing from the host's table leave their pointers null. A repeated index keeps the
    // last entry seen.
    if (pded && pded->pdrvfn) {
        for (ULONG i = 0; i < pded->c; ++i) {
            const DRVFN& fn = pded->pdrvfn[i];
            switch (fn.iFunc) {
            case INDEX_DrvStartPage:
                dev->m_pfnDrvStartPage = reinterpret_cast<PFN_DrvStartPage>(fn.pfn);
                break;
            case INDEX_DrvEndDoc:
                dev->m_pfnDrvEndDoc = reinterpret_cast<PFN_DrvEndDoc>(fn.pfn);
                break;
            case INDEX_DrvStartDoc:
                dev->m_pfnDrvStartDoc = reinterpret_cast<PFN_DrvStartDoc>(fn.pfn);
                break;
            default:
                break;
            }
        }
    }
    // libtiff's warnings need no process-wide handler here: the encoder
    // collects them on its own handle and drops them.
    if (pGdiInfo && pDevInfo && pGdiInfo->cBitsPixel == 24)
        pDevInfo->hpalDefault = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
    *pDevOem = dev;
    return S_OK;
}

HRESULT COemUni2::DisablePDEV(PDEVOBJ pdevobj) {
    // The device's pending page, open document and temporary file go with it.
    delete DeviceOf(pdevobj);
    // Clearing the pointer leaves none to the freed state.
    if (pdevobj)
        pdevobj->pdevOEM = nullptr;
    return S_OK;
}

HRESULT COemUni2::ResetPDEV(PDEVOBJ pdevobjOld, PDEVOBJ pdevobjNew) {
    OemPDev* oldDev = DeviceOf(pdevobjOld);
    OemPDev* newDev = DeviceOf(pdevobjNew);
    // Moved, not copied: the old device is disabled next, and must not take
    // the document with it.
    if (oldDev && newDev)
        newDev->TakeOver(*oldDev);
    return S_OK;
}

// ---- IPrintOemUni -------------------------------------------------------------

HRESULT COemUni2::PublishDriverInterface(IUnknown* pIUnknown) {
    // Only the first successful call queries the helper; later calls keep it. The reference it
    // returns is released in DisableDriver or the destructor.
    if (!m_pOEMHelp) {
        if (!pIUnknown)
            return E_FAIL;
        void* services = nullptr;
        if (FAILED(pIUnknown->QueryInterface(IID_IPrintOemDriverUni, &services)) || !services)
            return E_FAIL;
        m_pOEMHelp = static_cast<IUnknown*>(services);
    }
    return S_OK;
}

HRESULT COemUni2::GetImplementedMethod(PSTR pMethodName) {
    if (!pMethodName)
        return S_FALSE;
    // Only these two names get S_OK; every other method is reported as not implemented.
    return std::strcmp(pMethodName, "CommandCallback") == 0 ||
                   std::strcmp(pMethodName, "ImageProcessing") == 0
               ? S_OK
               : S_FALSE;
}

HRESULT COemUni2::DriverDMS(PVOID, PVOID, DWORD, PDWORD) {
    return E_NOTIMPL;
}

HRESULT COemUni2::CommandCallback(PDEVOBJ, DWORD, DWORD, PDWORD, INT* piResult) {
    // Reports 0 and does nothing else.
    if (piResult)
        *piResult = 0;
    return S_OK;
}

HRESULT COemUni2::ImageProcessing(PDEVOBJ pdevobj, PBYTE pSrcBitmap,
                                  PBITMAPINFOHEADER pBitmapInfoHeader, PBYTE, DWORD dwCallbackID,
                                  PIPPARAMS pIPParams, PBYTE* ppbResult) {
    OemPDev* dev = DeviceOf(pdevobj);
    // With no device state the band is refused and *ppbResult is nulled, as CaptureBand does for
    // bad input.
    if (!dev) {
        if (ppbResult)
            *ppbResult = nullptr;
        SetLastError(ERROR_INVALID_PARAMETER);
        return E_INVALIDARG;
    }
    // CaptureBand never throws and sets *ppbResult itself.
    return CaptureBand(*dev, pSrcBitmap, pBitmapInfoHeader, dwCallbackID, pIPParams, ppbResult);
}

// The remaining plug-in methods are not implemented and answer E_NOTIMPL.
HRESULT COemUni2::FilterGraphics(PDEVOBJ, PBYTE, DWORD) {
    return E_NOTIMPL;
}
HRESULT COemUni2::Compression(PDEVOBJ, PBYTE, PBYTE, DWORD, DWORD, INT*) {
    return E_NOTIMPL;
}
HRESULT COemUni2::HalftonePattern(PDEVOBJ, PBYTE, DWORD, DWORD, DWORD, DWORD, PBYTE, DWORD) {
    return E_NOTIMPL;
}
HRESULT COemUni2::MemoryUsage(PDEVOBJ, OEMMEMORYUSAGE*) {
    return E_NOTIMPL;
}
HRESULT COemUni2::TTYGetInfo(PDEVOBJ, DWORD, PVOID, DWORD, DWORD*) {
    return E_NOTIMPL;
}
HRESULT COemUni2::DownloadFontHeader(PDEVOBJ, UNIFONTOBJ*, DWORD*) {
    return E_NOTIMPL;
}
HRESULT COemUni2::DownloadCharGlyph(PDEVOBJ, UNIFONTOBJ*, HGLYPH, PDWORD, DWORD*) {
    return E_NOTIMPL;
}
HRESULT COemUni2::TTDownloadMethod(PDEVOBJ, UNIFONTOBJ*, DWORD*) {
    return E_NOTIMPL;
}
HRESULT COemUni2::OutputCharStr(PDEVOBJ, UNIFONTOBJ*, DWORD, DWORD, PVOID) {
    return E_NOTIMPL;
}
HRESULT COemUni2::SendFontCmd(PDEVOBJ, UNIFONTOBJ*, FINVOCATION*) {
    return E_NOTIMPL;
}
HRESULT COemUni2::TextOutAsBitmap(SURFOBJ*, STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL*, RECTL*, BRUSHOBJ*,
                                  BRUSHOBJ*, POINTL*, MIX) {
    return E_NOTIMPL;
}

// ---- IPrintOemUni2 ------------------------------------------------------------

HRESULT COemUni2::WritePrinter(PDEVOBJ, PVOID, DWORD, PDWORD) {
    // Output is not written through this plug-in.
    return E_NOTIMPL;
}
