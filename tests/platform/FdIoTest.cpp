// The descriptor helpers every store builds on: a replaced file is the old or
// the new one and leaves nothing behind, and small files are read only when
// they are what they claim to be.
#include "platform/FdIo.h"
#include "platform/UniqueFd.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

std::size_t EntriesIn(const std::string& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

TEST(FdIo, ReplaceFileAtomicallyWritesTheModeAndLeavesNoTemporaryFile) {
    TempHome home;
    const std::string path = home.Tmp() + "/values";
    WriteFileBytes(path, "old");
    ASSERT_TRUE(vardeo::ReplaceFileAtomically(path, "new contents", 12, 0644));
    EXPECT_EQ(ReadFileBytes(path), "new contents");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(EntriesIn(home.Tmp()), 1u);
}

TEST(FdIo, AReplaceThatCannotRenameKeepsTheOldFileAndRemovesItsWork) {
    TempHome home;
    // A directory in the way: the rename fails after the data was written.
    const std::string path = home.Tmp() + "/record";
    fs::create_directory(path);
    WriteFileBytes(path + "/inside", "kept");
    errno = 0;
    EXPECT_FALSE(vardeo::ReplaceFileAtomically(path, "x", 1, 0600));
    EXPECT_NE(errno, 0);
    EXPECT_EQ(ReadFileBytes(path + "/inside"), "kept");
    EXPECT_EQ(EntriesIn(home.Tmp()), 1u);
}

TEST(FdIo, ReadSmallFileTakesOnlyARegularFileWithinItsLimit) {
    TempHome home;
    const std::string file = home.Tmp() + "/file";
    WriteFileBytes(file, "12345");
    fs::create_symlink(file, home.Tmp() + "/link");
    std::string bytes;
    EXPECT_TRUE(vardeo::ReadSmallFile(file, 5, bytes));
    EXPECT_EQ(bytes, "12345");
    EXPECT_FALSE(vardeo::ReadSmallFile(file, 4, bytes));
    EXPECT_FALSE(vardeo::ReadSmallFile(home.Tmp() + "/link", 5, bytes));
    EXPECT_FALSE(vardeo::ReadSmallFile(home.Tmp(), 1 << 20, bytes));
    EXPECT_FALSE(vardeo::ReadSmallFile(home.Tmp() + "/missing", 5, bytes));
}

TEST(FdIo, CopyFromStartCopiesTheWholeFileWhereverItsPositionIs) {
    TempHome home;
    std::string text(200 * 1024, 'v'); // more than one copy block
    text.back() = 'e';
    WriteFileBytes(home.Tmp() + "/in", text);
    UniqueFd in(::open((home.Tmp() + "/in").c_str(), O_RDONLY));
    ASSERT_EQ(::lseek(in.Get(), 1000, SEEK_SET), 1000);
    UniqueFd out(::open((home.Tmp() + "/out").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    ASSERT_TRUE(vardeo::CopyFromStart(in.Get(), out.Get()));
    ASSERT_TRUE(out.Close());
    EXPECT_EQ(ReadFileBytes(home.Tmp() + "/out"), text);
}

} // namespace
