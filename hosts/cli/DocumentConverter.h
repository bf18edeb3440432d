// What `vardeo print` takes beyond what the render host reads itself (PDF,
// PostScript, binary PNM): PNG, JPEG and TIFF images, ASCII PNM and plain
// text, turned into PostScript by Debian's converters before rendering.
//
//   PNG   pngtopnm -mix (transparency over white) | pnmtops
//   JPEG  jpegtopnm | pnmtops
//   TIFF  tifftopnm (every image of the file) | pnmtops
//   PNM   pnmtops (ASCII P1-P3; binary ones go to the render host as they are)
//   text  paps (UTF-8, or the character set the file is found in)
//
// Images are centred on the page at 72 pixels to the inch, upright, and made
// smaller when they do not fit; text is set in a monospaced font with margins
// of half an inch. The page is A4 or letter.
//
// The type is found from the file's contents with libmagic, never from its
// name; anything else is refused, naming the type found. Converters run from
// an argument vector (no shell) with the document on their standard input
// and their output in a private temporary file, so neither the file's name
// nor its contents can change what runs; each may write at most
// kMaxOutputBytes and use kMaxCpuSeconds.
#pragma once

#include "hosts/cli/CliTempFile.h"

#include <memory>
#include <string>
#include <vector>

class DocumentConverter {
public:
    static constexpr unsigned long long kMaxOutputBytes = 2ull * 1024 * 1024 * 1024;
    static constexpr unsigned kMaxCpuSeconds = 600;

    // Finds what `input` is and converts it when needed, on `paper` ("a4" or
    // "letter"). Throws CException with the reason, without the file's name.
    DocumentConverter(const std::string& input, const std::string& paper);
    ~DocumentConverter();
    DocumentConverter(const DocumentConverter&) = delete;
    DocumentConverter& operator=(const DocumentConverter&) = delete;

    // The file to render: the input itself, or the PostScript made from it.
    const std::string& Path() const { return m_path; }
    // What the input was found to be ("PNG image", "plain text", ...).
    const std::string& Type() const { return m_type; }

    static bool IsPaper(const std::string& paper);

private:
    void ConvertImage(int input, const char* decoder, const std::string& paper);
    void ConvertText(int input, const std::string& charset, const std::string& paper);

    std::string m_path;
    std::string m_type;
    std::vector<std::unique_ptr<CliTempFile>> m_files;
};
