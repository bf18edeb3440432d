#include "driver/PageCapture.h"

#include "driver/CPageImage.h"
#include "driver/DocumentHooks.h"
#include "platform/CBlockLock.h"
#include "platform/CInvalidArgException.h"
#include "platform/GlobalMemory.h"
#include "platform/LastError.h"

#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace {

constexpr DWORD kBilevelCallback = 1;
constexpr DWORD kColourCallback = 2;
constexpr BYTE kBilevelBlank = 0x00;
constexpr BYTE kColourBlank = 0xFF;

HRESULT Refuse(PBYTE* ppbResult, HRESULT hr, DWORD error, std::string message = {}) {
    *ppbResult = nullptr;
    SetLastErrorMessage(error, std::move(message));
    return hr;
}

// A block for a page of `bytes` bytes: a kept block of an earlier page
// (grown when it is smaller), or a new one. Null when memory cannot be had.
HGLOBAL PageBlock(OemPDev& dev, SIZE_T bytes) {
    HGLOBAL block = dev.m_pPipeline ? dev.m_pPipeline->TakeBlock() : nullptr;
    if (block && GlobalSize(block) < bytes && !GlobalReAlloc(block, bytes, GMEM_MOVEABLE)) {
        GlobalFree(block);
        block = nullptr;
    }
    return block ? block : GlobalAlloc(GMEM_MOVEABLE, bytes);
}

// Copies `rows` rows of `copy` bytes, `sourceRowSize` apart, into page rows of
// `rowSize` bytes; bilevel bits are complemented. A short source row leaves
// the rest of the row white rather than whatever the block held before.
void CopyRows(BYTE* dst, const BYTE* src, LONG rows, DWORD sourceRowSize, DWORD rowSize,
              bool bilevel) {
    const DWORD copy = sourceRowSize < rowSize ? sourceRowSize : rowSize;
    if (!bilevel && copy == rowSize && sourceRowSize == rowSize) {
        std::memcpy(dst, src, static_cast<std::size_t>(rowSize) * static_cast<std::size_t>(rows));
        return;
    }
    for (LONG r = 0; r < rows; ++r, src += sourceRowSize, dst += rowSize) {
        if (bilevel) {
            for (DWORD i = 0; i < copy; ++i)
                dst[i] = static_cast<BYTE>(~src[i]);
        } else {
            std::memcpy(dst, src, copy);
        }
        if (copy < rowSize)
            std::memset(dst + copy, bilevel ? kBilevelBlank : kColourBlank, rowSize - copy);
    }
}

// Hands a band to the page the pipeline is encoding: a blank band as white
// rows; source rows shorter than what the encoder reads as a copy, padded
// white as a page image would be.
void AddBand(CPagePipeline& pipeline, const BYTE* src, DWORD sourceRowSize, LONG rows, bool bilevel,
             bool blank) {
    if (blank) {
        pipeline.AddRows(nullptr, 0, rows, false);
        return;
    }
    const std::size_t needed =
        CPageEncoder::RowBytes(pipeline.PageFormat().width, pipeline.PageFormat().bitCount);
    if (sourceRowSize >= needed) {
        pipeline.AddRows(src, sourceRowSize, rows, bilevel);
        return;
    }
    // White in the host's sense: every bit set.
    std::vector<BYTE> padded(needed * static_cast<std::size_t>(rows), 0xFF);
    for (LONG r = 0; r < rows; ++r)
        std::memcpy(padded.data() + static_cast<std::size_t>(r) * needed,
                    src + static_cast<std::size_t>(r) * sourceRowSize, sourceRowSize);
    pipeline.AddRows(padded.data(), static_cast<std::ptrdiff_t>(needed), rows, bilevel);
}

// A band the page being encoded cannot take: the document is abandoned, as a
// hook abandons it when the writer or an encoder fails.
HRESULT Abandon(OemPDev& dev, PBYTE* ppbResult) {
    HookFailure failure = FailureOfCurrentException();
    dev.AbandonDocument();
    return Refuse(ppbResult, failure.code == ERROR_NOT_ENOUGH_MEMORY ? E_OUTOFMEMORY : E_FAIL,
                  failure.code, std::move(failure.message));
}

} // namespace

HRESULT CaptureBand(OemPDev& dev, PBYTE pSrcBitmap, PBITMAPINFOHEADER pBitmapInfoHeader,
                    DWORD dwCallbackID, PIPPARAMS pIPParams, PBYTE* ppbResult) noexcept {
    if (!ppbResult) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return E_POINTER;
    }
    if (dwCallbackID != kBilevelCallback && dwCallbackID != kColourCallback)
        return Refuse(ppbResult, E_INVALIDARG, ERROR_INVALID_PARAMETER);
    const bool bilevel = dwCallbackID == kBilevelCallback;
    const WORD bitCount = bilevel ? 1 : 24;
    if (!pBitmapInfoHeader || !pIPParams || (!pSrcBitmap && !pIPParams->bBlankBand))
        return Refuse(ppbResult, E_INVALIDARG, ERROR_INVALID_PARAMETER);

    BITMAPINFOHEADER band;
    std::memcpy(&band, pBitmapInfoHeader, sizeof band);
    const LONG rows = band.biHeight;
    const DWORD rowSize = CPageImage::RowSize(band.biWidth, bitCount);
    if (rows <= 0 || rows > kMaxBandRows || rowSize == 0 || band.biBitCount != bitCount)
        return Refuse(ppbResult, E_INVALIDARG, ERROR_INVALID_PARAMETER);
    const DWORD offBits = CPageImage::PixelOffset(bitCount);
    const DWORD sourceRowSize = band.biSizeImage / static_cast<DWORD>(rows);
    const bool blank = pIPParams->bBlankBand != FALSE;

    // A page the host announced goes to the encoder band by band.
    if (dev.m_pPipeline && dev.m_pPipeline->PageOpen()) {
        CPagePipeline& pipeline = *dev.m_pPipeline;
        if (pipeline.PageFormat().width != band.biWidth ||
            pipeline.PageFormat().bitCount != bitCount)
            return Refuse(ppbResult, E_INVALIDARG, ERROR_INVALID_PARAMETER);
        if (rows > pipeline.RowsLeft())
            return Refuse(ppbResult, E_INVALIDARG, ERROR_INVALID_PARAMETER,
                          "a band of " + std::to_string(rows) + " rows beyond the page of " +
                              std::to_string(pipeline.PageFormat().height) +
                              " rows the host announced");
        try {
            AddBand(pipeline, pSrcBitmap, sourceRowSize, rows, bilevel, blank);
        } catch (...) {
            return Abandon(dev, ppbResult);
        }
        *ppbResult = reinterpret_cast<PBYTE>(static_cast<std::uintptr_t>(TRUE));
        return S_OK;
    }

    HGLOBAL block = dev.m_hPageImage;
    LONG heightBefore = 0;
    if (block) {
        bool sameKind;
        {
            CPageImage page(block);
            sameKind =
                page.IsValid() && page.Width() == band.biWidth && page.BitCount() == bitCount;
            heightBefore = sameKind ? page.Height() : 0;
        } // unlocked before the last error is set: the unlock clears it
        if (!sameKind)
            return Refuse(ppbResult, E_INVALIDARG, ERROR_INVALID_PARAMETER);
    }
    // The page is checked against the limits before any memory is taken for
    // it: as the host announced it, when the announcement fits the band, and
    // as it has grown with this band.
    const std::int64_t height = static_cast<std::int64_t>(heightBefore) + rows;
    std::int64_t announced = height;
    if (dev.m_sizlPage.cx == band.biWidth && dev.m_sizlPage.cy > announced)
        announced = dev.m_sizlPage.cy;
    if (height > std::numeric_limits<LONG>::max())
        return Refuse(ppbResult, E_OUTOFMEMORY, ERROR_NOT_ENOUGH_MEMORY);
    std::string beyond =
        CPageImage::CheckPageLimits(band.biWidth, static_cast<LONG>(announced), bitCount,
                                    band.biXPelsPerMeter, band.biYPelsPerMeter);
    if (!beyond.empty())
        return Refuse(ppbResult, E_OUTOFMEMORY, ERROR_NOT_ENOUGH_MEMORY, std::move(beyond));
    const DWORD sizeImage =
        CPageImage::ImageSize(band.biWidth, static_cast<LONG>(height), bitCount);
    if (sizeImage == 0)
        return Refuse(ppbResult, E_OUTOFMEMORY, ERROR_NOT_ENOUGH_MEMORY);
    const SIZE_T needed = static_cast<SIZE_T>(offBits) + sizeImage;

    // The first band of a page whose size the host announced: the page is
    // encoded as its bands come, never held whole.
    if (!block && dev.m_pWriter && dev.m_pPipeline && dev.m_sizlPage.cx == band.biWidth &&
        dev.m_sizlPage.cy >= rows) {
        try {
            dev.m_pPipeline->BeginPage(*dev.m_pWriter,
                                       {band.biWidth, dev.m_sizlPage.cy, bitCount,
                                        CPageImage::PelsPerMeterFromDpi(band.biXPelsPerMeter),
                                        CPageImage::PelsPerMeterFromDpi(band.biYPelsPerMeter)});
            AddBand(*dev.m_pPipeline, pSrcBitmap, sourceRowSize, rows, bilevel, blank);
        } catch (...) {
            return Abandon(dev, ppbResult);
        }
        *ppbResult = reinterpret_cast<PBYTE>(static_cast<std::uintptr_t>(TRUE));
        return S_OK;
    }

    if (!block) {
        // Room for the whole page at once (the limits keep it within 32 bits).
        block = PageBlock(dev, static_cast<SIZE_T>(offBits) +
                                   static_cast<SIZE_T>(rowSize) * static_cast<SIZE_T>(announced));
        if (!block)
            return Refuse(ppbResult, E_OUTOFMEMORY, ERROR_NOT_ENOUGH_MEMORY);
        CBlockLock lock(block);
        CPageImage::WriteHeaders(lock.Data(), GlobalSize(block), band.biWidth, rows, bitCount,
                                 CPageImage::PelsPerMeterFromDpi(band.biXPelsPerMeter),
                                 CPageImage::PelsPerMeterFromDpi(band.biYPelsPerMeter));
        dev.m_hPageImage = block;
    } else if (GlobalSize(block) < needed && !GlobalReAlloc(block, needed, GMEM_MOVEABLE)) {
        return Refuse(ppbResult, E_OUTOFMEMORY, ERROR_NOT_ENOUGH_MEMORY);
    }

    CBlockLock lock(block);
    BYTE* p = lock.Data();
    CPageImage::WriteDword(p, CPageImage::kBiHeight, static_cast<DWORD>(height));
    CPageImage::WriteDword(p, CPageImage::kBiSizeImage, sizeImage);
    CPageImage::WriteDword(p, CPageImage::kBfSize, offBits + sizeImage);

    BYTE* dst = p + offBits + static_cast<SIZE_T>(heightBefore) * rowSize;
    if (blank) {
        std::memset(dst, bilevel ? kBilevelBlank : kColourBlank,
                    static_cast<SIZE_T>(rowSize) * static_cast<SIZE_T>(rows));
    } else {
        CopyRows(dst, pSrcBitmap, rows, sourceRowSize, rowSize, bilevel);
    }
    *ppbResult = reinterpret_cast<PBYTE>(static_cast<std::uintptr_t>(TRUE));
    return S_OK;
}

void FlushPage(OemPDev& dev) {
    if (dev.m_pPipeline && dev.m_pPipeline->PageOpen()) {
        dev.m_pPipeline->EndPage(*dev.m_pWriter);
        return;
    }
    HGLOBAL page = std::exchange(dev.m_hPageImage, nullptr);
    if (!page)
        return;
    if (!dev.m_pWriter || !dev.m_pPipeline) {
        GlobalFree(page);
        return;
    }
    CPagePipeline::Format format;
    {
        CPageImage image(page);
        if (image.IsValid())
            format = {image.Width(), image.Height(), image.BitCount(), image.XPelsPerMeter(),
                      image.YPelsPerMeter()};
    }
    try {
        if (format.height == 0)
            throw CInvalidArgException("the captured page's headers do not match its block");
        dev.m_pPipeline->BeginPage(*dev.m_pWriter, format);
    } catch (...) {
        GlobalFree(page);
        throw;
    }
    dev.m_pPipeline->AddPageImage(page); // the pipeline's from here on
    dev.m_pPipeline->EndPage(*dev.m_pWriter);
}
