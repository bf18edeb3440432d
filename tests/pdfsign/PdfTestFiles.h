// Writes test bytes into a file of the test's private TempHome.
#pragma once

#include "tests/support/TempHome.h"

#include <string>

inline std::string WriteTestPdf(const TempHome& home, const std::string& bytes,
                                const std::string& name = "test.pdf") {
    std::string path = home.Tmp() + "/" + name;
    WriteFileBytes(path, bytes);
    return path;
}
