/*
 * Turns one PNM raster row into one device row, either bilevel with bit 1 for white or 24-bit
 * blue-green-red, padded with white, and reports whether the whole row is white. The constructor
 * picks the path. A P4 row on a bilevel device, or a P6 row with maximum 255 on a colour device,
 * only needs its bits complemented or its red and blue swapped; the fast helpers do this while
 * ANDing every byte. Anything else goes through ConvertOther, which scales samples through a
 * lookup table and then thresholds them or reduces them to grey.
 */
#include "hosts/render/CRowConverter.h"

#include "driver/CPageImage.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VARDEO_SSSE3 1
#endif

namespace {

// Used only when a grey level must become one bit: 127 turns black and 128 white.
constexpr BYTE kThreshold = 128; // at or above: white

// Red-green-blue to blue-green-red for `pixels` pixels, from `source` to
// `device` (which may be the same bytes); returns the AND of all bytes.
std::uint8_t SwapRedBluePortable(const BYTE* source, BYTE* device, std::size_t pixels) {
    // All three components are read before any is written, so source and device may be the same
    // row; the AND stays 0xFF only if every component was 255.
    std::uint8_t all = 0xFF;
    for (std::size_t x = 0; x < pixels; ++x) {
        const BYTE r = source[3 * x], g = source[3 * x + 1], b = source[3 * x + 2];
        device[3 * x] = b;
        device[3 * x + 1] = g;
        device[3 * x + 2] = r;
        all &= r & g & b;
    }
    return all;
}

#if VARDEO_SSSE3
// Sixteen pixels (48 bytes, three vectors) per step: each output vector takes
// its bytes from the input vectors it straddles. All three are loaded before
// any is stored, so the source may be the device row itself.
__attribute__((target("ssse3"))) std::uint8_t SwapRedBlueSsse3(const BYTE* source, BYTE* device,
                                                               std::size_t pixels) {
    constexpr char Z = static_cast<char>(0x80); // pshufb: a zero byte
    const __m128i m00 = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, Z);
    const __m128i m01 = _mm_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 1);
    const __m128i m10 = _mm_setr_epi8(Z, 15, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z);
    const __m128i m11 = _mm_setr_epi8(0, Z, 4, 3, 2, 7, 6, 5, 10, 9, 8, 13, 12, 11, Z, 15);
    const __m128i m12 = _mm_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 0, Z);
    const __m128i m21 = _mm_setr_epi8(14, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z);
    const __m128i m22 = _mm_setr_epi8(Z, 3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13);
    __m128i all = _mm_set1_epi8(static_cast<char>(0xFF));
    std::size_t x = 0;
    // Whole groups of 16 pixels run here and the remainder goes to the portable loop, so 100
    // pixels take 6 vector steps for 96 and 4 single steps.
    for (; x + 16 <= pixels; x += 16) {
        const auto* in = reinterpret_cast<const __m128i*>(source + 3 * x);
        const __m128i v0 = _mm_loadu_si128(in);
        const __m128i v1 = _mm_loadu_si128(in + 1);
        const __m128i v2 = _mm_loadu_si128(in + 2);
        all = _mm_and_si128(all, _mm_and_si128(v0, _mm_and_si128(v1, v2)));
        auto* out = reinterpret_cast<__m128i*>(device + 3 * x);
        // Z entries make pshufb write zero, so in each OR only one shuffle contributes any given
        // byte.
        _mm_storeu_si128(out, _mm_or_si128(_mm_shuffle_epi8(v0, m00), _mm_shuffle_epi8(v1, m01)));
        _mm_storeu_si128(out + 1, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, m10),
                                                            _mm_shuffle_epi8(v1, m11)),
                                               _mm_shuffle_epi8(v2, m12)));
        _mm_storeu_si128(out + 2,
                         _mm_or_si128(_mm_shuffle_epi8(v1, m21), _mm_shuffle_epi8(v2, m22)));
    }
    alignas(16) std::uint8_t lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), all);
    // The 16 lanes of the vector AND fold into one byte, which then joins the result from the
    // tail.
    std::uint8_t folded = 0xFF;
    for (std::uint8_t lane : lanes)
        folded &= lane;
    return folded & SwapRedBluePortable(source + 3 * x, device + 3 * x, pixels - x);
}

bool HasSsse3() {
    // The CPU is asked once per process, and the static keeps the answer.
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

std::uint8_t SwapRedBlue(const BYTE* source, BYTE* device, std::size_t pixels) {
#if VARDEO_SSSE3
    if (HasSsse3())
        return SwapRedBlueSsse3(source, device, pixels);
#endif
    return SwapRedBluePortable(source, device, pixels);
}

// PBM bits complemented into the driver's sense; returns the AND of all
// bytes written.
std::uint8_t Complement(const BYTE* source, BYTE* device, std::size_t bytes) {
    // Works eight bytes at a time through memcpy, which needs no alignment; the 64-bit AND folds
    // into one byte before the tail bytes join it.
    std::uint64_t all = ~std::uint64_t(0);
    std::size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, source + i, 8);
        word = ~word;
        std::memcpy(device + i, &word, 8);
        all &= word;
    }
    std::uint8_t folded = 0xFF;
    for (int k = 0; k < 8; ++k)
        folded &= static_cast<std::uint8_t>(all >> (8 * k));
    for (; i < bytes; ++i) {
        device[i] = static_cast<BYTE>(~source[i]);
        folded &= device[i];
    }
    return folded;
}

bool AllWhite(const BYTE* row, std::size_t size) {
    std::uint8_t all = 0xFF;
    for (std::size_t i = 0; i < size; ++i)
        all &= row[i];
    return all == 0xFF;
}

} // namespace

CRowConverter::CRowConverter(const PnmHeader& header, bool colourDevice)
    : m_header(header), m_colour(colourDevice),
      m_bInPlace(colourDevice ? header.format == '6' && header.maxValue == 255
                              : header.format == '4'),
      m_deviceRowSize(CPageImage::RowSize(header.width, colourDevice ? 24 : 1)) {
    // Maps 0..maxValue onto 0..255 with rounding: with maxValue 15, 7 becomes (1785 + 7) / 15 =
    // 119. A P4 header keeps maxValue 1, which gives the table 0, 255.
    m_scale.resize(header.maxValue + 1);
    for (DWORD v = 0; v <= header.maxValue; ++v)
        m_scale[v] = static_cast<BYTE>((v * 255 + header.maxValue / 2) / header.maxValue);
}

bool CRowConverter::Convert(const BYTE* source, BYTE* device) const {
    const auto width = static_cast<std::size_t>(m_header.width);
    if (!m_bInPlace) {
        ConvertOther(source, device);
        return AllWhite(device, m_deviceRowSize);
    }
    std::size_t used;
    std::uint8_t all;
    if (m_colour) {
        // Ghostscript's pixmaps: only the order of the components changes.
        used = 3 * width;
        all = SwapRedBlue(source, device, width);
    } else {
        used = (width + 7) / 8;
        const std::size_t whole = width / 8;
        all = Complement(source, device, whole);
        // Bits past the width are forced to 1: width 10 leaves one whole byte, and 0xFF >> 2 sets
        // the low 6 bits of the second.
        if (whole < used) { // the bits past the width are white
            device[whole] = static_cast<BYTE>(~source[whole] | (0xFF >> (width & 7)));
            all &= device[whole];
        }
    }
    // Padding is white, so the AND over the used bytes alone still answers for the whole row.
    std::memset(device + used, 0xFF, m_deviceRowSize - used);
    return all == 0xFF;
}

void CRowConverter::ConvertOther(const BYTE* source, BYTE* device) const {
    const auto width = static_cast<std::size_t>(m_header.width);
    // Padding, and every bilevel pixel until it is found black, is white.
    const std::size_t used = m_colour ? width * 3 : 0;
    std::memset(device + used, 0xFF, m_deviceRowSize - used);
    auto grey = [&](std::size_t x) -> BYTE {
        switch (m_header.format) {
        case '4':
            // A set PBM bit is black and maps to grey 0; a clear bit maps to 255.
            return (source[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
        case '5':
            // Samples above maxValue are clamped before the lookup, so the index never passes the
            // end of the table.
            return m_scale[source[x] <= m_header.maxValue ? source[x] : m_header.maxValue];
        default: {
            const BYTE* p = source + 3 * x;
            // A weighted sum in thousandths over the raw samples, then scaled: pure red at 255
            // gives 299 * 255 / 1000 = 76.
            unsigned luma = (299u * p[0] + 587u * p[1] + 114u * p[2]) / 1000u;
            return m_scale[luma <= m_header.maxValue ? luma : m_header.maxValue];
        }
        }
    };
    if (!m_colour) {
        for (std::size_t x = 0; x < width; ++x)
            if (grey(x) < kThreshold)
                device[x >> 3] &= static_cast<BYTE>(~(0x80 >> (x & 7)));
        return;
    }
    if (m_header.format == '6') {
        for (std::size_t x = 0; x < width; ++x) {
            const BYTE* p = source + 3 * x;
            BYTE* d = device + 3 * x;
            // Each component is scaled on its own and written back in blue-green-red order.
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
