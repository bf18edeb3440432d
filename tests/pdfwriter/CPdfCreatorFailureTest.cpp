// What the writer does when it cannot go on: which exception, and what the
// file holds at that moment.
#include "pdfwriter/CPdfCreator.h"
#include "platform/CFileException.h"
#include "platform/CInvalidArgException.h"
#include "tests/pdfwriter/PdfTestSupport.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

class FailureTest : public ::testing::Test {
protected:
    TempHome home;
    std::string Path(const char* name) { return home.Path() + "/" + name; }
};

TEST_F(FailureTest, EndDocumentWithoutAFileWritesNothing) {
    CPdfCreator fresh;
    EXPECT_NO_THROW(fresh.EndDocument());

    // After the plug-in's own close and Reset, the owned file object is gone.
    std::string path = Path("closed.pdf");
    CPdfCreator used;
    used.BeginDocument(path);
    used.EndDocument();
    used.m_pFile->Close();
    used.Reset();
    EXPECT_EQ(used.m_pFile, nullptr);
    std::string before = ReadFileBytes(path);
    EXPECT_NO_THROW(used.EndDocument());
    EXPECT_EQ(ReadFileBytes(path), before);
}

TEST_F(FailureTest, TableWithoutObjectsStopsAfterTheKeyword) {
    std::string path = Path("empty-update.pdf");
    WriteFileBytes(path, "before");
    CFile file(path.c_str(), CFile::modeReadWrite);
    file.SeekToEnd();
    CPdfCreator writer;
    writer.BeginUpdate(&file, 3);
    EXPECT_THROW(writer.EndDocument(), CInvalidArgException);
    EXPECT_EQ(ReadFileBytes(path), "beforexref\r\n");
}

TEST_F(FailureTest, FileThatCannotBeCreatedThrowsTheOpenFailure) {
    std::string path = Path("missing-dir/doc.pdf");
    CPdfCreator writer;
    try {
        writer.BeginDocument(path);
        FAIL() << "opened " << path;
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_cause, CFileException::fileNotFound);
        EXPECT_EQ(e.m_strFileName, path);
    }
    // The unopened file object is the writer's; writing to it fails cleanly.
    ASSERT_NE(writer.m_pFile, nullptr);
    EXPECT_FALSE(writer.m_pFile->IsOpen());
    EXPECT_TRUE(writer.m_strFileName.empty());
    EXPECT_THROW(writer.EndDocument(), CFileException);
    writer.Reset();
    EXPECT_EQ(writer.m_pFile, nullptr);
}

TEST_F(FailureTest, WriteFailurePropagatesAndKeepsWhatWasWritten) {
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    CPdfCreator full;
    try {
        full.BeginDocument("/dev/full");
        FAIL() << "the header was written to /dev/full";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_cause, CFileException::diskFull);
    }

    // Every fragment goes to the file as it is written: what came before the
    // failure is on disk.
    std::string path = Path("partial.pdf");
    CPdfCreator writer;
    writer.BeginDocument(path);
    writer.BeginPage();
    AddTinyPageImage(writer, 10, 10);
    std::string written = ReadFileBytes(path);
    EXPECT_EQ(written.substr(written.size() - 8), "endobj\r\n");
    writer.m_pFile->Close();
    EXPECT_THROW(writer.EndDocument(), CFileException);
    EXPECT_EQ(ReadFileBytes(path), written);
}

TEST_F(FailureTest, PageWithoutImageStopsAtItsResources) {
    std::string path = Path("blank-page.pdf");
    CPdfCreator writer;
    writer.BeginDocument(path);
    writer.BeginPage();
    EXPECT_THROW(writer.EndDocument(), CInvalidArgException);
    writer.Reset();
    std::string bytes = ReadFileBytes(path);
    EXPECT_NE(bytes.find("1 0 obj\r\n<</Type /Catalog /Pages 2 0 R >>"), std::string::npos);
    EXPECT_NE(bytes.find("2 0 obj\r\n<</Type /Pages /Kids [4 0 R ] /Count 1 >>"),
              std::string::npos);
    EXPECT_EQ(bytes.substr(bytes.size() - 9), "3 0 obj\r\n");
    EXPECT_EQ(bytes.find("trailer"), std::string::npos);
}

TEST_F(FailureTest, ObjectNumbersOutOfRangeAreRefusedBeforeWriting) {
    std::string path = Path("numbers.pdf");
    CPdfCreator writer;
    writer.BeginDocument(path);
    for (int n : {0, -2, INT32_MIN})
        EXPECT_THROW(writer.BeginObject(n), CInvalidArgException) << n;
    EXPECT_EQ(ReadFileBytes(path).size(), 17u);

    CFile file(path.c_str(), CFile::modeReadWrite);
    CPdfCreator update;
    EXPECT_THROW(update.BeginUpdate(&file, -1), CInvalidArgException);
    update.BeginUpdate(&file, INT32_MAX - 1);
    EXPECT_EQ(update.BeginObject(), INT32_MAX);
    EXPECT_THROW(update.BeginObject(), CInvalidArgException);
}

// Offsets are listed as signed 32-bit numbers: a table that cannot show the
// right offset is refused instead of pointing readers at the wrong bytes.
TEST_F(FailureTest, OffsetsBeyondTheTableRangeAreRefused) {
    std::string path = Path("large.pdf");
    WriteFileBytes(path, "");
    CFile file(path.c_str(), CFile::modeReadWrite);
    file.Seek(std::int64_t{3} << 30, CFile::begin); // nothing is written: no disk space used
    CPdfCreator writer;
    writer.BeginUpdate(&file, 0);
    try {
        writer.BeginObject();
        FAIL() << "an object was begun at 3 GiB";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_cause, CFileException::diskFull) << e.GetMessage();
    }
    EXPECT_EQ(file.GetLength(), 0u);
    EXPECT_THROW(writer.EndDocument(), CFileException);
    EXPECT_EQ(file.GetLength(), 0u);
}

} // namespace
