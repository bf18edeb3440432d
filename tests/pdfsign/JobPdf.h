// Job files as the printer plug-in lays them out, written with our own
// writer: per page a content stream that draws one full-page image and the
// image, then catalog, page tree, per page its resources and the page, and
// the information dictionary, in one classic cross-reference section that
// starts at object 0. The images are 8-bit grey and uncompressed, so a file
// of a chosen size is quick to make.
#pragma once

#include "pdfwriter/CPdfCreator.h"
#include "platform/CFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace jobpdf {

struct Layout {
    int pages = 1;
    int width = 64;  // image pixels
    int height = 64; // image pixels
};

// The object numbers of a job file with `pages` pages.
inline int CatalogNumber(int pages) {
    return 2 * pages + 1;
}
inline int FirstPageNumber(int pages) {
    return 2 * pages + 4;
}
inline int EntryCount(int pages) {
    return 4 * pages + 4;
}

// A layout whose file is about `bytes` long, with pages of at most a
// 300 dpi A4 image each.
inline Layout LayoutForSize(std::uint64_t bytes) {
    constexpr std::uint64_t kPageBytes = 2480ull * 3508ull;
    Layout layout;
    layout.pages = static_cast<int>((bytes + kPageBytes - 1) / kPageBytes);
    layout.width = 2480;
    layout.height = static_cast<int>(bytes / static_cast<std::uint64_t>(layout.pages) / 2480);
    return layout;
}

inline void WriteJobPdf(const std::string& path, const Layout& layout) {
    CFile file(path.c_str(), CFile::modeCreate | CFile::modeReadWrite | CFile::typeBinary);
    static const char kHeader[] = "%PDF-1.4\r\n%\xE2\xE3\xCF\xD3\r\n";
    file.Write(kHeader, sizeof kHeader - 1);

    CPdfCreator writer;
    writer.BeginUpdate(&file, 0);
    std::vector<char> pixels(static_cast<std::size_t>(layout.width) *
                             static_cast<std::size_t>(layout.height));
    for (int y = 0; y < layout.height; ++y)
        for (int x = 0; x < layout.width; ++x)
            pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(layout.width) +
                   static_cast<std::size_t>(x)] = static_cast<char>((x ^ y) & 0xFF);
    const std::string draw = "q 595 0 0 842 0 0 cm /Im0 Do Q";
    for (int p = 0; p < layout.pages; ++p) {
        writer.BeginObject();
        writer.WriteDictionary("/Length " + std::to_string(draw.size()));
        writer.WriteStream(draw.data(), static_cast<std::uint32_t>(draw.size()));
        writer.EndObject();
        writer.BeginObject();
        writer.WriteDictionary("/Type /XObject /Subtype /Image /Width " +
                               std::to_string(layout.width) + " /Height " +
                               std::to_string(layout.height) +
                               " /ColorSpace /DeviceGray /BitsPerComponent 8 /Length " +
                               std::to_string(pixels.size()));
        writer.WriteStream(pixels.data(), static_cast<std::uint32_t>(pixels.size()));
        writer.EndObject();
    }
    const int catalog = writer.BeginObject();
    writer.WriteDictionary("/Type /Catalog /Pages " + std::to_string(catalog + 1) + " 0 R ");
    writer.EndObject();
    std::string kids;
    for (int p = 0; p < layout.pages; ++p)
        kids += std::to_string(catalog + 2 * p + 3) + " 0 R ";
    writer.BeginObject();
    writer.WriteDictionary("/Type /Pages /Kids [" + kids + "] /Count " +
                           std::to_string(layout.pages) + " ");
    writer.EndObject();
    for (int p = 0; p < layout.pages; ++p) {
        const int resources = writer.BeginObject();
        writer.WriteDictionary("/ProcSet [/PDF /ImageB] /XObject << /Im0 " +
                               std::to_string(2 * p + 2) + " 0 R >>");
        writer.EndObject();
        writer.BeginObject();
        writer.WriteDictionary("/Type /Page /Parent " + std::to_string(catalog + 1) +
                               " 0 R /Resources " + std::to_string(resources) +
                               " 0 R /MediaBox [0 0 595 842] /Contents " +
                               std::to_string(2 * p + 1) + " 0 R");
        writer.EndObject();
    }
    const int info = writer.BeginObject();
    writer.WriteDictionary("/Creator (Vardeo) /CreationDate (D:20260101000000Z)");
    writer.EndObject();
    // BeginUpdate cleared both; a document of its own has a catalog and an /ID.
    writer.m_nRootObject = catalog;
    writer.m_nInfoObject = static_cast<std::uint32_t>(info);
    writer.EndDocument();
    file.Close();
}

} // namespace jobpdf
