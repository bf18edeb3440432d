// rastertovardeo: the CUPS filter of the queue "Vardeo". It reads the job's
// CUPS raster (from the file named by the sixth argument, or standard input),
// prints every page through the printer plug-in as the render host does and
// writes the PDF the plug-in spools to standard output, for the vardeo
// backend. Status goes to CUPS as "PAGE:", "INFO:" and "ERROR:" lines on
// standard error; any failure ends the filter with status 1, and a PDF cut
// short is never finished (the backend refuses it).
//
//     rastertovardeo job-id user title copies options [file]
#include "hosts/cups/CRasterSource.h"
#include "hosts/render/CStopSignals.h"
#include "hosts/render/RenderDocument.h"
#include "platform/CException.h"
#include "platform/FdIo.h"
#include "platform/UniqueFd.h"
#include "platform/WideString.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kFailed = 1;

int Fail(const std::string& why) {
    std::fprintf(stderr, "ERROR: %s\n", why.c_str());
    return kFailed;
}

// The job id CUPS gives (argument 1); 0 when it is not a number.
DWORD JobId(const char* text) {
    char* end = nullptr;
    errno = 0;
    unsigned long id = std::strtoul(text, &end, 10);
    if (errno || end == text || *end || id > 0xFFFFFFFFul)
        return 0;
    return static_cast<DWORD>(id);
}

// Prints the raster of `input` and writes the PDF to standard output; the
// exit status.
int Filter(DWORD jobId, const char* title, int input) {
    bool outputFailed = false;
    int outputErrno = 0;
    try {
        CRasterSource raster(input);
        if (!raster.Open())
            return Fail("the job has no page");
        RenderOptions options;
        options.colour = raster.Colour();
        options.dpi = raster.Dpi();
        options.onPage = [](std::size_t pages) { std::fprintf(stderr, "PAGE: %zu 1\n", pages); };
        CRenderHost host(options, [&](const BYTE* data, DWORD size) -> DWORD {
            if (!vardeo::WriteAll(STDOUT_FILENO, data, size)) {
                outputFailed = true;
                outputErrno = errno;
                return 0;
            }
            return size;
        });
        host.Load();
        host.StartDoc(jobId, Utf8ToWide(title));
        CPnmReader pages([&raster](BYTE* data, std::size_t n) { return raster.Read(data, n); });
        std::size_t count = PrintPnmPages(pages, host);
        host.EndDoc();
        host.Unload();
        std::fprintf(stderr, "INFO: %zu page%s written as PDF (%s, %ld dpi)\n", count,
                     count == 1 ? "" : "s", options.colour ? "colour" : "black and white",
                     static_cast<long>(options.dpi));
        return 0;
    } catch (const std::exception& e) {
        if (outputFailed)
            return Fail(std::string("cannot write the PDF: ") + std::strerror(outputErrno));
        auto* own = dynamic_cast<const CException*>(&e);
        return Fail(own ? own->GetMessage() : e.what());
    }
}

} // namespace

int main(int argc, char** argv) {
    std::setbuf(stderr, nullptr);
    // A backend that went away must end the filter with an error, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
        return kFailed;
    }
    const DWORD jobId = JobId(argv[1]);
    if (jobId == 0)
        return Fail(std::string("job id \"") + argv[1] + "\" is not a positive number");

    UniqueFd file;
    int input = STDIN_FILENO;
    if (argc == 7) {
        file.Reset(::open(argv[6], O_RDONLY | O_CLOEXEC));
        if (!file.Valid())
            return Fail(std::string("cannot open ") + argv[6] + ": " + std::strerror(errno));
        input = file.Get();
    }

    int status;
    {
        // A cancelled job (SIGTERM) unwinds: the plug-in removes its
        // temporary file, and nothing finished reaches the backend.
        CStopSignals stop;
        status = Filter(jobId, argv[3], input);
    }
    CStopSignals::ReraiseCaught();
    return status;
}
