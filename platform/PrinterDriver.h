// Records and entry points that a printer driver host and its render plug-in
// exchange: the device object with its spool services, the drawing surface,
// the hook tables, band parameters, the bitmap header of a band, the device
// capabilities filled while a device is enabled, and the devmode records.
//
// Records without pointers keep the sizes the plug-in interface was defined
// with (BITMAPINFOHEADER 40 bytes, the devmode extra header 12); records with
// pointers are our own 64-bit layouts.
#pragma once

#include "platform/WinTypes.h"

using FLONG = ULONG;
using PVOID = void*;
using PBYTE = BYTE*;
using PDWORD = DWORD*;
using PSTR = char*;
using PWSTR = WCHAR*;
using HSURF = void*;
using DHPDEV = void*;
using HPALETTE = void*;
// A DDI entry point; cast to its own signature before a call (void (*)()
// is the type every function pointer converts to and back unchanged).
using PFN = void (*)();
// The plug-in's per-device state, opaque to the host.
using PDEVOEM = void*;

struct POINT {
    LONG x;
    LONG y;
};
struct SIZEL {
    LONG cx;
    LONG cy;
};

struct DEVOBJ;
using PDEVOBJ = DEVOBJ*;

// Services of the host that a plug-in calls through the device object.
struct DRVPROCS {
    // Appends `cbSize` bytes to the job's spool stream; returns how many were taken.
    DWORD (*DrvWriteSpoolBuf)(PDEVOBJ pdevobj, PVOID pBuffer, DWORD cbSize);
    // Tells the host that the spool output is being abandoned.
    DWORD (*DrvWriteAbortBuf)(PDEVOBJ pdevobj, PVOID pBuffer, DWORD cbSize, DWORD dwWait);
};

// One per enabled device; handed to every plug-in call for that device.
struct DEVOBJ {
    DWORD dwSize;
    // What the plug-in's EnablePDEV returned.
    PDEVOEM pdevOEM;
    // The host's own handle for the device.
    HANDLE hEngine;
    HANDLE hPrinter;
    HANDLE hOEM;
    PVOID pPublicDM;
    PVOID pOEMDM;
    DRVPROCS* pDrvProcs;
};

// The drawing surface handed to the document and page hooks; dhpdev leads to
// the device object.
struct SURFOBJ {
    HSURF hsurf;
    DHPDEV dhpdev;
    SIZEL sizlBitmap;
};

// DDI indexes of the hooks the plug-in takes over.
constexpr ULONG INDEX_DrvStartPage = 33;
constexpr ULONG INDEX_DrvEndDoc = 34;
constexpr ULONG INDEX_DrvStartDoc = 35;

using PFN_DrvStartDoc = BOOL (*)(SURFOBJ* pso, PWSTR pwszDocName, DWORD dwJobId);
using PFN_DrvEndDoc = BOOL (*)(SURFOBJ* pso, FLONG fl);
using PFN_DrvStartPage = BOOL (*)(SURFOBJ* pso);

// DrvEndDoc's flag for a document that was abandoned.
constexpr FLONG ED_ABORTDOC = 1;

struct DRVFN {
    ULONG iFunc;
    PFN pfn;
};

struct DRVENABLEDATA {
    ULONG iDriverVersion;
    ULONG c;
    DRVFN* pdrvfn;
};

// Parameters of one band handed to ImageProcessing.
struct IPPARAMS {
    DWORD dwSize;
    // Where the band lies on the page.
    POINT ptOffset;
    PSTR pHalftoneOption;
    BOOL bBanding;
    // The band holds nothing but the background.
    BOOL bBlankBand;
};

#pragma pack(push, 2)
struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);
using PBITMAPINFOHEADER = BITMAPINFOHEADER*;
using PIPPARAMS = IPPARAMS*;

// Device capabilities the host fills before EnablePDEV (the fields in use).
struct GDIINFO {
    ULONG ulVersion;
    ULONG ulHorzRes;
    ULONG ulVertRes;
    ULONG cBitsPixel;
    ULONG cPlanes;
    ULONG ulLogPixelsX;
    ULONG ulLogPixelsY;
};

struct DEVINFO {
    FLONG flGraphicsCaps;
    ULONG iDitherFormat;
    // The device's default palette.
    HPALETTE hpalDefault;
};

// Header of a plug-in's private part of the devmode.
struct OEM_DMEXTRAHEADER {
    DWORD dwSize;
    DWORD dwSignature;
    DWORD dwVersion;
};
static_assert(sizeof(OEM_DMEXTRAHEADER) == 12);

// DevMode's argument: the public and private devmodes in and out.
struct OEMDMPARAM {
    DWORD cbSize;
    PVOID pdriverobj;
    HANDLE hPrinter;
    HANDLE hModule;
    PVOID pPublicDMIn;
    PVOID pPublicDMOut;
    PVOID pOEMDMIn;
    PVOID pOEMDMOut;
    DWORD cbBufSize;
};
using POEMDMPARAM = OEMDMPARAM*;

// GetInfo modes.
constexpr DWORD OEMGI_GETSIGNATURE = 1;
constexpr DWORD OEMGI_GETINTERFACEVERSION = 2;
constexpr DWORD OEMGI_GETVERSION = 3;
// DevMode modes.
constexpr DWORD OEMDM_SIZE = 1;
constexpr DWORD OEMDM_DEFAULT = 2;
constexpr DWORD OEMDM_CONVERT = 3;
constexpr DWORD OEMDM_MERGE = 4;
