// The render plug-in interface of the universal printer driver, with its
// bases, and the identifier of the driver's own services interface.
//
// The host calls through the vtable: the methods are declared in the order the
// host's table lists them (the base interfaces first), and that order is the
// contract between host and plug-in. Types a plug-in never looks into (font
// and glyph records, drawing objects) stay opaque.
#pragma once

#include "platform/ComBase.h"
#include "platform/PrinterDriver.h"

// {B91220AC-15CC-4E7A-A21E-9591F34D6F6C}
inline constexpr IID IID_IPrintOemUni2 = {
    0xB91220AC, 0x15CC, 0x4E7A, {0xA2, 0x1E, 0x95, 0x91, 0xF3, 0x4D, 0x6F, 0x6C}};
// {D67EBBF1-78BF-11D1-9480-00A0C90640B8}: asked of the object the host hands
// to PublishDriverInterface.
inline constexpr IID IID_IPrintOemDriverUni = {
    0xD67EBBF1, 0x78BF, 0x11D1, {0x94, 0x80, 0x00, 0xA0, 0xC9, 0x06, 0x40, 0xB8}};

struct UNIFONTOBJ;
struct FINVOCATION;
struct OEMMEMORYUSAGE;
struct STROBJ;
struct FONTOBJ;
struct CLIPOBJ;
struct BRUSHOBJ;
struct RECTL;
struct POINTL;
using HGLYPH = ULONG;
using MIX = ULONG;

// The questions every plug-in answers: who it is and its devmode part.
class IPrintOemCommon : public IUnknown {
public:
    virtual HRESULT GetInfo(DWORD dwMode, PVOID pBuffer, DWORD cbSize, PDWORD pcbNeeded) = 0;
    virtual HRESULT DevMode(DWORD dwMode, POEMDMPARAM pOemDMParam) = 0;

protected:
    ~IPrintOemCommon() = default;
};

// Driver and device lifetime.
class IPrintOemEngine : public IPrintOemCommon {
public:
    virtual HRESULT EnableDriver(DWORD dwDriverVersion, DWORD cbSize, DRVENABLEDATA* pded) = 0;
    virtual HRESULT DisableDriver() = 0;
    virtual HRESULT EnablePDEV(PDEVOBJ pdevobj, PWSTR pPrinterName, ULONG cPatterns,
                               HSURF* phsurfPatterns, ULONG cjGdiInfo, GDIINFO* pGdiInfo,
                               ULONG cjDevInfo, DEVINFO* pDevInfo, DRVENABLEDATA* pded,
                               PDEVOEM* pDevOem) = 0;
    virtual HRESULT DisablePDEV(PDEVOBJ pdevobj) = 0;
    virtual HRESULT ResetPDEV(PDEVOBJ pdevobjOld, PDEVOBJ pdevobjNew) = 0;

protected:
    ~IPrintOemEngine() = default;
};

// The universal driver's render callbacks.
class IPrintOemUni : public IPrintOemEngine {
public:
    virtual HRESULT PublishDriverInterface(IUnknown* pIUnknown) = 0;
    // S_OK when the plug-in implements the method of that name, else S_FALSE.
    virtual HRESULT GetImplementedMethod(PSTR pMethodName) = 0;
    virtual HRESULT DriverDMS(PVOID pDevObj, PVOID pBuffer, DWORD cbSize, PDWORD pcbNeeded) = 0;
    virtual HRESULT CommandCallback(PDEVOBJ pdevobj, DWORD dwCallbackID, DWORD dwCount,
                                    PDWORD pdwParams, INT* piResult) = 0;
    // One band of the page; *ppbResult tells whether the plug-in consumed it.
    virtual HRESULT ImageProcessing(PDEVOBJ pdevobj, PBYTE pSrcBitmap,
                                    PBITMAPINFOHEADER pBitmapInfoHeader, PBYTE pColorTable,
                                    DWORD dwCallbackID, PIPPARAMS pIPParams, PBYTE* ppbResult) = 0;
    virtual HRESULT FilterGraphics(PDEVOBJ pdevobj, PBYTE pBuf, DWORD dwLen) = 0;
    virtual HRESULT Compression(PDEVOBJ pdevobj, PBYTE pInBuf, PBYTE pOutBuf, DWORD dwInLen,
                                DWORD dwOutLen, INT* piResult) = 0;
    virtual HRESULT HalftonePattern(PDEVOBJ pdevobj, PBYTE pHTPattern, DWORD dwHTPatternX,
                                    DWORD dwHTPatternY, DWORD dwHTNumPatterns, DWORD dwCallbackID,
                                    PBYTE pResource, DWORD dwResourceSize) = 0;
    virtual HRESULT MemoryUsage(PDEVOBJ pdevobj, OEMMEMORYUSAGE* pMemoryUsage) = 0;
    virtual HRESULT TTYGetInfo(PDEVOBJ pdevobj, DWORD dwInfoIndex, PVOID pOutputBuf, DWORD dwSize,
                               DWORD* pcbcNeeded) = 0;
    virtual HRESULT DownloadFontHeader(PDEVOBJ pdevobj, UNIFONTOBJ* pUFObj, DWORD* pdwResult) = 0;
    virtual HRESULT DownloadCharGlyph(PDEVOBJ pdevobj, UNIFONTOBJ* pUFObj, HGLYPH hGlyph,
                                      PDWORD pdwWidth, DWORD* pdwResult) = 0;
    virtual HRESULT TTDownloadMethod(PDEVOBJ pdevobj, UNIFONTOBJ* pUFObj, DWORD* pdwResult) = 0;
    virtual HRESULT OutputCharStr(PDEVOBJ pdevobj, UNIFONTOBJ* pUFObj, DWORD dwType, DWORD dwCount,
                                  PVOID pGlyph) = 0;
    virtual HRESULT SendFontCmd(PDEVOBJ pdevobj, UNIFONTOBJ* pUFObj, FINVOCATION* pFInv) = 0;
    virtual HRESULT TextOutAsBitmap(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco,
                                    RECTL* prclExtra, RECTL* prclOpaque, BRUSHOBJ* pboFore,
                                    BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix) = 0;

protected:
    ~IPrintOemUni() = default;
};

class IPrintOemUni2 : public IPrintOemUni {
public:
    virtual HRESULT WritePrinter(PDEVOBJ pdevobj, PVOID pBuf, DWORD cbBuffer,
                                 PDWORD pcbWritten) = 0;

protected:
    ~IPrintOemUni2() = default;
};
