// The plug-in as an in-process COM server: the class factory COemCF and the
// render plug-in object COemUni2, served through the module's two exports
// DllGetClassObject and DllCanUnloadNow.
//
// Every method answers with an HRESULT and never lets an exception out. The
// live-object and server-lock counts are process-wide and change only
// atomically; DllCanUnloadNow answers S_OK when both are 0.
#pragma once

#include "platform/PrintOemUni.h"

#include <atomic>

// {6D6ABF26-9F38-11D1-882A-00C04FB961EC}: the only class this module serves.
inline constexpr CLSID CLSID_OEMRENDER = {
    0x6D6ABF26, 0x9F38, 0x11D1, {0x88, 0x2A, 0x00, 0xC0, 0x4F, 0xB9, 0x61, 0xEC}};

// The plug-in's private part of the devmode: 16 bytes, signature "CODE".
struct OEMDEV {
    // The size, signature and version that ConvertDevmode checks and rewrites.
    OEM_DMEXTRAHEADER dmOEMExtra;
    // Zeroed by SetDefaultDevmode and ConvertDevmode. It is copied from the input only when the
    // signatures match and both claimed sizes cover it.
    DWORD dwPrivate;
};
// Fixed so that the 16-byte copy cap and the OEMDM_SIZE answer agree with the layout.
static_assert(sizeof(OEMDEV) == 16);
// Compared by ConvertDevmode and returned by GetInfo for OEMGI_GETSIGNATURE.
constexpr DWORD OEM_SIGNATURE = 0x45444F43;
// Stamped on every devmode written and returned for OEMGI_GETVERSION.
constexpr DWORD OEM_VERSION = 1;
// Reported to the host by EnableDriver.
constexpr DWORD kDriverVersion = 0x00010000;

// Created with one reference. Its private destructor means only Release, at 0, frees it.
class COemCF final : public IClassFactory {
public:
    COemCF() = default;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override;
    HRESULT LockServer(BOOL fLock) override;

private:
    ~COemCF() = default;
    // Starts at 1 for the creator's reference.
    std::atomic<LONG> m_cRef{1};
};

// The render plug-in. It is created by COemCF::CreateInstance and counted in g_cComponents for its
// lifetime.
class COemUni2 final : public IPrintOemUni2 {
public:
    COemUni2();

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetInfo(DWORD dwMode, PVOID pBuffer, DWORD cbSize, PDWORD pcbNeeded) override;
    HRESULT DevMode(DWORD dwMode, POEMDMPARAM pOemDMParam) override;

    HRESULT EnableDriver(DWORD dwDriverVersion, DWORD cbSize, DRVENABLEDATA* pded) override;
    HRESULT DisableDriver() override;
    HRESULT EnablePDEV(PDEVOBJ pdevobj, PWSTR pPrinterName, ULONG cPatterns, HSURF* phsurfPatterns,
                       ULONG cjGdiInfo, GDIINFO* pGdiInfo, ULONG cjDevInfo, DEVINFO* pDevInfo,
                       DRVENABLEDATA* pded, PDEVOEM* pDevOem) override;
    HRESULT DisablePDEV(PDEVOBJ pdevobj) override;
    HRESULT ResetPDEV(PDEVOBJ pdevobjOld, PDEVOBJ pdevobjNew) override;

    HRESULT PublishDriverInterface(IUnknown* pIUnknown) override;
    HRESULT GetImplementedMethod(PSTR pMethodName) override;
    HRESULT DriverDMS(PVOID pDevObj, PVOID pBuffer, DWORD cbSize, PDWORD pcbNeeded) override;
    HRESULT CommandCallback(PDEVOBJ pdevobj, DWORD dwCallbackID, DWORD dwCount, PDWORD pdwParams,
                            INT* piResult) override;
    HRESULT ImageProcessing(PDEVOBJ pdevobj, PBYTE pSrcBitmap, PBITMAPINFOHEADER pBitmapInfoHeader,
                            PBYTE pColorTable, DWORD dwCallbackID, PIPPARAMS pIPParams,
                            PBYTE* ppbResult) override;
    HRESULT FilterGraphics(PDEVOBJ pdevobj, PBYTE pBuf, DWORD dwLen) override;
    HRESULT Compression(PDEVOBJ pdevobj, PBYTE pInBuf, PBYTE pOutBuf, DWORD dwInLen, DWORD dwOutLen,
                        INT* piResult) override;
    HRESULT HalftonePattern(PDEVOBJ pdevobj, PBYTE pHTPattern, DWORD dwHTPatternX,
                            DWORD dwHTPatternY, DWORD dwHTNumPatterns, DWORD dwCallbackID,
                            PBYTE pResource, DWORD dwResourceSize) override;
    HRESULT MemoryUsage(PDEVOBJ pdevobj, OEMMEMORYUSAGE* pMemoryUsage) override;
    HRESULT TTYGetInfo(PDEVOBJ pdevobj, DWORD dwInfoIndex, PVOID pOutputBuf, DWORD dwSize,
                       DWORD* pcbcNeeded) override;
    HRESULT DownloadFontHeader(PDEVOBJ pdevobj, UNIFONTOBJ* pUFObj, DWORD* pdwResult) override;
    HRESULT DownloadCharGlyph(PDEVOBJ pdevobj, UNIFONTOBJ* pUFObj, HGLYPH hGlyph, PDWORD pdwWidth,
                              DWORD* pdwResult) override;
    HRESULT TTDownloadMethod(PDEVOBJ pdevobj, UNIFONTOBJ* pUFObj, DWORD* pdwResult) override;
    HRESULT OutputCharStr(PDEVOBJ pdevobj, UNIFONTOBJ* pUFObj, DWORD dwType, DWORD dwCount,
                          PVOID pGlyph) override;
    HRESULT SendFontCmd(PDEVOBJ pdevobj, UNIFONTOBJ* pUFObj, FINVOCATION* pFInv) override;
    HRESULT TextOutAsBitmap(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco,
                            RECTL* prclExtra, RECTL* prclOpaque, BRUSHOBJ* pboFore,
                            BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix) override;
    HRESULT WritePrinter(PDEVOBJ pdevobj, PVOID pBuf, DWORD cbBuffer, PDWORD pcbWritten) override;

private:
    // Private, so the object is freed only by Release reaching 0.
    ~COemUni2();
    // Starts at 1 for the creator's reference, which CreateInstance gives up after its query.
    std::atomic<LONG> m_cRef{1};
    // Held from PublishDriverInterface to DisableDriver or destruction.
    IUnknown* m_pOEMHelp = nullptr;
};

extern "C" {
// Sets *ppv to null before any other failure; only CLSID_OEMRENDER yields a factory.
HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
// S_OK only when no COemUni2 is alive and no server lock is held.
HRESULT DllCanUnloadNow();
}
