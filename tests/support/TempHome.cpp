#include "tests/support/TempHome.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <utility>

namespace fs = std::filesystem;

TempHome::TempHome() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vardeo-test-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary directory");
    m_path = pattern;
    fs::create_directories(Tmp());
    // No NSS database and no PKCS #11 module of the user or the machine: a
    // test that wants one names its own.
    const std::pair<const char*, std::string> settings[] = {{"VARDEO_HOME", m_path},
                                                            {"TMPDIR", Tmp()},
                                                            {"VARDEO_NSS_DB", ""},
                                                            {"VARDEO_PKCS11_MODULES", ""}};
    for (const auto& [name, value] : settings) {
        const char* old = std::getenv(name);
        m_saved.push_back({name, old != nullptr, old ? old : ""});
        ::setenv(name, value.c_str(), 1);
    }
}

TempHome::~TempHome() {
    for (const Saved& saved : m_saved) {
        if (saved.had)
            ::setenv(saved.name.c_str(), saved.value.c_str(), 1);
        else
            ::unsetenv(saved.name.c_str());
    }
    std::error_code ec;
    // Make read-only directories that a test left behind removable again. Only
    // real directories: a link a test planted (to /, say) must not be followed.
    for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::end(it);
         it.increment(ec))
        if (it->symlink_status(ec).type() == fs::file_type::directory)
            ::chmod(it->path().c_str(), 0700);
    fs::remove_all(m_path, ec);
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}
