// Small PDF files made by hand with cross-reference streams (PDF 1.5): some
// objects packed into one object stream, a cross-reference stream with
// /W [1 4 2] whose rows are compressed with zlib after a PNG or TIFF
// predictor, or a classic table that hides the packed objects from old
// readers behind /XRefStm (a hybrid file). For the reader's tests, the
// fuzzers and the benchmark; link ZLIB::ZLIB.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace pdfstreams {

inline std::string Deflate(const std::string& bytes) {
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

struct Layout {
    // Objects (numbered from 1) that go into the object stream.
    std::set<int> packed;
    // The rows' predictor: 1 none, 2 TIFF, 10 to 15 PNG (each row with the
    // PNG filter type `pngType`).
    int predictor = 12;
    int pngType = 2;
    bool compress = true;
    // Entries of the cross-reference stream's dictionary besides /Type,
    // /Size, /W, /Length and the filter's.
    std::string trailer = "/Root 1 0 R";
    // Changes made to the object stream's dictionary entries and contents
    // before it is compressed, and to the cross-reference stream's
    // dictionary entries and data after its rows are encoded: for files that
    // are wrong in one chosen way.
    std::function<void(std::string& dict, std::string& contents)> editObjectStream;
    std::function<void(std::string& dict, std::string& data)> editXrefStream;
};

// One cross-reference stream row: type, four bytes of offset (or object
// stream number), two of generation (or index).
inline std::string Row(int type, unsigned long field2, unsigned field3) {
    const char row[7] = {static_cast<char>(type),         static_cast<char>(field2 >> 24),
                         static_cast<char>(field2 >> 16), static_cast<char>(field2 >> 8),
                         static_cast<char>(field2),       static_cast<char>(field3 >> 8),
                         static_cast<char>(field3)};
    return std::string(row, sizeof row);
}

// Rows of 7 bytes prepared as `layout` says: predicted, then compressed.
inline std::string EncodeRows(const std::string& rows, const Layout& layout, std::string& dict) {
    constexpr std::size_t kRow = 7;
    std::string data;
    if (layout.predictor == 2) {
        for (std::size_t r = 0; r < rows.size(); r += kRow) {
            for (std::size_t i = 0; i < kRow; ++i)
                data += static_cast<char>(rows[r + i] - (i ? rows[r + i - 1] : 0));
        }
    } else if (layout.predictor >= 10) {
        for (std::size_t r = 0; r < rows.size(); r += kRow) {
            data += static_cast<char>(layout.pngType);
            for (std::size_t i = 0; i < kRow; ++i) {
                const int left = i ? static_cast<unsigned char>(rows[r + i - 1]) : 0;
                const int up = r ? static_cast<unsigned char>(rows[r + i - kRow]) : 0;
                const int upLeft = r && i ? static_cast<unsigned char>(rows[r + i - kRow - 1]) : 0;
                int predicted = 0;
                switch (layout.pngType) {
                case 1:
                    predicted = left;
                    break;
                case 2:
                    predicted = up;
                    break;
                case 3:
                    predicted = (left + up) / 2;
                    break;
                case 4: {
                    const int p = left + up - upLeft;
                    const int pa = std::abs(p - left), pb = std::abs(p - up),
                              pc = std::abs(p - upLeft);
                    predicted = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
                    break;
                }
                default:
                    break;
                }
                data += static_cast<char>(static_cast<unsigned char>(rows[r + i]) - predicted);
            }
        }
    } else {
        data = rows;
    }
    if (layout.predictor != 1)
        dict +=
            " /DecodeParms << /Predictor " + std::to_string(layout.predictor) + " /Columns 7 >>";
    if (layout.compress) {
        data = Deflate(data);
        dict += " /Filter /FlateDecode";
    }
    return data;
}

// An edit for Layout::editXrefStream or editObjectStream: `from` replaced by
// `to` in the dictionary entries.
inline std::function<void(std::string&, std::string&)> InDict(std::string from, std::string to) {
    return [from, to](std::string& dict, std::string&) {
        const std::size_t at = dict.find(from);
        if (at == std::string::npos)
            throw std::runtime_error(from + " is not in " + dict);
        dict.replace(at, from.size(), to);
    };
}

// The packed objects as one object stream's contents: the header pairs,
// then the bodies. Sets `first` to the header's length.
inline std::string ObjectStreamContents(const std::vector<std::string>& bodies,
                                        const std::set<int>& packed, std::size_t& first) {
    std::string header, objects;
    for (int n : packed) {
        header += std::to_string(n) + " " + std::to_string(objects.size()) + " ";
        objects += bodies[static_cast<std::size_t>(n - 1)] + "\n";
    }
    first = header.size();
    return header + objects;
}

// A whole file: objects 1..n from their bodies (an empty body is a free
// object), the object stream n + 1 when objects are packed, and the
// cross-reference stream after it, which lists every object and itself.
inline std::string BuildXrefStreamPdf(const std::vector<std::string>& bodies,
                                      const Layout& layout = {}) {
    std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
    const int n = static_cast<int>(bodies.size());
    std::vector<long> offsets(static_cast<std::size_t>(n) + 3, -1);
    for (int i = 1; i <= n; ++i) {
        if (bodies[static_cast<std::size_t>(i - 1)].empty() || layout.packed.count(i))
            continue;
        offsets[static_cast<std::size_t>(i)] = static_cast<long>(out.size());
        out +=
            std::to_string(i) + " 0 obj\n" + bodies[static_cast<std::size_t>(i - 1)] + "\nendobj\n";
    }
    int next = n + 1;
    const int stream = layout.packed.empty() ? 0 : next++;
    if (stream) {
        std::size_t first = 0;
        std::string contents = ObjectStreamContents(bodies, layout.packed, first);
        std::string dict = "/Type /ObjStm /N " + std::to_string(layout.packed.size()) + " /First " +
                           std::to_string(first);
        if (layout.editObjectStream)
            layout.editObjectStream(dict, contents);
        if (layout.compress) {
            contents = Deflate(contents);
            dict += " /Filter /FlateDecode";
        }
        offsets[static_cast<std::size_t>(stream)] = static_cast<long>(out.size());
        out += std::to_string(stream) + " 0 obj\n<< " + dict + " /Length " +
               std::to_string(contents.size()) + " >>\nstream\n" + contents +
               "\nendstream\nendobj\n";
    }
    const int xref = next;
    const long xrefOffset = static_cast<long>(out.size());
    offsets[static_cast<std::size_t>(xref)] = xrefOffset;
    std::string rows = Row(0, 0, 65535);
    for (int i = 1; i <= xref; ++i) {
        if (layout.packed.count(i)) {
            const auto index = std::distance(layout.packed.begin(), layout.packed.find(i));
            rows += Row(2, static_cast<unsigned long>(stream), static_cast<unsigned>(index));
        } else if (offsets[static_cast<std::size_t>(i)] < 0) {
            rows += Row(0, 0, 1);
        } else {
            rows += Row(1, static_cast<unsigned long>(offsets[static_cast<std::size_t>(i)]), 0);
        }
    }
    std::string dict =
        "/Type /XRef /Size " + std::to_string(xref + 1) + " /W [1 4 2] " + layout.trailer;
    std::string data = EncodeRows(rows, layout, dict);
    if (layout.editXrefStream)
        layout.editXrefStream(dict, data);
    out += std::to_string(xref) + " 0 obj\n<< " + dict + " /Length " + std::to_string(data.size()) +
           " >>\nstream\n" + data + "\nendstream\nendobj\n";
    out += "startxref\n" + std::to_string(xrefOffset) + "\n%%EOF\n";
    return out;
}

// A hybrid file: the same objects, but a classic table lists the objects of
// their own and leaves out the packed ones (or, with `listPackedFree`, lists
// them as free, as some writers do); its trailer's /XRefStm names a
// cross-reference stream that lists only the packed ones.
inline std::string BuildHybridPdf(const std::vector<std::string>& bodies,
                                  const std::set<int>& packed,
                                  const std::string& trailer = "/Root 1 0 R",
                                  bool listPackedFree = false) {
    std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
    const int n = static_cast<int>(bodies.size());
    std::vector<long> offsets(static_cast<std::size_t>(n) + 3, -1);
    for (int i = 1; i <= n; ++i) {
        if (packed.count(i))
            continue;
        offsets[static_cast<std::size_t>(i)] = static_cast<long>(out.size());
        out +=
            std::to_string(i) + " 0 obj\n" + bodies[static_cast<std::size_t>(i - 1)] + "\nendobj\n";
    }
    const int stream = n + 1, hidden = n + 2;
    std::size_t first = 0;
    const std::string contents = Deflate(ObjectStreamContents(bodies, packed, first));
    offsets[static_cast<std::size_t>(stream)] = static_cast<long>(out.size());
    out += std::to_string(stream) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(packed.size()) +
           " /First " + std::to_string(first) + " /Filter /FlateDecode /Length " +
           std::to_string(contents.size()) + " >>\nstream\n" + contents + "\nendstream\nendobj\n";
    std::string rows, index;
    int k = 0;
    for (int i : packed) {
        rows += Row(2, static_cast<unsigned long>(stream), static_cast<unsigned>(k++));
        index += std::to_string(i) + " 1 ";
    }
    Layout layout;
    std::string dict =
        "/Type /XRef /Size " + std::to_string(hidden + 1) + " /W [1 4 2] /Index [" + index + "]";
    const std::string data = EncodeRows(rows, layout, dict);
    const long hiddenOffset = static_cast<long>(out.size());
    offsets[static_cast<std::size_t>(hidden)] = hiddenOffset;
    out += std::to_string(hidden) + " 0 obj\n<< " + dict + " /Length " +
           std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
    const long table = static_cast<long>(out.size());
    out += "xref\n";
    char line[32];
    for (int i = 0; i <= hidden;) {
        // A subsection for each run of listed objects.
        int end = i;
        while (end <= hidden && (listPackedFree || !packed.count(end)))
            ++end;
        if (end > i)
            out += std::to_string(i) + " " + std::to_string(end - i) + "\n";
        for (; i < end; ++i) {
            const long offset = i ? offsets[static_cast<std::size_t>(i)] : -1;
            std::snprintf(line, sizeof line, "%010ld %05d %c\r\n", offset < 0 ? 0 : offset,
                          offset < 0 ? 65535 : 0, offset < 0 ? 'f' : 'n');
            out += line;
        }
        while (i <= hidden && !listPackedFree && packed.count(i))
            ++i;
    }
    out += "trailer\n<< /Size " + std::to_string(hidden + 1) + " " + trailer + " /XRefStm " +
           std::to_string(hiddenOffset) + " >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
    return out;
}

} // namespace pdfstreams
