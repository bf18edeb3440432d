// The stand-in for the universal printer driver: loads a render plug-in module
// by path or name, takes its class factory, creates the plug-in object and
// drives it as the driver would: GetInfo and DevMode, EnableDriver,
// EnablePDEV for a 1-bit or 24-bit device and PublishDriverInterface; per
// document the start of document, per page the start of page and its bands
// through ImageProcessing, and the end of document; finally DisablePDEV,
// DisableDriver and Release.
//
// Bands are in the driver's sense: bilevel rows with bit 0 for black, colour
// rows blue-green-red, every row padded to 4 bytes, the top band first, with
// callback 1 (bilevel) or 2 (colour); a band that is all white is passed as
// blank. The host's own DrvStartDoc, DrvStartPage and DrvEndDoc succeed; the
// bytes the plug-in writes to the spool stream go to the sink.
//
// The host is the core every page source shares: where the pages come from
// (Ghostscript, PNM files, any other raster) is the caller's, which fills the
// band rows PrintPage asks for.
//
// Failures (a module that cannot be loaded, a plug-in that refuses a call or a
// band, a hook that returns FALSE) throw CException naming the step and the
// plug-in's own words for it (its last-error message), with its last error.
#pragma once

#include "platform/PrintOemUni.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct RenderOptions {
    static constexpr LONG kDefaultDpi = 300;
    static constexpr LONG kDefaultBandRows = 64;
    static constexpr LONG kMaxBandRows = 4096;
    // Ghostscript's time for one document, in seconds.
    static constexpr unsigned kDefaultTimeout = 600;
    static constexpr unsigned kMaxTimeout = 7 * 24 * 3600;

    bool colour = false;
    LONG dpi = kDefaultDpi;
    LONG bandRows = kDefaultBandRows;
    unsigned timeoutSeconds = kDefaultTimeout;
    // The plug-in module: a name found next to the platform library, or a path.
    std::string module = "libvardprinter.so";
    // Told the number of pages done after each page, when set (for progress).
    std::function<void(std::size_t pages)> onPage;
};

class CRenderHost {
public:
    // Takes spool bytes; returns how many it accepted.
    using SpoolSink = std::function<DWORD(const BYTE* data, DWORD size)>;
    // Fills the next `rows` device rows of the page (top row first), each
    // `rowSize` bytes (RowSize of the width) from the start of the last;
    // returns whether they are all white (every bit set), which makes the
    // band blank.
    using BandSource = std::function<bool(BYTE* band, LONG rows, DWORD rowSize)>;

    CRenderHost(const RenderOptions& options, SpoolSink sink);
    // Unloads the plug-in (DisablePDEV, DisableDriver, Release, FreeLibrary)
    // when that was not done yet; never throws.
    ~CRenderHost();
    CRenderHost(const CRenderHost&) = delete;
    CRenderHost& operator=(const CRenderHost&) = delete;

    // Loads and enables the plug-in for the device.
    void Load();
    void StartDoc(DWORD jobId, const std::u16string& documentName);
    // One page of `width` x `height` pixels: start of page (the surface of
    // that size), then its bands.
    void PrintPage(LONG width, LONG height, const BandSource& bands);
    void EndDoc(FLONG fl = 0);
    void Unload() noexcept;

    // Padded device row size for a width.
    DWORD RowSize(LONG width) const;
    const RenderOptions& Options() const { return m_options; }
    // The plug-in object while loaded (for tests that look at it directly).
    IPrintOemUni2* Plugin() const { return m_plugin; }

private:
    static DWORD WriteSpoolBuf(PDEVOBJ pdevobj, PVOID buffer, DWORD size);
    static DWORD WriteAbortBuf(PDEVOBJ pdevobj, PVOID buffer, DWORD size, DWORD wait);
    static BOOL OwnStartDoc(SURFOBJ* pso, PWSTR name, DWORD jobId);
    static BOOL OwnEndDoc(SURFOBJ* pso, FLONG fl);
    static BOOL OwnStartPage(SURFOBJ* pso);

    void SendBand(LONG width, LONG top, LONG rows, bool blank);
    PFN Hook(ULONG index, PFN own) const;

    RenderOptions m_options;
    SpoolSink m_sink;
    HMODULE m_module = nullptr;
    IPrintOemUni2* m_plugin = nullptr;
    class CDriverServices;
    std::unique_ptr<CDriverServices> m_services;
    bool m_driverEnabled = false;
    bool m_pdevEnabled = false;
    bool m_aborted = false;
    std::vector<BYTE> m_oemDevmode;
    DRVPROCS m_procs{};
    DEVOBJ m_devobj{};
    SURFOBJ m_surface{};
    GDIINFO m_gdiInfo{};
    DEVINFO m_devInfo{};
    DRVENABLEDATA m_pluginHooks{};
    std::vector<DRVFN> m_ownHooks;
    std::vector<BYTE> m_band;
};
