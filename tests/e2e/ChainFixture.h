// The whole chain as a user runs it: the real `vardeo` and `vardmonitor`
// programs, each test in a private VARDEO_HOME (its own job directory and
// monitor socket) and TMPDIR.
#pragma once

#include "tests/support/TempHome.h"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

struct ProcessResult {
    int exitCode = -1;
    std::string output; // standard output and error together
};

// Runs a program with arguments (no shell) and waits for it.
ProcessResult RunProgram(const std::vector<std::string>& argv);

class ChainFixture {
public:
    ChainFixture();
    ~ChainFixture();

    // `vardeo ARGS...`
    ProcessResult Vardeo(const std::vector<std::string>& args);
    // Starts `vardmonitor -noicon` and waits until it serves this home.
    bool StartMonitor();
    void StopMonitor();
    // A printer, a signing certificate and the settings for saving to SavedDir().
    void SetUpSigning(const std::string& certificate = "E2E Signer");
    // Waits until SavedDir() holds `count` PDF files; their paths, sorted by number.
    std::vector<std::string> WaitForSaved(std::size_t count,
                                          std::chrono::seconds limit = std::chrono::seconds(60));
    // PDF files directly in `dir`.
    static std::vector<std::string> PdfFiles(const std::string& dir);

    std::string SavedDir() const { return m_home.Path() + "/saved"; }
    std::string JobDir() const;
    std::string KeptDir() const;
    std::string SamplePath() const;
    const TempHome& Home() const { return m_home; }

private:
    TempHome m_home;
    pid_t m_monitor = -1;
};

// pdfsig's verdict on a file.
std::string PdfSig(const std::string& path);
// Number of pages as qpdf counts them, or -1.
int PageCount(const std::string& path);
