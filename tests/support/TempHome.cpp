#include "tests/support/TempHome.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

TempHome::TempHome() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vardeo-test-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary directory");
    m_path = pattern;
    fs::create_directories(Tmp());
    const std::string home = m_path + "/home";
    fs::create_directories(home);
    // No NSS database and no PKCS #11 module of the user or the machine: a
    // test that wants one names its own. The libraries under test (Qt's file
    // dialog, fontconfig) keep their own state in the home directory and the
    // XDG ones, which are the test's too.
    const std::pair<const char*, std::string> settings[] = {
        {"VARDEO_HOME", m_path},
        {"TMPDIR", Tmp()},
        {"VARDEO_NSS_DB", ""},
        {"VARDEO_PKCS11_MODULES", ""},
        {"HOME", home},
        {"XDG_CONFIG_HOME", home + "/.config"},
        {"XDG_CACHE_HOME", home + "/.cache"},
        {"XDG_DATA_HOME", home + "/.local/share"},
        {"XDG_STATE_HOME", home + "/.local/state"}};
    for (const auto& [name, value] : settings)
        m_env.push_back(std::make_unique<ScopedEnv>(name, value));
}

TempHome::~TempHome() {
    m_env.clear();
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

std::vector<std::string> PdfFilesByNumber(const std::string& dir) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.is_regular_file() && entry.path().extension() == ".pdf")
            files.push_back(entry.path().string());
    auto number = [](const std::string& path) {
        return std::atol(fs::path(path).filename().c_str());
    };
    std::sort(files.begin(), files.end(),
              [&](const std::string& a, const std::string& b) { return number(a) < number(b); });
    return files;
}

std::vector<std::string> WaitForPdfFiles(const std::string& dir, std::size_t count,
                                         std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::string> files = PdfFilesByNumber(dir);
    while (files.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        files = PdfFilesByNumber(dir);
    }
    return files;
}
