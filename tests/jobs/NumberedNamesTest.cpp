// The next-number rule that job files and saved documents share.
#include "jobs/NumberedNames.h"

#include "platform/UniqueFd.h"
#include "tests/support/TempHome.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Leading space and a plus sign are accepted, while a minus sign or a non-digit start gives 0.
// Reading stops at the first non-digit, so 3a7.pdf gives 3, and any value past kMaxNumber comes
// back as kMaxNumber.
TEST(NumberedNames, LeadingNumberReadsAsAtoiDoes) {
    const std::vector<std::pair<const char*, ULONG>> cases = {
        {"12.pdf", 12},
        {"00000009.pdf", 9},
        {" 7.pdf", 7},
        {"-4.pdf", 0},
        {"x1.pdf", 0},
        {"3a7.pdf", 3},
        {".pdf", 0},
        {"+3.pdf", 3},
        {"4294967295.pdf", numbered::kMaxNumber},
        {"99999999999999999999.pdf", numbered::kMaxNumber},
    };
    for (const auto& [name, value] : cases)
        EXPECT_EQ(numbered::LeadingNumber(name), value) << name;
}

// What a directory holds, and the next number for saved documents and for
// job files. Job files count only the user's own regular files.
TEST(NumberedNames, NextNumberForSavedDocumentsAndJobFiles) {
    // saved is the next number expected when counting everything but directories; job is the one
    // expected when counting only the user's own regular files.
    struct Case {
        const char* what;
        std::function<void(const std::string& dir)> arrange;
        ULONG saved;
        ULONG job;
    };
    auto file = [](const std::string& path) { WriteFileBytes(path, "x"); };
    // The link cases show that the saved mode follows a link and skips it only when its target is
    // a directory, while the job mode never counts links. The last two cases expect 0 when the
    // largest counted number is kMaxNumber, whether it was written so or clamped from 99999999999.
    const std::vector<Case> cases = {
        {"empty", [](const std::string&) {}, 1, 1},
        {"largest plus one; other names count 0, directories not at all",
         [&](const std::string& d) {
             // Here the largest counted number is 12, so both modes give 13. notes.pdf counts as
             // 0, 500.txt is not counted because of its extension, and the directory 99.pdf is
             // skipped.
             file(d + "/00000007.pdf");
             file(d + "/12.pdf");
             file(d + "/notes.pdf");
             file(d + "/500.txt");
             fs::create_directory(d + "/99.pdf");
         },
         13, 13},
        {"extension in another letter case",
         [&](const std::string& d) {
             // The extension is matched without regard to letter case, so 50.PDF is counted and
             // gives 51.
             file(d + "/50.PDF");
             file(d + "/7.Pdf");
         },
         51, 51},
        {"link to a file",
         [&](const std::string& d) { fs::create_symlink("/etc/hostname", d + "/80.pdf"); }, 81, 1},
        {"link to a directory",
         [&](const std::string& d) { fs::create_symlink("/", d + "/70.pdf"); }, 1, 1},
        {"dangling link",
         [&](const std::string& d) { fs::create_symlink(d + "/none", d + "/60.pdf"); }, 61, 1},
        {"FIFO under the largest number",
         [&](const std::string& d) { ::mkfifo((d + "/4294967295.pdf").c_str(), 0600); }, 0, 1},
        {"number beyond 32 bits", [&](const std::string& d) { file(d + "/99999999999.pdf"); }, 0,
         0},
    };
    TempHome home;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = home.Path() + "/case" + std::to_string(++n);
        fs::create_directory(dir);
        c.arrange(dir);
        UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        EXPECT_EQ(numbered::NextNumber(fd.Get(), numbered::Counted::AllButDirectories), c.saved);
        EXPECT_EQ(numbered::NextNumber(fd.Get(), numbered::Counted::OwnRegularFiles), c.job);
    }
    // Only root can chown a file to another uid. The other user's file counts for saved documents
    // but not for job files.
    if (::geteuid() == 0) {
        SCOPED_TRACE("regular file of another user");
        const std::string dir = home.Path() + "/theirs";
        fs::create_directory(dir);
        file(dir + "/40.pdf");
        ASSERT_EQ(::chown((dir + "/40.pdf").c_str(), 65534, 65534), 0);
        UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        EXPECT_EQ(numbered::NextNumber(fd.Get(), numbered::Counted::AllButDirectories), 41u);
        EXPECT_EQ(numbered::NextNumber(fd.Get(), numbered::Counted::OwnRegularFiles), 1u);
    }
}

} // namespace
