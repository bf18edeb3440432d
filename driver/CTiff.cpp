#include "driver/CTiff.h"

#include "driver/CPageImage.h"
#include "driver/CTiffException.h"
#include "platform/CMemoryException.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr const char* kFileName = "memory.tif";
// libtiff's message text is formatted into a buffer of this size.
constexpr std::size_t kMessageBufferSize = 256;

constexpr toff_t kSeekFailed = static_cast<toff_t>(-1);

} // namespace

CTiff::~CTiff() {
    Close();
}

BOOL CTiff::Open() {
    if (m_pTiff)
        Close();
    m_pBuffer = nullptr;
    m_nSize = 0;
    m_nPosition = 0;
    m_strError.clear();
    m_bOutOfMemory = false;

    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        throw CMemoryException();
    // Handlers on this handle only: libtiff's process-wide handlers stay as they
    // are, so encoders on other threads are not disturbed.
    TIFFOpenOptionsSetErrorHandlerExtR(options, ErrorHandler, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options, WarningHandler, this);
    m_pTiff = TIFFClientOpenExt(kFileName, "w", this, ReadProc, WriteProc, SeekProc, CloseProc,
                                SizeProc, MapProc, UnmapProc, options);
    TIFFOpenOptionsFree(options);
    if (!m_pTiff || m_bOutOfMemory || !m_strError.empty()) {
        bool reported = m_bOutOfMemory || !m_strError.empty();
        std::string error = std::move(m_strError);
        bool outOfMemory = m_bOutOfMemory;
        Close();
        if (outOfMemory)
            throw CMemoryException();
        if (reported)
            throw CTiffException(std::move(error));
        return FALSE;
    }
    return TRUE;
}

BOOL CTiff::Encode(HGLOBAL hPageImage) {
    if (!m_pTiff)
        return FALSE;
    CPageImage image(hPageImage);
    if (!image.IsBitmap() || !image.IsValid() || image.BitCount() != 1)
        return FALSE;
    // IsValid guarantees biSizeImage holds `height` padded rows, so the source
    // row (biSizeImage / biHeight) is at least as long as a TIFF row.
    CPageImage::Rows rows = image.PageRows();
    const auto stride = static_cast<std::ptrdiff_t>(image.SizeImage() / image.Height());
    rows.top = image.Row(static_cast<DWORD>(rows.height - 1), static_cast<DWORD>(stride));
    rows.stride = -stride;
    return Encode(rows);
}

BOOL CTiff::Encode(const CPageImage::Rows& rows) {
    if (rows.bitCount != 1 || !rows.top ||
        !BeginStrip(rows.width, rows.height, rows.xPelsPerMeter, rows.yPelsPerMeter))
        return FALSE;
    for (LONG i = 0; i < rows.height; ++i)
        WriteRow(rows.top + static_cast<std::ptrdiff_t>(i) * rows.stride, false);
    EndStrip();
    return TRUE;
}

BOOL CTiff::BeginStrip(LONG width, LONG height, LONG xPelsPerMeter, LONG yPelsPerMeter) {
    if (!m_pTiff || width <= 0 || height <= 0)
        return FALSE;

    ThrowPending(TIFFCreateDirectory(m_pTiff) != 0, "cannot create a directory");

    const auto columns = static_cast<std::uint32_t>(width);
    const auto rows = static_cast<std::uint32_t>(height);
    const auto resolution = [](LONG pelsPerMeter) {
        return static_cast<double>(CPageImage::DpiFromPelsPerMeter(pelsPerMeter));
    };

    bool ok = TIFFSetField(m_pTiff, TIFFTAG_IMAGEWIDTH, columns) &&
              TIFFSetField(m_pTiff, TIFFTAG_IMAGELENGTH, rows) &&
              TIFFSetField(m_pTiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(m_pTiff, TIFFTAG_ROWSPERSTRIP, rows) &&
              TIFFSetField(m_pTiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) &&
              TIFFSetField(m_pTiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) &&
              TIFFSetField(m_pTiff, TIFFTAG_SAMPLESPERPIXEL, 1) &&
              TIFFSetField(m_pTiff, TIFFTAG_BITSPERSAMPLE, 1) &&
              TIFFSetField(m_pTiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
              TIFFSetField(m_pTiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
              TIFFSetField(m_pTiff, TIFFTAG_XRESOLUTION, resolution(xPelsPerMeter)) &&
              TIFFSetField(m_pTiff, TIFFTAG_YRESOLUTION, resolution(yPelsPerMeter)) &&
              TIFFSetField(m_pTiff, TIFFTAG_SOFTWARE, kSoftware);
    ThrowPending(!ok, "cannot set a field");

    // One strip, top row first, rows not padded.
    // The rows go to libtiff one at a time: it compresses each as it comes and
    // appends its output buffer to the strip whenever the buffer fills, so
    // neither an uncompressed copy of the page nor a page-sized output buffer
    // is ever made. The bytes of the strip are those of a whole-strip write.
    ok = TIFFWriteBufferSetup(m_pTiff, nullptr, static_cast<tmsize_t>(kOutputBufferBytes)) != 0;
    ThrowPending(!ok, "cannot set up the output buffer");
    m_nRowBytes = ((columns - 1) >> 3) + 1;
    m_row.reset(new (std::nothrow) BYTE[m_nRowBytes]);
    if (!m_row)
        throw CMemoryException();
    m_nRows = rows;
    m_nRowsWritten = 0;
    return TRUE;
}

void CTiff::WriteRow(const BYTE* row, bool invert) {
    if (!m_pTiff || !m_row || m_nRowsWritten >= m_nRows)
        throw CTiffException(std::string(kFileName) + ": a row beyond the strip");
    if (invert) {
        std::size_t i = 0;
        for (; i + 8 <= m_nRowBytes; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, row + i, 8);
            word = ~word;
            std::memcpy(m_row.get() + i, &word, 8);
        }
        for (; i < m_nRowBytes; ++i)
            m_row[i] = static_cast<BYTE>(~row[i]);
    } else {
        std::memcpy(m_row.get(), row, m_nRowBytes);
    }
    ThrowPending(TIFFWriteScanline(m_pTiff, m_row.get(), m_nRowsWritten, 0) < 0,
                 "cannot write a row");
    ++m_nRowsWritten;
}

void CTiff::EndStrip() {
    if (!m_pTiff || !m_row || m_nRowsWritten != m_nRows)
        throw CTiffException(std::string(kFileName) + ": the strip is not complete");
    m_row.reset();
    ThrowPending(TIFFWriteDirectory(m_pTiff) == 0, "cannot write the directory");
    ThrowPending(TIFFFlush(m_pTiff) == 0, "cannot flush");
}

void CTiff::Close() {
    // The handle goes first: closing may still write through WriteProc (a
    // directory left unwritten by a failed Encode), and the buffer it writes
    // into must be freed afterwards, not leaked. Errors reported now are dropped.
    if (m_pTiff) {
        TIFF* tiff = m_pTiff;
        m_pTiff = nullptr;
        TIFFClose(tiff);
    }
    std::free(m_pBuffer);
    m_pBuffer = nullptr;
    m_nSize = 0;
    m_nPosition = 0;
    m_strError.clear();
    m_bOutOfMemory = false;
    m_row.reset();
    m_nRows = m_nRowsWritten = 0;
}

BOOL CTiff::LocateStrip(DWORD& offset, DWORD& byteCount) {
    if (!m_pTiff)
        return FALSE;
    ThrowPending(TIFFSetDirectory(m_pTiff, 0) == 0, "cannot select directory 0");
    std::uint64_t* offsets = nullptr;
    std::uint64_t* byteCounts = nullptr;
    bool ok = TIFFNumberOfStrips(m_pTiff) > 0 &&
              TIFFGetField(m_pTiff, TIFFTAG_STRIPOFFSETS, &offsets) && offsets &&
              TIFFGetField(m_pTiff, TIFFTAG_STRIPBYTECOUNTS, &byteCounts) && byteCounts;
    ThrowPending(!ok, "directory 0 has no strip");
    const auto size = static_cast<std::uint64_t>(m_nSize);
    if (offsets[0] > size || byteCounts[0] > size - offsets[0])
        throw CTiffException(std::string(kFileName) + ": strip 0 lies outside the file");
    offset = static_cast<DWORD>(offsets[0]);
    byteCount = static_cast<DWORD>(byteCounts[0]);
    return TRUE;
}

void CTiff::ThrowPending(bool failed, const char* fallback) {
    if (m_bOutOfMemory) {
        m_bOutOfMemory = false;
        m_strError.clear();
        throw CMemoryException(std::string(kFileName) + ": the TIFF buffer cannot grow");
    }
    if (!m_strError.empty()) {
        std::string error = std::move(m_strError);
        m_strError.clear();
        throw CTiffException(std::move(error));
    }
    if (failed)
        throw CTiffException(std::string(kFileName) + ": " + fallback);
}

// ---- client procedures: called from libtiff's C frames, so they never throw.

tmsize_t CTiff::ReadProc(thandle_t client, void* data, tmsize_t n) {
    auto* self = static_cast<CTiff*>(client);
    const auto size = static_cast<std::uint64_t>(self->m_nSize);
    if (!self->m_pBuffer || n <= 0 || self->m_nPosition >= size)
        return 0;
    std::uint64_t count = size - self->m_nPosition;
    if (count > static_cast<std::uint64_t>(n))
        count = static_cast<std::uint64_t>(n);
    std::memcpy(data, self->m_pBuffer + self->m_nPosition, count);
    self->m_nPosition += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t CTiff::WriteProc(thandle_t client, void* data, tmsize_t n) {
    auto* self = static_cast<CTiff*>(client);
    if (n <= 0)
        return 0;
    const auto count = static_cast<std::uint64_t>(n);
    const auto size = static_cast<std::uint64_t>(self->m_nSize);
    if (self->m_nPosition > kMaxTiffBytes || count > kMaxTiffBytes - self->m_nPosition) {
        if (self->m_strError.empty())
            self->m_strError = std::string(kFileName) + ": TIFF file larger than 2 GB";
        return 0;
    }
    const std::uint64_t end = self->m_nPosition + count;
    if (end > size) {
        // Grown to the exact end of the write.
        auto* grown = static_cast<BYTE*>(std::realloc(self->m_pBuffer, end));
        if (!grown) {
            self->m_bOutOfMemory = true;
            return 0;
        }
        // A write after a seek past the end leaves no undefined gap.
        if (self->m_nPosition > size)
            std::memset(grown + size, 0, self->m_nPosition - size);
        self->m_pBuffer = grown;
        self->m_nSize = static_cast<LONG>(end);
    }
    std::memcpy(self->m_pBuffer + self->m_nPosition, data, count);
    self->m_nPosition = end;
    return n;
}

toff_t CTiff::SeekProc(thandle_t client, toff_t offset, int whence) {
    auto* self = static_cast<CTiff*>(client);
    std::int64_t base;
    switch (whence) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = static_cast<std::int64_t>(self->m_nPosition);
        break;
    case SEEK_END:
        base = self->m_nSize;
        break;
    default:
        return self->m_nPosition;
    }
    // libtiff passes backward seeks as two's-complement offsets.
    const std::int64_t delta = static_cast<std::int64_t>(offset);
    if (whence == SEEK_SET ? delta < 0 : (delta < 0 && -delta > base))
        return kSeekFailed;
    const std::uint64_t target =
        static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(delta);
    self->m_nPosition = target;
    return target;
}

int CTiff::CloseProc(thandle_t) {
    // Close frees the buffer after TIFFClose returns.
    return 0;
}

toff_t CTiff::SizeProc(thandle_t client) {
    return static_cast<toff_t>(static_cast<CTiff*>(client)->m_nSize);
}

int CTiff::MapProc(thandle_t client, void** base, toff_t* length) {
    auto* self = static_cast<CTiff*>(client);
    *base = self->m_pBuffer;
    *length = static_cast<toff_t>(self->m_nSize);
    // Never mapped: libtiff always reads through ReadProc.
    return 0;
}

void CTiff::UnmapProc(thandle_t, void*, toff_t) {}

int CTiff::ErrorHandler(TIFF*, void* client, const char* module, const char* format, va_list args) {
    auto* self = static_cast<CTiff*>(client);
    // Keep the first error since the last check: later ones follow from it.
    if (self && self->m_strError.empty()) {
        char text[kMessageBufferSize];
        std::vsnprintf(text, sizeof text, format, args);
        try {
            std::string message;
            if (module && *module) {
                message = module;
                message += ": ";
            }
            message += text;
            self->m_strError = std::move(message);
        } catch (...) {
            self->m_bOutOfMemory = true;
        }
    }
    return 1; // handled: libtiff's process-wide handler is not called
}

int CTiff::WarningHandler(TIFF*, void*, const char*, const char*, va_list) {
    return 1; // warnings are dropped
}
