/*
 * Both entry points check that the rows are 24-bit, compress them in one go through the C module
 * and turn its status into either the new block or null with the last error set.
 */
#include "driver/EncodeJpeg.h"

#include "driver/JpegCompress.h"
#include "platform/LastError.h"

namespace {

// Missing rows, a depth other than 24 bits or a non-positive size is refused here and reported
// like a libjpeg failure.
int Compress(const CPageImage::Rows& rows, void** block) {
    if (rows.bitCount != 24 || !rows.top || rows.width <= 0 || rows.height <= 0)
        return VARD_JPEG_FAILED;
    return VardJpegCompressBgr(rows.top, rows.stride, static_cast<unsigned>(rows.width),
                               static_cast<unsigned>(rows.height), kJpegQuality, block);
}

HGLOBAL Result(int status, void* block) {
    if (status != VARD_JPEG_OK) {
        // Any status other than out-of-memory, including VARD_JPEG_FAILED, becomes
        // ERROR_INVALID_PARAMETER.
        SetLastError(status == VARD_JPEG_NO_MEMORY ? ERROR_NOT_ENOUGH_MEMORY
                                                   : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return block;
}

} // namespace

HGLOBAL EncodeJpegRows(const CPageImage::Rows& rows) {
    void* block = nullptr;
    const int status = Compress(rows, &block);
    return Result(status, block);
}

HGLOBAL EncodeJpeg(HGLOBAL hPageImage) {
    void* block = nullptr;
    // This stays VARD_JPEG_FAILED when the block is not a complete 24-bit page image, so Result
    // returns null.
    int status = VARD_JPEG_FAILED;
    {
        CPageImage image(hPageImage);
        if (image.IsBitmap() && image.IsValid() && image.BitCount() == 24)
            status = Compress(image.PageRows(), &block);
    } // the last error is set once the page image is unlocked again, since unlocking resets it
    return Result(status, block);
}
