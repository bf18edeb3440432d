#include "driver/PageCapture.h"

#include "driver/CPageImage.h"
#include "platform/GlobalMemory.h"
#include "platform/LastError.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace {

constexpr DWORD kBilevelCallback = 1;
constexpr DWORD kColourCallback = 2;
constexpr BYTE kBilevelBlank = 0x00;
constexpr BYTE kColourBlank = 0xFF;

HRESULT Refuse(PBYTE* ppbResult, HRESULT hr, DWORD error) {
    *ppbResult = nullptr;
    SetLastError(error);
    return hr;
}

// Unlocks a block when it goes.
class BlockLock {
public:
    explicit BlockLock(HGLOBAL block)
        : m_block(block), m_p(static_cast<BYTE*>(GlobalLock(block))) {}
    ~BlockLock() {
        if (m_p)
            GlobalUnlock(m_block);
    }
    BlockLock(const BlockLock&) = delete;
    BlockLock& operator=(const BlockLock&) = delete;
    BYTE* Data() const { return m_p; }

private:
    HGLOBAL m_block;
    BYTE* m_p;
};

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
    const std::uint64_t bandBytes = static_cast<std::uint64_t>(rowSize) * rows;
    const DWORD offBits = CPageImage::PixelOffset(bitCount);

    // Size the page with this band first: nothing changes until it fits.
    HGLOBAL block = dev.m_hPageImage;
    LONG heightBefore = 0;
    std::uint64_t blockBytes = offBits + bandBytes;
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
        blockBytes = GlobalSize(block) + bandBytes;
    }
    if (static_cast<std::uint64_t>(heightBefore) + rows > std::numeric_limits<LONG>::max() ||
        CPageImage::ImageSize(band.biWidth, heightBefore + rows, bitCount) == 0)
        return Refuse(ppbResult, E_OUTOFMEMORY, ERROR_NOT_ENOUGH_MEMORY);

    if (!block) {
        block = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(blockBytes));
        if (!block)
            return Refuse(ppbResult, E_OUTOFMEMORY, ERROR_NOT_ENOUGH_MEMORY);
        BlockLock lock(block);
        BYTE* p = lock.Data();
        std::memset(p, 0, offBits);
        CPageImage::WriteWord(p, CPageImage::kBfType, CPageImage::kSignature);
        CPageImage::WriteDword(p, CPageImage::kBfOffBits, offBits);
        std::memcpy(p + CPageImage::kInfoHeader, &band, sizeof band);
        CPageImage::WriteDword(p, CPageImage::kBiHeight, 0);
        CPageImage::WriteDword(p, CPageImage::kBiSizeImage, 0);
        CPageImage::WriteDword(
            p, CPageImage::kBiXPelsPerMeter,
            static_cast<DWORD>(CPageImage::PelsPerMeterFromDpi(band.biXPelsPerMeter)));
        CPageImage::WriteDword(
            p, CPageImage::kBiYPelsPerMeter,
            static_cast<DWORD>(CPageImage::PelsPerMeterFromDpi(band.biYPelsPerMeter)));
        if (bilevel) {
            CPageImage::WriteDword(p, CPageImage::kBiClrUsed, 2);
            static constexpr BYTE kPalette[8] = {255, 255, 255, 0, 0, 0, 0, 0};
            std::memcpy(p + CPageImage::kPalette, kPalette, sizeof kPalette);
        }
        dev.m_hPageImage = block;
    } else if (!GlobalReAlloc(block, static_cast<SIZE_T>(blockBytes), GMEM_MOVEABLE)) {
        return Refuse(ppbResult, E_OUTOFMEMORY, ERROR_NOT_ENOUGH_MEMORY);
    }

    BlockLock lock(block);
    BYTE* p = lock.Data();
    const DWORD sizeImage =
        CPageImage::ReadDword(p, CPageImage::kBiSizeImage) + static_cast<DWORD>(bandBytes);
    CPageImage::WriteDword(p, CPageImage::kBiHeight, static_cast<DWORD>(heightBefore + rows));
    CPageImage::WriteDword(p, CPageImage::kBiSizeImage, sizeImage);
    CPageImage::WriteDword(p, CPageImage::kBfSize, offBits + sizeImage);

    BYTE* dst = p + offBits + (sizeImage - bandBytes);
    const BYTE blank = bilevel ? kBilevelBlank : kColourBlank;
    if (pIPParams->bBlankBand) {
        std::memset(dst, blank, static_cast<std::size_t>(bandBytes));
    } else {
        const DWORD sourceRowSize = band.biSizeImage / static_cast<DWORD>(rows);
        const DWORD copy = sourceRowSize < rowSize ? sourceRowSize : rowSize;
        const BYTE* src = pSrcBitmap;
        for (LONG r = 0; r < rows; ++r, src += sourceRowSize, dst += rowSize) {
            if (bilevel) {
                for (DWORD i = 0; i < copy; ++i)
                    dst[i] = static_cast<BYTE>(~src[i]);
            } else {
                std::memcpy(dst, src, copy);
            }
            // A short source row leaves the rest of the row white rather
            // than whatever the reallocation left there.
            if (copy < rowSize)
                std::memset(dst + copy, blank, rowSize - copy);
        }
    }
    *ppbResult = reinterpret_cast<PBYTE>(static_cast<std::uintptr_t>(TRUE));
    return S_OK;
}

void FlipRows(HGLOBAL hPageImage) noexcept {
    CPageImage page(hPageImage);
    if (!page.IsValid())
        return;
    const DWORD height = static_cast<DWORD>(page.Height());
    const DWORD rowSize = page.SizeImage() / height;
    std::unique_ptr<BYTE[]> scratch(new (std::nothrow) BYTE[rowSize]);
    if (!scratch)
        return;
    for (DWORD top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        BYTE* a = page.Row(top, rowSize);
        BYTE* b = page.Row(bottom, rowSize);
        std::memcpy(scratch.get(), a, rowSize);
        std::memcpy(a, b, rowSize);
        std::memcpy(b, scratch.get(), rowSize);
    }
}

void FlushPage(OemPDev& dev) {
    if (!dev.m_hPageImage)
        return;
    // The page is freed on every way out, the writer's exceptions included.
    struct PageRelease {
        OemPDev& dev;
        ~PageRelease() { dev.DiscardPage(); }
    } release{dev};
    if (!dev.m_pWriter)
        return;
    FlipRows(dev.m_hPageImage);
    dev.m_pWriter->BeginPage();
    dev.m_pWriter->AddPageImage(dev.m_hPageImage);
}
