#include "driver/PageCapture.h"

#include "driver/CPageImage.h"
#include "platform/CBlockLock.h"
#include "platform/GlobalMemory.h"
#include "platform/LastError.h"

#include <cstring>
#include <limits>
#include <utility>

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
    if (pIPParams->bBlankBand) {
        std::memset(dst, bilevel ? kBilevelBlank : kColourBlank,
                    static_cast<SIZE_T>(rowSize) * static_cast<SIZE_T>(rows));
    } else {
        CopyRows(dst, pSrcBitmap, rows, band.biSizeImage / static_cast<DWORD>(rows), rowSize,
                 bilevel);
    }
    *ppbResult = reinterpret_cast<PBYTE>(static_cast<std::uintptr_t>(TRUE));
    return S_OK;
}

void FlushPage(OemPDev& dev) {
    HGLOBAL page = std::exchange(dev.m_hPageImage, nullptr);
    if (!page)
        return;
    if (!dev.m_pWriter || !dev.m_pPipeline) {
        GlobalFree(page);
        return;
    }
    dev.m_pPipeline->Submit(*dev.m_pWriter, page);
}
