// A page's picture encoded for the PDF writer: CCITT Group 4 data for a
// bilevel page (through CTiff), a baseline JPEG for a colour page. Made by
// CPageEncoder as a page's rows come, or from a whole page at once; writing
// happens where the writer lives.
#pragma once

#include "driver/CPageImage.h"
#include "pdfwriter/PdfImage.h"

#include <memory>

class CPdfCreator;
class CTiff;

class CEncodedPage {
public:
    // Encodes `rows` (1 or 24 bits; rows of another depth give a page without
    // picture, which writes nothing). Throws CInvalidArgException when an
    // encoder refuses the rows, CMemoryException when memory runs out and
    // CTiffException for a libtiff error; nothing is left allocated then.
    static std::unique_ptr<CEncodedPage> Encode(const CPageImage::Rows& rows);
    // Encodes a finished page image (see CPageImage: bottom-up) with the page
    // image encoders. The block stays the caller's and its bytes are not
    // changed. Throws as above, and CInvalidArgException when the block is
    // not a complete page image of 1 or 24 bits (a page image of another
    // depth gives a page without picture).
    static std::unique_ptr<CEncodedPage> Encode(HGLOBAL hPageImage);

    ~CEncodedPage();
    CEncodedPage(const CEncodedPage&) = delete;
    CEncodedPage& operator=(const CEncodedPage&) = delete;

    bool HasPicture() const { return m_picture.m_pData != nullptr; }
    // The picture as the writer embeds it; its bytes live as long as this object.
    const PdfImage& Picture() const { return m_picture; }

    // Writes the picture as the writer's open page image (AddPageImage); a
    // page without picture writes nothing and leaves the page record empty.
    void WriteTo(CPdfCreator& writer) const;

private:
    friend class CPageEncoder;

    CEncodedPage(LONG width, LONG height, LONG xPelsPerMeter, LONG yPelsPerMeter);
    // Take the encoder's finished result, or throw what its failure means.
    void TakeStrip(std::unique_ptr<CTiff> tiff, BOOL encoded);
    void TakeJpeg(HGLOBAL jpeg);

    PdfImage m_picture;
    std::unique_ptr<CTiff> m_pTiff;
    HGLOBAL m_hJpeg = nullptr;
};
