/*
 * Decodes a stream's stored bytes for the cross-reference and object-stream readers. Decode
 * unwraps a one-element /Filter array and its matching /DecodeParms, and passes unfiltered data
 * straight through under the size limit. For Flate it runs Inflate and then Unpredict on the same
 * buffer. Inflate grows its output by doubling, up to one byte past the caller's limit, so an
 * overrun shows without decoding further. Unpredict checks /DecodeParms, then undoes the TIFF
 * predictor in place, or undoes the PNG row filters into a new buffer that drops each row's type
 * byte. A stream that cannot be decoded comes back as FALSE with the reason in words.
 */
#include "pdfsign/CPdfStreamDecoder.h"

#include "platform/CMemoryException.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace {

// zlib counts in unsigned int; larger buffers are handed over in parts.
constexpr std::size_t kMaxZlibChunk = 1u << 30;
// The first output buffer is the larger of this and four times the input, capped at the limit plus
// one. For example, 1 MB of input with a 10 MiB limit starts at 4 MB, doubles to 8 MB, then stops
// at 10 MiB + 1.
constexpr std::size_t kFirstOutputBytes = 64 * 1024;

// Predictor parameters as the format bounds them.
constexpr long long kMaxColors = 32;

// An empty or null value counts as absent, so callers test a single pointer.
const PdfValue* Present(const PdfValue* value) {
    return value && !value->IsEmpty() && !value->IsNull() ? value : nullptr;
}

// A whole number from a dictionary, `fallback` when the key is absent.
bool IntegerParm(const PdfDictionaryPayload* parms, const char* key, long long fallback,
                 long long& out) {
    // A null dictionary or a missing key yields the fallback and success. Only a present value
    // that is not a whole number fails.
    const PdfValue* value = parms ? Present(FindKey(*parms, key)) : nullptr;
    if (!value) {
        out = fallback;
        return true;
    }
    const double* number = value->Number();
    // The 1e15 bound keeps the cast to long long exact and in range. Fractions and non-numbers are
    // refused rather than rounded.
    if (!number || *number != std::floor(*number) || std::fabs(*number) > 1e15)
        return false;
    out = static_cast<long long>(*number);
    return true;
}

// Owns a z_stream so inflateEnd runs on every exit path, including throws. `open` is set only
// after inflateInit succeeds.
struct InflateStream {
    z_stream zs{};
    bool open = false;
    ~InflateStream() {
        if (open)
            inflateEnd(&zs);
    }
};

// PNG's Paeth predictor picks the neighbour closest to left + up - upLeft, with ties going to
// left, then up. For example, left 10, up 20, upLeft 15 gives p 15, distances 5, 5 and 0, so
// upLeft (15) is chosen.
int Paeth(int left, int up, int upLeft) {
    const int p = left + up - upLeft;
    const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upLeft);
    if (pa <= pb && pa <= pc)
        return left;
    return pb <= pc ? up : upLeft;
}

} // namespace

bool CPdfStreamDecoder::Decode(const PdfValue* filter, const PdfValue* parms, std::string_view data,
                               std::size_t nMaxBytes, std::string& out, std::string& error) {
    filter = Present(filter);
    parms = Present(parms);
    // One filter, as a name or an array of one name, with its parameters
    // as a dictionary or an array of one.
    if (filter && filter->Array()) {
        const PdfArrayPayload& filters = *filter->Array();
        if (filters.size() > 1) {
            std::string names;
            CPdfStreamDecoder::Describe(*filter, names);
            error = "the filters " + names + " in a row are not supported";
            return false;
        }
        filter = filters.empty() ? nullptr : &filters[0];
        // The parameters are unwrapped only when the filter was an array. A name filter with array
        // parameters reaches the dictionary check below and fails there.
        if (parms && parms->Array())
            parms = parms->Array()->empty() ? nullptr : Present(&(*parms->Array())[0]);
    }
    if (!filter) {
        // Unfiltered data obeys the same limit as inflated data.
        if (data.size() > nMaxBytes) {
            error = "it holds more than " + std::to_string(nMaxBytes) + " bytes";
            return false;
        }
        out.assign(data);
        return true;
    }
    const std::string* name = filter->Name();
    if (!name) {
        error = "its /Filter is not a name";
        return false;
    }
    // Both the full name and its abbreviated form are accepted.
    if (*name != "FlateDecode" && *name != "Fl") {
        error = "the filter /" + *name + " is not supported";
        return false;
    }
    if (parms && !parms->Dictionary()) {
        error = "its /DecodeParms is not a dictionary";
        return false;
    }
    if (!Inflate(data, nMaxBytes, out, error))
        return false;
    return Unpredict(parms ? parms->Dictionary() : nullptr, out, error);
}

void CPdfStreamDecoder::Describe(const PdfValue& value, std::string& out) {
    if (const PdfArrayPayload* array = value.Array()) {
        out += '[';
        for (std::size_t i = 0; i < array->size(); ++i) {
            if (i)
                out += ' ';
            Describe((*array)[i], out);
        }
        out += ']';
    } else if (const std::string* name = value.Name()) {
        out += '/' + *name;
    } else {
        out += '?';
    }
}

bool CPdfStreamDecoder::Inflate(std::string_view data, std::size_t nMaxBytes, std::string& out,
                                std::string& error) {
    InflateStream stream;
    // Any failure to initialise is reported as a memory failure.
    if (inflateInit(&stream.zs) != Z_OK)
        throw CMemoryException("no memory to inflate a stream");
    stream.open = true;
    // Filling a buffer of exactly this size proves the result exceeds nMaxBytes. It is never grown
    // further.
    const std::size_t capacity = nMaxBytes + 1; // one byte more shows the limit passed
    out.assign(std::min(capacity, std::max(kFirstOutputBytes, data.size() * 4)), '\0');
    std::size_t consumed = 0;
    std::size_t produced = 0;
    for (;;) {
        // The output is full, so the buffer doubles, stopping at capacity. If it is already at
        // capacity, the limit has been passed.
        if (produced == out.size()) {
            if (out.size() == capacity) {
                error = "it inflates to more than " + std::to_string(nMaxBytes) + " bytes";
                return false;
            }
            out.resize(std::min(capacity, out.size() * 2));
        }
        // zlib's counters are unsigned int, so both sides are offered at most kMaxZlibChunk bytes
        // per call. The loop hands over the rest on later calls.
        const std::size_t inChunk = std::min(kMaxZlibChunk, data.size() - consumed);
        const std::size_t outChunk = std::min(kMaxZlibChunk, out.size() - produced);
        stream.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + consumed));
        stream.zs.avail_in = static_cast<uInt>(inChunk);
        stream.zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        stream.zs.avail_out = static_cast<uInt>(outChunk);
        const int result = inflate(&stream.zs, Z_NO_FLUSH);
        // Progress is measured by how much zlib left unused in each buffer.
        consumed += inChunk - stream.zs.avail_in;
        produced += outChunk - stream.zs.avail_out;
        // Bytes after the end of the compressed stream are ignored.
        if (result == Z_STREAM_END)
            break;
        if (result == Z_MEM_ERROR)
            throw CMemoryException("no memory to inflate a stream");
        if (result == Z_DATA_ERROR || result == Z_NEED_DICT || result == Z_STREAM_ERROR) {
            error = std::string("its compressed data is damaged (") +
                    (stream.zs.msg ? stream.zs.msg : "zlib error " + std::to_string(result)) + ")";
            return false;
        }
        // Z_OK or Z_BUF_ERROR: going on needs more room or more input.
        if (stream.zs.avail_out != 0 && consumed == data.size()) {
            // If output room remains but all input has been consumed without Z_STREAM_END, the
            // stream is truncated. Looping again would make no progress.
            error = "its compressed data ends early";
            return false;
        }
    }
    // The stream can end exactly on a full buffer of capacity bytes. That is still one byte over
    // the limit.
    if (produced > nMaxBytes) {
        error = "it inflates to more than " + std::to_string(nMaxBytes) + " bytes";
        return false;
    }
    out.resize(produced);
    return true;
}

bool CPdfStreamDecoder::Unpredict(const PdfDictionaryPayload* parms, std::string& bytes,
                                  std::string& error) {
    // The defaults are the ones the format gives when a key is absent. Predictor 1 means no
    // prediction.
    long long predictor = 1, colors = 1, bits = 8, columns = 1;
    if (!IntegerParm(parms, "Predictor", 1, predictor) ||
        !IntegerParm(parms, "Colors", 1, colors) ||
        !IntegerParm(parms, "BitsPerComponent", 8, bits) ||
        !IntegerParm(parms, "Columns", 1, columns)) {
        error = "its /DecodeParms holds a value that is not a whole number";
        return false;
    }
    if (predictor == 1)
        return true;
    // Predictors 10 to 15 are handled alike, since each row's own type byte picks the filter.
    if (predictor != 2 && (predictor < 10 || predictor > 15)) {
        error = "predictor " + std::to_string(predictor) + " is not supported";
        return false;
    }
    if (colors < 1 || colors > kMaxColors ||
        (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)) {
        error = "predictor " + std::to_string(predictor) + " with /Colors " +
                std::to_string(colors) + " and /BitsPerComponent " + std::to_string(bits) +
                " is not supported";
        return false;
    }
    // Besides rejecting rows wider than the data, this bound keeps colors * bits * columns at most
    // 512 × (size + 1). That leaves the row-size arithmetic below far from overflow.
    if (columns < 1 || static_cast<unsigned long long>(columns) > bytes.size() + 1) {
        error = "predictor " + std::to_string(predictor) + " has /Columns " +
                std::to_string(columns) + " for " + std::to_string(bytes.size()) + " bytes";
        return false;
    }
    // Bytes per row round up. For example, Colors 1, BitsPerComponent 8, Columns 4 gives 4 bytes
    // per row and 1 byte per pixel, so each PNG row is 5 bytes with its type byte.
    const std::size_t rowBytes = static_cast<std::size_t>((colors * bits * columns + 7) / 8);
    const std::size_t pixelBytes = static_cast<std::size_t>(std::max(1LL, (colors * bits + 7) / 8));

    if (predictor == 2) {
        if (bits != 8) {
            error =
                "predictor 2 with /BitsPerComponent " + std::to_string(bits) + " is not supported";
            return false;
        }
        // The TIFF predictor has no type byte, so the data must be whole rows.
        if (bytes.size() % rowBytes != 0) {
            error = "predictor 2: the data ends in the middle of a row";
            return false;
        }
        // With 8-bit components, one pixel is `colors` bytes. Each byte adds the same component of
        // the pixel to its left, modulo 256, in place and left to right.
        const auto step = static_cast<std::size_t>(colors);
        for (std::size_t row = 0; row < bytes.size(); row += rowBytes) {
            for (std::size_t i = step; i < rowBytes; ++i)
                bytes[row + i] = static_cast<char>(bytes[row + i] + bytes[row + i - step]);
        }
        return true;
    }

    // PNG: every row begins with its own filter type byte.
    const std::size_t stride = rowBytes + 1;
    // Predictors 10–15 store one type byte before each row, so the data must be a whole number of
    // rows of rowBytes + 1.
    if (bytes.size() % stride != 0) {
        error = "predictor " + std::to_string(predictor) + ": the data ends in the middle of a row";
        return false;
    }
    // The output drops the type bytes. Rows decode into it in order, so the row above is always
    // already decoded.
    std::string out(bytes.size() / stride * rowBytes, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t row = 0; row < bytes.size() / stride; ++row) {
        const unsigned type = in[row * stride];
        const unsigned char* src = in + row * stride + 1;
        unsigned char* dst = o + row * rowBytes;
        // The first row has no row above, so `above` and `upLeft` read as 0. The same holds for
        // `left` and `upLeft` within the first pixel of each row.
        const unsigned char* up = row ? dst - rowBytes : nullptr;
        for (std::size_t i = 0; i < rowBytes; ++i) {
            const int left = i >= pixelBytes ? dst[i - pixelBytes] : 0;
            const int above = up ? up[i] : 0;
            const int upLeft = up && i >= pixelBytes ? up[i - pixelBytes] : 0;
            int predicted = 0;
            switch (type) {
            case 0:
                break;
            case 1:
                predicted = left;
                break;
            case 2:
                predicted = above;
                break;
            case 3:
                // The average uses the full int sum (0 to 510) before halving, so it does not wrap
                // at 256.
                predicted = (left + above) / 2;
                break;
            case 4:
                predicted = Paeth(left, above, upLeft);
                break;
            // Any type above 4 fails the whole stream, leaving `bytes` unchanged.
            default:
                error = "a row has the PNG filter type " + std::to_string(type) +
                        ", which does not exist";
                return false;
            }
            // The sum wraps modulo 256, as the filters were applied modulo 256.
            dst[i] = static_cast<unsigned char>(src[i] + predicted);
        }
    }
    bytes = std::move(out);
    return true;
}
