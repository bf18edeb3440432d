/*
 * Tests CFile: the logical position under read-ahead buffering, the create and truncate flags,
 * exclusive creation (private mode, refusing an existing file or a symlink), and failures reported
 * as CFileException with a cause and a message. A last test covers how CException copies its
 * message into a small buffer.
 */
#include "platform/CFile.h"
#include "platform/CInvalidArgException.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

class CFileTest : public ::testing::Test {
protected:
    TempHome home;
    std::string Path(const char* name) { return home.Path() + "/" + name; }
};

TEST_F(CFileTest, CreateWriteReadSeekAndPositions) {
    std::string path = Path("a.bin");
    {
        CFile f(path.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeBinary);
        f.Write("hello ", 6);
        EXPECT_EQ(f.GetPosition(), 6u);
        f.Write("world", 5);
        EXPECT_EQ(f.GetLength(), 11u);
        EXPECT_EQ(f.GetFileName(), "a.bin");
        f.Close();
        EXPECT_FALSE(f.IsOpen());
    }
    CFile f(path.c_str(), CFile::modeRead | CFile::typeBinary);
    char buf[16] = {};
    EXPECT_EQ(f.Read(buf, 5), 5u);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(f.GetPosition(), 5u); // logical position despite read-ahead
    // The file is 11 bytes long, so five bytes back from the end lands at 6, the 'w' of "world".
    EXPECT_EQ(f.Seek(-5, CFile::end), 6u);
    EXPECT_EQ(f.Read(buf, 16), 5u); // short read at the end of the file
    EXPECT_EQ(f.Read(buf, 1), 0u);
}

TEST_F(CFileTest, WriteAfterBufferedReadLandsAtLogicalPosition) {
    std::string path = Path("rw.bin");
    WriteFileBytes(path, "0123456789");
    {
        CFile f(path.c_str(), CFile::modeReadWrite | CFile::typeBinary);
        char c;
        f.Read(&c, 1);
        f.Read(&c, 1);
        f.Write("AB", 2); // the read-ahead buffer must not move this to the end
        // Two bytes read and two bytes written leave the position at 4, and the next read returns
        // the original '4'.
        EXPECT_EQ(f.GetPosition(), 4u);
        f.Read(&c, 1);
        EXPECT_EQ(c, '4');
    }
    EXPECT_EQ(ReadFileBytes(path), "01AB456789");
}

TEST_F(CFileTest, CreateTruncatesAndNoTruncateKeeps) {
    std::string path = Path("t.bin");
    WriteFileBytes(path, "old content");
    { CFile f(path.c_str(), CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite); }
    EXPECT_EQ(ReadFileBytes(path), "old content");
    { CFile f(path.c_str(), CFile::modeCreate | CFile::modeWrite); }
    EXPECT_EQ(ReadFileBytes(path), "");
}

TEST_F(CFileTest, ExclusiveCreateRefusesExistingFilesAndLinksAndIsPrivate) {
    std::string path = Path("x.tmp");
    {
        CFile f(path.c_str(), CFile::modeCreateExclusive | CFile::modeWrite);
        f.Write("x", 1);
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // A file made by exclusive creation is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    CFile again;
    CFileException error;
    // Open reports failure by returning false and filling error instead of throwing, unlike the
    // constructor used below.
    EXPECT_FALSE(again.Open(path.c_str(), CFile::modeCreateExclusive | CFile::modeWrite, &error));
    EXPECT_EQ(error.m_cause, CFileException::alreadyExists);
    EXPECT_EQ(ReadFileBytes(path), "x");

    std::string link = Path("link.tmp");
    // The link points at a target that does not exist yet; exclusive creation must refuse the link
    // and create no file through it.
    ASSERT_EQ(::symlink(Path("target").c_str(), link.c_str()), 0);
    EXPECT_FALSE(again.Open(link.c_str(), CFile::modeCreateExclusive | CFile::modeWrite, &error));
    EXPECT_NE(::access(Path("target").c_str(), F_OK), 0); // nothing created through the link
}

TEST_F(CFileTest, FailuresThrowFileExceptionsWithMessages) {
    std::string missing = Path("missing/none.pdf");
    try {
        CFile f(missing.c_str(), CFile::modeRead);
        FAIL() << "opened a missing file";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_cause, CFileException::fileNotFound);
        EXPECT_NE(e.GetMessage().find("none.pdf"), std::string::npos);
    }
    CFile closed;
    EXPECT_THROW(closed.Write("x", 1), CFileException);
    EXPECT_THROW(closed.GetPosition(), CFileException);
    CFile dir;
    EXPECT_FALSE(dir.Open(home.Path().c_str(), CFile::modeRead));
}

TEST_F(CFileTest, DiskFullIsReported) {
    // Writing to /dev/full fails with no space left, which stands in for a full disk.
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    CFile f("/dev/full", CFile::modeWrite);
    try {
        f.Write("data", 4);
        FAIL() << "write to a full disk succeeded";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_cause, CFileException::diskFull);
    }
}

TEST(CException, GetErrorMessageCutsToBuffer) {
    CInvalidArgException e("index out of range");
    char small[6];
    // A 6-byte buffer takes five characters plus the NUL, so "index out of range" becomes "index".
    // A CException without a message returns false.
    EXPECT_TRUE(e.GetErrorMessage(small, sizeof small));
    EXPECT_STREQ(small, "index");
    EXPECT_FALSE(CException().GetErrorMessage(small, sizeof small));
    EXPECT_STREQ(CException("x").what(), "x");
}
