#include "driver/EncodeJpeg.h"

#include "driver/CPageImage.h"
#include "driver/JpegCompress.h"
#include "platform/LastError.h"

namespace {

int Compress(HGLOBAL hPageImage, void** block) {
    CPageImage image(hPageImage);
    if (!image.IsBitmap() || !image.IsValid() || image.BitCount() != 24)
        return VARD_JPEG_FAILED;
    const auto height = static_cast<DWORD>(image.Height());
    const DWORD rowSize = image.RowSize();
    // Bottom-up rows: the top of the page is the last row in memory.
    const BYTE* top = image.Row(height - 1, rowSize);
    return VardJpegCompressBgr(top, -static_cast<std::ptrdiff_t>(rowSize),
                               static_cast<unsigned>(image.Width()), height, kJpegQuality, block);
}

} // namespace

HGLOBAL EncodeJpeg(HGLOBAL hPageImage) {
    void* block = nullptr;
    // The last error is set once the page image is unlocked again, since
    // unlocking resets it.
    const int status = Compress(hPageImage, &block);
    if (status != VARD_JPEG_OK) {
        SetLastError(status == VARD_JPEG_NO_MEMORY ? ERROR_NOT_ENOUGH_MEMORY
                                                   : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return block;
}
