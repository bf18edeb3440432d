// Helpers for the writer's tests: run an independent judge on a file, read
// back a cross-reference section the way a reader would, put a minimal page
// image on a page and draw pages with MuPDF. The page images come from
// tests/driver/TestPages.
#pragma once

#include "pdfwriter/CPdfCreator.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <string>
#include <vector>

struct ToolResult {
    int exitCode = -1;
    std::string output; // stdout and stderr together
};

// Runs a program (looked up in PATH) with `args`, without a shell.
ToolResult RunTool(const std::vector<std::string>& args);

// `qpdf --check` on `path`; exit code 0 means no error and no warning.
ToolResult QpdfCheck(const std::string& path);

struct XrefSection {
    std::uint64_t offset = 0;             // where "xref" begins (the startxref value)
    std::vector<std::string> headers;     // "first count" of each subsection, in order
    std::vector<std::string> freeEntries; // object numbers listed as free
    std::vector<std::int64_t> inUse;      // object numbers listed in use, in order
    std::string trailer;                  // the trailer dictionary line, "<<" to ">>"
    std::vector<std::string> faults;      // what a strict reader would object to
};

// Reads the newest section of `bytes`: the startxref value at the end, the
// table at that offset with 20-byte entry lines, every in-use entry pointing
// at "N 0 obj" CR LF, and the trailer line after it.
XrefSection ReadXref(const std::string& bytes);

// Writes what a page's image step writes for a 1 x 1 grey image drawn at
// `width` x `height` points: a content stream on the open page and an image
// object off it, and records the image and size in the last page record.
// Returns the content stream's number.
int AddTinyPageImage(CPdfCreator& writer, int width, int height);

// A rendered page: `channels` bytes per pixel (1 grey, 3 red-green-blue),
// top row first.
struct Raster {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<std::uint8_t> pixels;
    std::string error; // why there is no picture
    std::uint8_t At(int x, int y, int channel = 0) const {
        return pixels[(static_cast<std::size_t>(y) * width + x) * channels + channel];
    }
};

// Page `page` (from 1) of `pdf` drawn by MuPDF at exactly `width` x
// `height` pixels, in grey or colour, without anti-aliasing.
Raster RenderPage(const std::string& pdf, int page, int width, int height, bool colour);

// The text's characters as upper-case hexadecimal pairs.
std::string Hex(const std::string& text);
