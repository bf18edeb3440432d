/*
 * Drives one print job from a file. The first bytes decide whether binary PNM images are read
 * straight from the file or the file is piped through Ghostscript. In both cases a CPnmReader
 * feeds PrintPnmPages, which hands each image to the host as one page, filled band by band inside
 * the host's PrintPage callback. Stop signals are checked before every read and every band, so a
 * caught signal unwinds the job through CException. The host is loaded and the document started
 * before any page.
 */
#include "hosts/render/RenderDocument.h"

#include "hosts/render/CGhostscript.h"
#include "hosts/render/CRowConverter.h"
#include "hosts/render/CStopSignals.h"
#include "platform/CException.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// Reads from a descriptor, retrying interrupted reads unless a termination
// signal arrived.
CPnmReader::Source FdSource(int fd) {
    // Checking before each read means a read interrupted by a stop signal (EINTR) ends by throwing
    // instead of retrying; a return of 0 is passed on as the end of the data.
    return [fd](BYTE* data, std::size_t n) -> std::size_t {
        for (;;) {
            CStopSignals::Check();
            ssize_t got = ::read(fd, data, n);
            if (got >= 0)
                return static_cast<std::size_t>(got);
            if (errno != EINTR)
                throw CException(std::string("cannot read the page images: ") +
                                 std::strerror(errno));
        }
    };
}

std::string DocumentName(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::u16string Widen(const std::string& text) {
    // Document names are shown, not parsed: ASCII passes, anything else
    // becomes '?'.
    std::u16string wide;
    for (unsigned char c : text)
        wide.push_back(c < 0x80 ? c : u'?');
    return wide;
}

} // namespace

// Only these signatures are tested, in this order: a file starting "P6" is Pnm, while "P3" (plain
// PNM) and an empty file are Unknown.
InputKind DetectInputKind(const BYTE* head, std::size_t size) {
    if (size >= 5 && std::memcmp(head, "%PDF-", 5) == 0)
        return InputKind::Pdf;
    if (size >= 2 && std::memcmp(head, "%!", 2) == 0)
        return InputKind::PostScript;
    if (size >= 2 && head[0] == 'P' && (head[1] == '4' || head[1] == '5' || head[1] == '6'))
        return InputKind::Pnm;
    return InputKind::Unknown;
}

std::size_t PrintPnmPages(CPnmReader& reader, CRenderHost& host) {
    std::size_t pages = 0;
    PnmHeader header;
    std::vector<BYTE> row;
    while (reader.ReadHeader(header)) {
        CRowConverter converter(header, host.Options().colour);
        // The row buffer is needed only when rows are converted from a separate source; in place,
        // reading goes straight into the band.
        row.resize(converter.InPlace() ? 0 : header.RowBytes());
        host.PrintPage(header.width, header.height, [&](BYTE* band, LONG rows, DWORD rowSize) {
            CStopSignals::Check();
            bool white = true;
            if (converter.InPlace()) {
                // Read straight into the band and turned into device rows there.
                reader.ReadRows(band, rows, rowSize);
                for (LONG r = 0; r < rows; ++r, band += rowSize)
                    white = converter.Convert(band, band) && white;
                return white;
            }
            for (LONG r = 0; r < rows; ++r, band += rowSize) {
                reader.ReadRow(row.data());
                white = converter.Convert(row.data(), band) && white;
            }
            return white;
        });
        ++pages;
        if (host.Options().onPage)
            host.Options().onPage(pages);
    }
    return pages;
}

std::size_t RenderDocument(const std::string& input, const RenderOptions& options,
                           CRenderHost::SpoolSink sink) {
    UniqueFd file(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0)
        throw CException(input + ": " + std::strerror(errno));
    BYTE head[8];
    ssize_t got = ::read(file.Get(), head, sizeof head);
    if (got < 0 || ::lseek(file.Get(), 0, SEEK_SET) < 0)
        throw CException(input + ": " + std::strerror(errno));
    InputKind kind = DetectInputKind(head, static_cast<std::size_t>(got));
    if (kind == InputKind::Unknown)
        throw CException(input + ": neither PDF, PostScript nor a binary PNM image");

    CRenderHost host(options, std::move(sink));
    host.Load();
    host.StartDoc(kRenderJobId, Widen(DocumentName(input)));
    std::size_t pages = 0;
    if (kind == InputKind::Pnm) {
        CPnmReader reader(FdSource(file.Get()));
        pages = PrintPnmPages(reader, host);
    } else {
        CGhostscript gs;
        gs.Start(input, options.colour, options.dpi, options.timeoutSeconds);
        CPnmReader reader([&gs](BYTE* data, std::size_t n) { return gs.Read(data, n); });
        pages = PrintPnmPages(reader, host);
        gs.Finish();
    }
    if (pages == 0)
        throw CException(input + ": the document has no page");
    host.EndDoc();
    host.Unload();
    return pages;
}
