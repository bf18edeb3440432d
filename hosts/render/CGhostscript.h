// Runs Ghostscript to rasterise a PDF or PostScript document page by page into
// a pipe: binary PBM (bilevel) or PPM (colour) images, one per page, at the
// given resolution. No page image is written to disk.
//
// Ghostscript runs with -dSAFER from an argument vector (no shell). The input
// is always passed as a path that cannot be read as an option or a device
// name: a relative path gets a leading "./". PostScript output of the document
// itself goes to Ghostscript's standard error, so the pipe carries only images.
#pragma once

#include "platform/WinTypes.h"

#include <string>
#include <sys/types.h>
#include <vector>

class CGhostscript {
public:
    // The program run; VARDEO_GS overrides it (for tests and odd setups).
    static constexpr const char* kDefaultProgram = "gs";
    static constexpr LONG kMinDpi = 10;
    static constexpr LONG kMaxDpi = 2400;

    CGhostscript() = default;
    // Stops a Ghostscript still running and waits for it.
    ~CGhostscript();
    CGhostscript(const CGhostscript&) = delete;
    CGhostscript& operator=(const CGhostscript&) = delete;

    // The argument vector for `input`: what Start runs.
    static std::vector<std::string> Arguments(const std::string& program, const std::string& input,
                                              bool colour, LONG dpi);

    // Starts Ghostscript; throws CException when it cannot be started.
    void Start(const std::string& input, bool colour, LONG dpi);
    // The read end of the image pipe.
    int OutputFd() const { return m_fd; }
    // Closes the pipe, waits for Ghostscript and throws CException when it did
    // not end with status 0.
    void Finish();

private:
    void Stop() noexcept;

    pid_t m_pid = -1;
    int m_fd = -1;
};
