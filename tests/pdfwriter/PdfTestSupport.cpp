/*
 * Runs outside tools such as qpdf and mutool, reads back the newest cross-reference table of a PDF
 * the way a strict reader would, writes a tiny image onto a page, and turns MuPDF renderings into
 * rasters. RunTool starts every tool here, and QpdfCheck and RenderPage are thin calls on top of
 * it. RenderPage writes a PNM file next to the PDF, parses it with ReadPnm and deletes it.
 * ReadXref splits lines only at CR LF through ReadLine, so a line of the document that ends in LF
 * alone is never seen as a line.
 */
#include "tests/pdfwriter/PdfTestSupport.h"

#include "tests/support/TempHome.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// The child's stdout and stderr both go into one pipe, so the output keeps the order in which the
// child wrote. exitCode stays -1 when the program cannot start or ends on a signal.
ToolResult RunTool(const std::vector<std::string>& args) {
    ToolResult result;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    ::posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp looks argv[0] up in PATH and runs it without a shell, so the arguments pass
    // through unquoted.
    int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc == 0) {
        char buffer[4096];
        ssize_t n;
        // Draining the pipe before waitpid stops a child with a lot of output from blocking on a
        // full pipe while the parent waits for it.
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
            result.output.append(buffer, static_cast<std::size_t>(n));
    } else {
        result.output = "cannot start " + args[0];
    }
    ::close(pipeFds[0]);
    if (rc == 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
        }
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return result;
}

ToolResult QpdfCheck(const std::string& path) {
    return RunTool({"qpdf", "--check", path});
}

namespace {
// Takes the text from pos up to the next CR LF and moves pos past the CR LF. It returns false,
// with pos unchanged, when no CR LF is left.
bool ReadLine(const std::string& bytes, std::size_t& pos, std::string& line) {
    std::size_t end = bytes.find("\r\n", pos);
    if (end == std::string::npos)
        return false;
    line = bytes.substr(pos, end - pos);
    pos = end + 2;
    return true;
}
} // namespace

XrefSection ReadXref(const std::string& bytes) {
    XrefSection section;
    const std::string eof = "%%EOF";
    if (bytes.size() < eof.size() || bytes.compare(bytes.size() - eof.size(), eof.size(), eof)) {
        section.faults.push_back("does not end with %%EOF");
        return section;
    }
    // The value starts just past "startxref" CR LF, which is 11 bytes; strtoull stops at the CR LF
    // that follows the digits.
    std::size_t sx = bytes.rfind("startxref\r\n");
    if (sx == std::string::npos) {
        section.faults.push_back("no startxref");
        return section;
    }
    section.offset = std::strtoull(bytes.c_str() + sx + 11, nullptr, 10);
    std::size_t pos = section.offset;
    std::string line;
    if (!ReadLine(bytes, pos, line) || line != "xref") {
        section.faults.push_back("startxref does not point at xref");
        return section;
    }
    // Each line up to "trailer" is a subsection header, "first count", followed by count entry
    // lines.
    while (ReadLine(bytes, pos, line) && line != "trailer") {
        long long first = 0, count = 0;
        if (std::sscanf(line.c_str(), "%lld %lld", &first, &count) != 2) {
            section.faults.push_back("bad subsection header: " + line);
            return section;
        }
        section.headers.push_back(line);
        for (long long i = 0; i < count; ++i) {
            std::size_t start = pos;
            // An entry line is 18 characters plus CR LF, so pos must move exactly 20 bytes; a
            // shorter or longer line stops the parse.
            if (!ReadLine(bytes, pos, line) || pos - start != 20) {
                section.faults.push_back("entry line not 20 bytes: " + line);
                return section;
            }
            long long number = first + i;
            unsigned long long offset = 0;
            unsigned gen = 0;
            char type = 0;
            if (std::sscanf(line.c_str(), "%10llu %5u %c", &offset, &gen, &type) != 3) {
                section.faults.push_back("bad entry: " + line);
                return section;
            }
            // Free entries are only recorded. Their offset field is not checked against anything.
            if (type == 'f') {
                section.freeEntries.push_back(std::to_string(number));
                continue;
            }
            section.inUse.push_back(number);
            // Only generation 0 headers are matched, so an entry for an object of a higher
            // generation is reported here as a fault. A pointing fault is recorded and the parse
            // goes on, unlike the structural faults above.
            std::string expect = std::to_string(number) + " 0 obj\r\n";
            if (bytes.compare(offset, expect.size(), expect) != 0)
                section.faults.push_back("entry for " + std::to_string(number) +
                                         " does not point at its object");
        }
    }
    // If the input ran out before a "trailer" line, line still holds the last line read, so this
    // catches both that case and a missing dictionary line.
    if (line != "trailer" || !ReadLine(bytes, pos, section.trailer))
        section.faults.push_back("no trailer");
    return section;
}

int AddTinyPageImage(CPdfCreator& writer, int width, int height) {
    char text[128];
    int n = writer.BeginObject();
    // The stream scales the unit square the image fills to width x height by way of cm, then draws
    // /Img<n>. For a width of 612, a height of 792 and n = 5, the text is 34 bytes long, and that
    // becomes /Length.
    int length = std::snprintf(text, sizeof text, "q\r\n%d 0 0 %d 0 0 cm\r\n/Img%d Do\r\nQ", width,
                               height, n);
    writer.WriteDictionary("/Length " + std::to_string(length));
    writer.WriteStream(text, static_cast<std::uint32_t>(length));
    writer.EndObject();
    writer.BeginObject(CPdfCreator::kAutomaticNumber, false);
    // The image's name carries the content stream's number, which ties the two objects together
    // without a lookup.
    writer.WriteDictionary("/Type /XObject /Subtype /Image /Name /Img" + std::to_string(n) +
                           " /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray"
                           " /Length 1");
    writer.WriteStream("\x80", 1);
    writer.EndObject();
    // Without a page record, the objects are still written but nothing records them on a page.
    if (!writer.m_pages.empty()) {
        PdfPage& page = *writer.m_pages.back();
        page.m_images.push_back(static_cast<std::uint32_t>(n));
        page.m_nWidth = width;
        page.m_nHeight = height;
    }
    return n;
}

std::string Hex(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : text) {
        // The high nibble comes first: 'A' (0x41) gives "41".
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

namespace {

// Binary PGM (P5) or PPM (P6) with maxval 255, as mutool writes them.
Raster ReadPnm(const std::string& bytes) {
    Raster raster;
    std::size_t pos = 0;
    // Skips leading whitespace and then returns the run of non-whitespace that follows. At the end
    // of the input it returns an empty string.
    auto token = [&] {
        while (pos < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[pos])))
            ++pos;
        std::size_t start = pos;
        while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos])))
            ++pos;
        return bytes.substr(start, pos - start);
    };
    std::string magic = token();
    if (magic != "P5" && magic != "P6") {
        raster.error = "not a binary PGM or PPM";
        return raster;
    }
    raster.channels = magic == "P6" ? 3 : 1;
    raster.width = std::atoi(token().c_str());
    raster.height = std::atoi(token().c_str());
    if (token() != "255" || raster.width <= 0 || raster.height <= 0) {
        raster.error = "unexpected PNM header";
        return raster;
    }
    // One whitespace byte separates maxval from the pixels, so it is skipped on its own; a second
    // token() call could eat pixel bytes that happen to be whitespace.
    ++pos;
    std::size_t size = static_cast<std::size_t>(raster.width) * raster.height * raster.channels;
    // The pixel data must fill width x height x channels bytes exactly. A 2 x 3 colour picture
    // needs 18.
    if (bytes.size() - pos != size) {
        raster.error = "PNM pixel data of the wrong size";
        return raster;
    }
    raster.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end());
    return raster;
}

} // namespace

Raster RenderPage(const std::string& pdf, int page, int width, int height, bool colour) {
    // The output name holds the page number and the colour mode, so renderings of different pages
    // or modes of one PDF get different files.
    std::string out = pdf + ".page" + std::to_string(page) + (colour ? ".ppm" : ".pgm");
    ToolResult draw = RunTool({"mutool", "draw", "-q", "-A", "0", "-c", colour ? "rgb" : "gray",
                               "-w", std::to_string(width), "-h", std::to_string(height), "-f",
                               "-o", out, pdf, std::to_string(page)});
    if (draw.exitCode != 0) {
        Raster failed;
        failed.error = "mutool draw: " + draw.output;
        return failed;
    }
    Raster raster = ReadPnm(ReadFileBytes(out));
    std::remove(out.c_str());
    return raster;
}
