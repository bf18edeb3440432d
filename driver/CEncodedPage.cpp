#include "driver/CEncodedPage.h"

#include "driver/CPageEncoder.h"
#include "driver/CTiff.h"
#include "driver/CTiffException.h"
#include "driver/EncodeJpeg.h"
#include "pdfwriter/CPdfCreator.h"
#include "platform/CInvalidArgException.h"
#include "platform/CMemoryException.h"
#include "platform/GlobalMemory.h"
#include "platform/LastError.h"

#include <limits>

namespace {

// Dots per inch of a pixels-per-metre field. A field that gives no positive
// resolution (negative, or too small to reach 1 dpi) says as little as 0 and
// is read the same way, rather than dividing by zero or turning the page over.
LONG PageDpi(LONG pelsPerMeter) {
    LONG dpi = CPageImage::DpiFromPelsPerMeter(pelsPerMeter);
    return dpi > 0 ? dpi : CPageImage::kDefaultDpi;
}

} // namespace

CEncodedPage::CEncodedPage(LONG width, LONG height, LONG xPelsPerMeter, LONG yPelsPerMeter) {
    m_picture.m_nWidth = static_cast<std::uint32_t>(width);
    m_picture.m_nHeight = static_cast<std::uint32_t>(height);
    m_picture.m_nXDpi = PageDpi(xPelsPerMeter);
    m_picture.m_nYDpi = PageDpi(yPelsPerMeter);
}

CEncodedPage::~CEncodedPage() {
    if (m_hJpeg) {
        GlobalUnlock(m_hJpeg);
        GlobalFree(m_hJpeg);
    }
}

std::unique_ptr<CEncodedPage> CEncodedPage::Encode(const CPageImage::Rows& rows) {
    if (rows.bitCount != 1 && rows.bitCount != 24)
        return std::unique_ptr<CEncodedPage>(
            new CEncodedPage(rows.width, rows.height, rows.xPelsPerMeter, rows.yPelsPerMeter));
    CPageEncoder encoder(
        {rows.width, rows.height, rows.bitCount, rows.xPelsPerMeter, rows.yPelsPerMeter});
    encoder.WriteRows(rows.top, rows.stride, rows.height, false);
    return encoder.Finish();
}

std::unique_ptr<CEncodedPage> CEncodedPage::Encode(HGLOBAL hPageImage) {
    std::unique_ptr<CEncodedPage> page;
    WORD bitCount = 0;
    {
        CPageImage image(hPageImage);
        if (!image.IsBitmap() || image.BlockSize() < CPageImage::kHeadersSize)
            throw CInvalidArgException("not a page image");
        const unsigned bitsPerPixel = static_cast<unsigned>(image.Planes()) * image.BitCount();
        page.reset(new CEncodedPage(image.Width(), image.Height(), image.XPelsPerMeter(),
                                    image.YPelsPerMeter()));
        if (bitsPerPixel != 1 && bitsPerPixel != 24)
            return page;
        // The encoders refuse such a block too, but only after part of the
        // page could have been written; refused here, nothing is.
        if (!image.IsValid())
            throw CInvalidArgException("the page image's headers do not match its block");
        bitCount = image.BitCount();
    } // unlocked before the encoders set the last error
    if (bitCount == 1) {
        auto tiff = std::make_unique<CTiff>();
        if (!tiff->Open())
            throw CTiffException("memory.tif: the TIFF encoder did not start");
        const BOOL encoded = tiff->Encode(hPageImage);
        page->TakeStrip(std::move(tiff), encoded);
    } else {
        page->TakeJpeg(EncodeJpeg(hPageImage));
    }
    return page;
}

void CEncodedPage::TakeStrip(std::unique_ptr<CTiff> tiff, BOOL encoded) {
    if (!encoded)
        throw CInvalidArgException("the Group 4 encoder refused the page image");
    DWORD offset = 0;
    DWORD length = 0;
    if (!tiff->LocateStrip(offset, length))
        throw CTiffException("memory.tif: the TIFF encoder closed before its strip was read");
    if (length == 0)
        throw CTiffException("memory.tif: the Group 4 strip is empty");
    m_pTiff = std::move(tiff);
    m_picture.m_filter = PdfImage::Filter::CcittG4;
    m_picture.m_pData = m_pTiff->GetBuffer() + offset;
    m_picture.m_nLength = length;
}

void CEncodedPage::TakeJpeg(HGLOBAL jpeg) {
    if (!jpeg) {
        // An empty image would print as a blank page with nobody told.
        if (GetLastError() == ERROR_NOT_ENOUGH_MEMORY)
            throw CMemoryException("no memory for the JPEG encoder");
        throw CInvalidArgException("the JPEG encoder refused the page image");
    }
    m_hJpeg = jpeg; // freed by the destructor from here on
    const SIZE_T size = GlobalSize(jpeg);
    if (size == 0 || size > std::numeric_limits<std::uint32_t>::max()) {
        GlobalFree(jpeg);
        m_hJpeg = nullptr;
        throw CInvalidArgException("the JPEG data does not fit an image stream");
    }
    // Locked for this object's life: the picture points into it.
    const auto* data = static_cast<const BYTE*>(GlobalLock(jpeg));
    if (!data) {
        GlobalFree(jpeg);
        m_hJpeg = nullptr;
        throw CMemoryException("the JPEG data cannot be locked");
    }
    m_picture.m_filter = PdfImage::Filter::Dct;
    m_picture.m_pData = data;
    m_picture.m_nLength = static_cast<std::uint32_t>(size);
}

void CEncodedPage::WriteTo(CPdfCreator& writer) const {
    if (HasPicture())
        writer.AddPageImage(m_picture);
}
