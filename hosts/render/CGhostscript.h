// Runs Ghostscript to rasterise a PDF or PostScript document page by page into
// a pipe: binary PBM (bilevel) or PPM (colour) images, one per page, at the
// given resolution. No page image is written to disk.
//
// Ghostscript runs with -dSAFER from an argument vector (no shell). The input
// is always passed as a path that cannot be read as an option or a device
// name: a relative path gets a leading "./". PostScript output of the document
// itself goes to Ghostscript's standard error, so the pipe carries only images.
//
// Limits: Ghostscript runs in a process group of its own that is killed
// whenever the job ends early (a failure, a timeout, a termination signal
// noted by CStopSignals, this object going), and it is killed by the kernel
// when the thread that started it ends, so that it never outlives vardeo.
// Its address space is limited to kAddressSpaceBytes, and the whole run,
// reading included, to the time given to Start.
#pragma once

#include "driver/CPageImage.h"
#include "platform/WinTypes.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

class CGhostscript {
public:
    // The program run; VARDEO_GS overrides it (for tests and odd setups).
    static constexpr const char* kDefaultProgram = "gs";
    static constexpr LONG kMinDpi = 10;
    static constexpr LONG kMaxDpi = 2400;
    // Room for Ghostscript's own working memory and for one whole page of the
    // largest size the plug-in takes (larger pages it renders in bands, and
    // the plug-in would refuse them anyway).
    static constexpr std::uint64_t kAddressSpaceBytes =
        (std::uint64_t(512) << 20) + CPageImage::kMaxPageBytes;

    CGhostscript() = default;
    // Kills a Ghostscript still running and waits for it.
    ~CGhostscript();
    CGhostscript(const CGhostscript&) = delete;
    CGhostscript& operator=(const CGhostscript&) = delete;

    // The argument vector for `input`: what Start runs.
    static std::vector<std::string> Arguments(const std::string& program, const std::string& input,
                                              bool colour, LONG dpi);

    // Starts Ghostscript, which has `timeoutSeconds` from now to finish;
    // throws CException when it cannot be started.
    void Start(const std::string& input, bool colour, LONG dpi, unsigned timeoutSeconds);
    // Reads up to `n` bytes of page images; 0 at their end. Waits no longer
    // than the time left; throws CException when that runs out, when reading
    // fails or when a termination signal arrived (the process group is
    // killed then).
    std::size_t Read(BYTE* data, std::size_t n);
    // Closes the pipe, waits for Ghostscript (no longer than the time left)
    // and throws CException when it did not end with status 0.
    void Finish();
    // The process group Ghostscript runs in; -1 when none runs.
    pid_t ProcessGroup() const { return m_pid; }

private:
    [[noreturn]] void TimedOut();
    void Stop() noexcept;

    pid_t m_pid = -1;
    int m_fd = -1;
    unsigned m_timeoutSeconds = 0;
    std::chrono::steady_clock::time_point m_deadline;
};
