#include "hosts/render/CRowConverter.h"

#include <cstring>

namespace {
constexpr BYTE kThreshold = 128; // at or above: white
}

CRowConverter::CRowConverter(const PnmHeader& header, bool colourDevice)
    : m_header(header), m_colour(colourDevice) {
    auto w = static_cast<std::uint64_t>(header.width);
    m_deviceRowSize = static_cast<DWORD>(colourDevice ? (w * 3 + 3) / 4 * 4 : (w + 31) / 32 * 4);
    m_scale.resize(header.maxValue + 1);
    for (DWORD v = 0; v <= header.maxValue; ++v)
        m_scale[v] = static_cast<BYTE>((v * 255 + header.maxValue / 2) / header.maxValue);
}

void CRowConverter::Convert(const BYTE* source, BYTE* device) const {
    const auto width = static_cast<std::size_t>(m_header.width);
    // Padding, and every bilevel pixel until it is found black, is white.
    const std::size_t used = m_colour ? width * 3 : 0;
    std::memset(device + used, 0xFF, m_deviceRowSize - used);
    auto grey = [&](std::size_t x) -> BYTE {
        switch (m_header.format) {
        case '4':
            return (source[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
        case '5':
            return m_scale[source[x] <= m_header.maxValue ? source[x] : m_header.maxValue];
        default: {
            const BYTE* p = source + 3 * x;
            unsigned luma = (299u * p[0] + 587u * p[1] + 114u * p[2]) / 1000u;
            return m_scale[luma <= m_header.maxValue ? luma : m_header.maxValue];
        }
        }
    };
    if (!m_colour) {
        if (m_header.format == '4') {
            const std::size_t bytes = (width + 7) / 8;
            for (std::size_t i = 0; i < bytes; ++i)
                device[i] = static_cast<BYTE>(~source[i]);
            if (width & 7)
                device[bytes - 1] |= static_cast<BYTE>(0xFF >> (width & 7));
            return;
        }
        for (std::size_t x = 0; x < width; ++x)
            if (grey(x) < kThreshold)
                device[x >> 3] &= static_cast<BYTE>(~(0x80 >> (x & 7)));
        return;
    }
    if (m_header.format == '6' && m_header.maxValue == 255) {
        // Ghostscript's pixmaps: only the order of the components changes.
        for (std::size_t x = 0; x < width; ++x) {
            const BYTE* p = source + 3 * x;
            BYTE* d = device + 3 * x;
            d[0] = p[2];
            d[1] = p[1];
            d[2] = p[0];
        }
        return;
    }
    if (m_header.format == '6') {
        for (std::size_t x = 0; x < width; ++x) {
            const BYTE* p = source + 3 * x;
            BYTE* d = device + 3 * x;
            d[0] = m_scale[p[2] <= m_header.maxValue ? p[2] : m_header.maxValue];
            d[1] = m_scale[p[1] <= m_header.maxValue ? p[1] : m_header.maxValue];
            d[2] = m_scale[p[0] <= m_header.maxValue ? p[0] : m_header.maxValue];
        }
        return;
    }
    for (std::size_t x = 0; x < width; ++x) {
        BYTE g = grey(x);
        device[3 * x] = device[3 * x + 1] = device[3 * x + 2] = g;
    }
}
