// An encoded picture that fills one page, as CPdfCreator::AddPageImage embeds
// it: the stream's filter, the picture's size in pixels, its resolution and
// the bytes of the image stream. The bytes stay the caller's.
#pragma once

#include <cstdint>

struct PdfImage {
    enum class Filter {
        CcittG4, // bare CCITT Group 4 data, 1 bit per pixel, 1 is black
        Dct,     // a baseline JPEG file with three components
    };

    Filter m_filter = Filter::Dct;
    std::uint32_t m_nWidth = 0;
    std::uint32_t m_nHeight = 0;
    // Dots per inch, each way; positive.
    std::int32_t m_nXDpi = 0;
    std::int32_t m_nYDpi = 0;
    const unsigned char* m_pData = nullptr;
    std::uint32_t m_nLength = 0;
};
