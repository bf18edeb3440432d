/*
 * Tests how the port monitor numbers and creates job files in a directory. LeadingNumber reads a
 * name's leading number as atoi would, clamping at LLONG_MAX. NextJobNumber gives one more than
 * the largest number among regular .pdf files. CreateJobFile makes an owner-only file, moves on to
 * the next number when a name is taken, and reports a system error code when no file can be made.
 */
#include "portmon/JobFile.h"

#include "tests/support/TempHome.h"

#include "platform/CFile.h"

#include <climits>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(JobFile, LeadingNumberReadsAsAtoiDoes) {
    struct Case {
        const char* name;
        long long number;
    } cases[] = {
        {"00000007.pdf", 7}, {"12.pdf", 12},  {"notes.pdf", 0},
        {"3a7.pdf", 3},      {" 42.pdf", 42}, {"+5.pdf", 5},
        {"-9.pdf", -9},      {".pdf", 0},     {"99999999999999999999999.pdf", LLONG_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LeadingNumber(c.name), c.number) << c.name;
}

TEST(JobFile, NextNumberSkipsDirectoriesAndOtherNames) {
    TempHome home;
    std::string dir = home.Tmp() + "/";
    EXPECT_EQ(NextJobNumber(dir), 1u);
    WriteFileBytes(dir + "00000007.pdf", "a");
    WriteFileBytes(dir + "12.pdf", "b");
    WriteFileBytes(dir + "notes.pdf", "c");
    WriteFileBytes(dir + "500.txt", "d");
    fs::create_directory(dir + "99.pdf");
    // Only 7 and 12 count, so the next number is 13: notes.pdf has no number, 500.txt has another
    // extension and 99.pdf is a directory.
    EXPECT_EQ(NextJobNumber(dir), 13u);
    // A directory that does not exist counts as empty, so numbering starts at 1.
    EXPECT_EQ(NextJobNumber(dir + "missing/"), 1u);
}

TEST(JobFile, TakenNameMovesToTheNextNumber) {
    TempHome home;
    std::string dir = home.Tmp() + "/";
    // A directory is not counted by the scan, so the first name tried is taken.
    fs::create_directory(dir + "00000001.pdf");
    char path[256];
    DWORD error = 0;
    auto file = CreateJobFile(dir, path, sizeof path, error);
    ASSERT_TRUE(file);
    EXPECT_EQ(std::string(path), dir + "00000002.pdf");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(JobFile, RefusesWhatCannotBeMade) {
    TempHome home;
    char path[256];
    DWORD error = 0;
    EXPECT_FALSE(CreateJobFile(home.Tmp() + "/missing/", path, sizeof path, error));
    EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(CreateJobFile("", path, sizeof path, error));
    EXPECT_EQ(error, ERROR_BAD_PATHNAME);
    // A directory of 244 characters leaves no room for the name in 255.
    std::string longDir = "/" + std::string(243, 'd') + "/";
    EXPECT_FALSE(CreateJobFile(longDir, path, sizeof path, error));
    EXPECT_EQ(error, ERROR_BAD_PATHNAME);
}
