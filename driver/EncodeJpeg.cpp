#include "driver/EncodeJpeg.h"

#include "driver/CPageImage.h"
#include "driver/JpegCompress.h"
#include "platform/LastError.h"

HGLOBAL EncodeJpeg(HGLOBAL hPageImage) {
    CPageImage image(hPageImage);
    if (!image.IsBitmap() || !image.IsValid() || image.BitCount() != 24) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const auto height = static_cast<DWORD>(image.Height());
    const DWORD rowSize = image.RowSize();
    // Bottom-up rows: the top of the page is the last row in memory.
    const BYTE* top = image.Row(height - 1, rowSize);
    void* block = nullptr;
    int status =
        VardJpegCompressBgr(top, -static_cast<std::ptrdiff_t>(rowSize),
                            static_cast<unsigned>(image.Width()), height, kJpegQuality, &block);
    if (status != VARD_JPEG_OK) {
        SetLastError(status == VARD_JPEG_NO_MEMORY ? ERROR_NOT_ENOUGH_MEMORY
                                                   : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return block;
}
