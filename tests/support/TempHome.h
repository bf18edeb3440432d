// A fresh private directory for one test: VARDEO_HOME and TMPDIR point into
// it while the object lives, and so do HOME and the XDG base directories (its
// home/), and it is removed afterwards. VARDEO_NSS_DB and
// VARDEO_PKCS11_MODULES are empty meanwhile, so no NSS database or PKCS #11
// module of the user or the machine is read. Tests that use it
// never touch the user's real setup and can run side by side.
#pragma once

#include "tests/support/ScopedEnv.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& Path() const { return m_path; }
    std::string Tmp() const { return m_path + "/tmp"; }

private:
    std::string m_path;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
};

// Helpers for reading and writing whole files in tests.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// The PDF files directly in `dir`, by the number their names start with.
std::vector<std::string> PdfFilesByNumber(const std::string& dir);
// Waits until `dir` holds `count` PDF files, at most `limit`; what it holds then.
std::vector<std::string> WaitForPdfFiles(const std::string& dir, std::size_t count,
                                         std::chrono::seconds limit);
