// Small PDF files made by hand for the reader's tests and benchmark: objects
// at computed offsets, one classic cross-reference section whose single
// subsection starts at object 0, and incremental updates on top.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace pdffixture {

// A fragment placed where the lexer of a valid file starts: after the
// nine-byte header, with the tail pointing at offset 9.
inline std::string WrapFragment(const std::string& fragment) {
    return "%PDF-1.4\n" + fragment + "\nstartxref\n9\n%%EOF\n";
}

inline std::string XrefLine(long offset, int generation, char type) {
    char line[32];
    std::snprintf(line, sizeof line, "%010ld %05d %c\r\n", offset, generation, type);
    return line;
}

// Objects 1..n from their bodies (the text between "obj" and "endobj"); an
// empty body makes a free entry. `trailer` holds the trailer's entries
// besides /Size.
inline std::string BuildPdf(const std::vector<std::string>& bodies,
                            const std::string& trailer = "/Root 1 0 R") {
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<long> offsets;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        if (bodies[i].empty()) {
            offsets.push_back(-1);
            continue;
        }
        offsets.push_back(static_cast<long>(out.size()));
        out += std::to_string(i + 1) + " 0 obj\r\n" + bodies[i] + "\r\nendobj\r\n";
    }
    long xref = static_cast<long>(out.size());
    out += "xref\r\n0 " + std::to_string(bodies.size() + 1) + "\r\n";
    out += XrefLine(0, 65535, 'f');
    for (long offset : offsets)
        out += offset < 0 ? XrefLine(0, 0, 'f') : XrefLine(offset, 0, 'n');
    out += "trailer\r\n<< /Size " + std::to_string(bodies.size() + 1) + " " + trailer +
           " >>\r\nstartxref\r\n" + std::to_string(xref) + "\r\n%%EOF\r\n";
    return out;
}

// Appends an update to `base` that replaces or adds the objects given as
// (number, body): a section that lists object 0 and each of them in a
// subsection of its own, with /Prev.
inline std::string AppendUpdate(const std::string& base,
                                const std::vector<std::pair<int, std::string>>& objects,
                                const std::string& trailer = "/Root 1 0 R") {
    // The previous section's offset is the number after the last "startxref".
    std::size_t at = base.rfind("startxref");
    long prev = std::stol(base.substr(at + 9));
    std::string out = base;
    // The size stays at least the previous trailer's.
    std::size_t sizeAt = base.rfind("/Size ");
    int size = sizeAt == std::string::npos ? 0 : std::stoi(base.substr(sizeAt + 6));
    std::string table = "xref\r\n0 1\r\n" + XrefLine(0, 65535, 'f');
    for (const auto& [number, body] : objects) {
        table +=
            std::to_string(number) + " 1\r\n" + XrefLine(static_cast<long>(out.size()), 0, 'n');
        out += std::to_string(number) + " 0 obj\r\n" + body + "\r\nendobj\r\n";
        size = std::max(size, number + 1);
    }
    long xref = static_cast<long>(out.size());
    out += table;
    out += "trailer\r\n<< /Size " + std::to_string(size) + " " + trailer + " /Prev " +
           std::to_string(prev) + " >>\r\nstartxref\r\n" + std::to_string(xref) + "\r\n%%EOF\r\n";
    return out;
}

// Catalog 1, page tree 2 with `pages` leaf pages 3.. and their contents.
inline std::vector<std::string> SimpleDocument(int pages) {
    std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (int i = 0; i < pages; ++i) {
        int page = 3 + 2 * i;
        kids += std::to_string(page) + " 0 R ";
        bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " +
                         std::to_string(page + 1) + " 0 R >>");
        bodies.push_back("<< /Length 8 >>\r\nstream\r\n0 0 m S\r\n\r\nendstream");
    }
    bodies[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    return bodies;
}

} // namespace pdffixture
