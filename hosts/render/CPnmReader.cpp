/*
 * Parses binary PNM images one after another from a byte source, header first and then its rows,
 * through a 64 KiB read buffer. GetByte serves the header parser from the buffer and refills it
 * from the source. ReadExact drains whatever is buffered and reads the rest of a raster straight
 * into the caller's memory. ReadHeader records the image in m_header and m_rowsLeft, and the row
 * readers count that down, so the next header can only be asked for once every row of the previous
 * image has been read.
 */
#include "hosts/render/CPnmReader.h"

#include "platform/CException.h"

#include <cstring>
#include <string>

namespace {
constexpr std::size_t kBufferBytes = 64 * 1024;

bool IsSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
} // namespace

// Bytes per stored row: P4 packs eight pixels per byte rounded up (width 10 gives 2), P5 uses one
// byte per pixel and P6 three, since the maximum value is capped at 255; any other format gives 0.
std::size_t PnmHeader::RowBytes() const {
    auto w = static_cast<std::size_t>(width);
    switch (format) {
    case '4':
        return (w + 7) / 8;
    case '5':
        return w;
    case '6':
        return w * 3;
    default:
        return 0;
    }
}

CPnmReader::CPnmReader(Source source)
    : m_source(std::move(source)), m_buffer(new BYTE[kBufferBytes]) {}

// Refills only when every buffered byte is used, restarting at 0, so the byte just returned always
// sits at m_pos - 1 and can be pushed back by decrementing m_pos.
int CPnmReader::GetByte() {
    if (m_pos == m_len) {
        m_pos = 0;
        m_len = m_source(m_buffer.get(), kBufferBytes);
        if (m_len == 0)
            return -1;
    }
    return m_buffer[m_pos++];
}

// Leaves m_pos equal to m_len once the buffer is drained, so the next GetByte refills; the source
// may return fewer bytes than asked, hence the loop.
void CPnmReader::ReadExact(BYTE* data, std::size_t n) {
    std::size_t buffered = m_len - m_pos;
    std::size_t take = buffered < n ? buffered : n;
    std::memcpy(data, m_buffer.get() + m_pos, take);
    m_pos += take;
    data += take;
    n -= take;
    // Large remainders go straight from the source into the row.
    while (n > 0) {
        std::size_t got = m_source(data, n);
        if (got == 0)
            throw CException("PNM image: the raster is truncated");
        data += got;
        n -= got;
    }
}

void CPnmReader::SkipSpaceAndComments() {
    for (;;) {
        int c = GetByte();
        if (++m_headerBytes > kMaxHeaderBytes)
            throw CException("PNM header: longer than the limit of " +
                             std::to_string(kMaxHeaderBytes) + " bytes");
        if (c < 0)
            throw CException("PNM header: ends early");
        if (IsSpace(c))
            continue;
        if (c == '#') {
            while (c != '\n' && c != '\r') {
                c = GetByte();
                if (c < 0)
                    throw CException("PNM header: ends early");
                if (++m_headerBytes > kMaxHeaderBytes)
                    throw CException("PNM header: longer than the limit of " +
                                     std::to_string(kMaxHeaderBytes) + " bytes");
            }
            continue;
        }
        // Pushing back is possible because GetByte just returned this byte from the buffer; it is
        // uncounted so that ReadNumber can count it again.
        --m_pos; // the first character of the next token
        --m_headerBytes;
        return;
    }
}

DWORD CPnmReader::ReadNumber(const char* what, DWORD limit) {
    SkipSpaceAndComments();
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (;;) {
        int c = GetByte();
        ++m_headerBytes;
        if (c >= '0' && c <= '9') {
            // Ten digits keep the value below 10^10, well inside 64 bits, so the multiply cannot
            // overflow before the range check.
            if (++digits > kMaxNumberDigits)
                throw CException(std::string("PNM header: ") + what + " has more than " +
                                 std::to_string(kMaxNumberDigits) + " digits");
            value = value * 10 + static_cast<unsigned>(c - '0');
            continue;
        }
        if (digits == 0)
            throw CException(std::string("PNM header: ") + what + " is not a number");
        // Only one white-space byte is eaten, because the raster can start right after the last
        // number and its first bytes may themselves look like white space.
        if (c >= 0 && !IsSpace(c))
            throw CException(std::string("PNM header: ") + what + " is not a number");
        if (c < 0)
            throw CException("PNM header: ends early");
        // The single white-space character after the number is consumed.
        break;
    }
    // Zero is rejected along with anything above the limit, so width, height and maximum value are
    // always at least 1.
    if (value == 0 || value > limit)
        throw CException(std::string("PNM header: ") + what + " " + std::to_string(value) +
                         " is outside 1.." + std::to_string(limit));
    return static_cast<DWORD>(value);
}

BOOL CPnmReader::ReadHeader(PnmHeader& header) {
    if (m_rowsLeft > 0)
        throw CException("PNM image: the next header was asked for before the last row");
    m_headerBytes = 0;
    int c = GetByte();
    if (c < 0)
        return FALSE;
    // Ghostscript ends nothing with white space, but tolerate it between images.
    while (IsSpace(c)) {
        if (++m_headerBytes > kMaxHeaderBytes)
            throw CException("PNM header: longer than the limit");
        c = GetByte();
        if (c < 0)
            return FALSE;
    }
    int format = GetByte();
    if (c != 'P' || (format != '4' && format != '5' && format != '6'))
        throw CException("PNM header: not a binary P4, P5 or P6 image");
    m_headerBytes += 2;
    PnmHeader h;
    h.format = static_cast<char>(format);
    // ReadNumber needs white space before each number: check the separator.
    int next = GetByte();
    if (next < 0 || (!IsSpace(next) && next != '#'))
        throw CException("PNM header: no white space after the magic number");
    // The separator is put back so that the skip in ReadNumber handles it together with any
    // comment that follows.
    --m_pos;
    h.width = static_cast<LONG>(ReadNumber("width", kMaxPnmDimension));
    h.height = static_cast<LONG>(ReadNumber("height", kMaxPnmDimension));
    // P4 has no maximum-value field and keeps the default of 1.
    if (h.format != '4')
        h.maxValue = ReadNumber("maximum value", kMaxPnmValue);
    m_header = h;
    m_rowsLeft = h.height;
    header = h;
    return TRUE;
}

void CPnmReader::ReadRow(BYTE* row) {
    if (m_rowsLeft <= 0)
        throw CException("PNM image: no row left to read");
    ReadExact(row, m_header.RowBytes());
    --m_rowsLeft;
}

void CPnmReader::ReadRows(BYTE* rows, LONG count, std::size_t stride) {
    if (count <= 0)
        return;
    // Checked before any byte is read, so a request past the last row reads nothing.
    if (count > m_rowsLeft)
        throw CException("PNM image: no row left to read");
    const std::size_t rowBytes = m_header.RowBytes();
    // Back-to-back rows form one block: 64 rows of 300 bytes become one 19,200-byte read.
    if (stride == rowBytes) {
        ReadExact(rows, rowBytes * static_cast<std::size_t>(count));
        m_rowsLeft -= count;
        return;
    }
    for (LONG r = 0; r < count; ++r)
        ReadRow(rows + static_cast<std::size_t>(r) * stride);
}
