// The life of job files in a user's job directory: written unfinished,
// visible only once finished, cleared away when their writer is gone, and
// brought back to their printed length when signing was cut off.
#include "jobs/CJobDirectory.h"

#include "jobs/CJobPlaces.h"
#include "platform/CFile.h"
#include "tests/support/TempHome.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class JobDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        m_jobs = CJobDirectory::Open(CJobPlaces::ForCurrentUser().JobDir(), true, why);
        ASSERT_TRUE(m_jobs) << why;
    }

    // A finished job file holding `bytes`; its name.
    std::string Finished(const std::string& bytes) {
        std::string path;
        std::unique_ptr<CFile> file = m_jobs->CreateUnfinished(path);
        EXPECT_TRUE(file);
        file->Write(bytes.data(), static_cast<UINT>(bytes.size()));
        std::string done = m_jobs->Finish(path);
        file->Close();
        return fs::path(done).filename();
    }

    std::string Dir() const { return m_jobs->Path() + "/"; }

    TempHome m_home;
    std::unique_ptr<CJobDirectory> m_jobs;
};

TEST_F(JobDirectory, AFileGetsItsJobNameOnlyWhenFinished) {
    EXPECT_EQ(fs::status(m_jobs->Path()).permissions() & fs::perms::all, fs::perms::owner_all);
    WriteFileBytes(Dir() + "00000007.pdf", "earlier");
    fs::create_directory(Dir() + "00000008.pdf"); // not counted, so its name is stepped over

    std::string path;
    std::unique_ptr<CFile> file = m_jobs->CreateUnfinished(path);
    ASSERT_TRUE(file);
    file->Write("half", 4);
    // While it is written, nothing in the directory looks like a job file.
    EXPECT_EQ(m_jobs->FinishedJobs(), std::vector<std::string>{"00000007.pdf"});
    EXPECT_FALSE(CJobDirectory::IsJobFileName(fs::path(path).filename()));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    file->Write(" and whole", 10);
    EXPECT_EQ(m_jobs->Finish(path), Dir() + "00000009.pdf");
    file->Close();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(ReadFileBytes(Dir() + "00000009.pdf"), "half and whole");
    EXPECT_EQ(Finished("next"), "00000010.pdf");
}

TEST_F(JobDirectory, FinishedJobsAreTheOwnRegularJobFilesOldestFirst) {
    const std::string first = Finished("1"), second = Finished("2");
    // An older one with a higher number (the numbers wrapped, or it was copied in).
    WriteFileBytes(Dir() + "00000050.pdf", "old");
    fs::last_write_time(Dir() + "00000050.pdf",
                        fs::last_write_time(Dir() + first) - std::chrono::hours(1));
    ::mkfifo((Dir() + "00000060.pdf").c_str(), 0600);
    fs::create_symlink(Dir() + first, Dir() + "00000061.pdf");
    WriteFileBytes(Dir() + "notes.pdf", "not a job");
    WriteFileBytes(Dir() + "00000062.PDF", "not our spelling");
    EXPECT_EQ(m_jobs->FinishedJobs(), (std::vector<std::string>{"00000050.pdf", first, second}));
}

TEST_F(JobDirectory, AnUnfinishedFileIsRemovedOnlyOnceItsWriterIsGone) {
    std::string working;
    std::unique_ptr<CFile> file = m_jobs->CreateUnfinished(working);
    ASSERT_TRUE(file);
    // A writer killed in the middle of its job.
    std::string killedPath;
    pid_t writer = ::fork();
    if (writer == 0) {
        std::string path;
        std::unique_ptr<CFile> cut = m_jobs->CreateUnfinished(path);
        WriteFileBytes(m_home.Path() + "/killed", path);
        cut->Write("cut off", 7);
        ::pause();
        ::_exit(0);
    }
    for (int i = 0; i < 500 && !fs::exists(m_home.Path() + "/killed"); ++i)
        ::usleep(10000);
    ::usleep(50000);
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    killedPath = ReadFileBytes(m_home.Path() + "/killed");
    ASSERT_TRUE(fs::exists(killedPath));

    EXPECT_EQ(m_jobs->RemoveAbandoned(), 1);
    EXPECT_FALSE(fs::exists(killedPath));
    EXPECT_TRUE(fs::exists(working));
    EXPECT_TRUE(m_jobs->FinishedJobs().empty());
    // The writer still at work finishes as if nothing happened.
    EXPECT_EQ(m_jobs->Finish(working), Dir() + "00000001.pdf");
}

TEST_F(JobDirectory, ASigningCutOffIsUndoneFromItsMark) {
    const std::string name = Finished("%PDF printed");
    const std::string other = Finished("%PDF other");
    ASSERT_TRUE(m_jobs->MarkSigning(name, 12));
    WriteFileBytes(Dir() + name, "%PDF printed and half a signature");
    // A mark without its job file (delivered before the mark went) and a
    // mark that is not a number are cleared away.
    WriteFileBytes(Dir() + "00000099.pdf.signing", "5\n");
    WriteFileBytes(Dir() + other + ".signing", "garbage");

    EXPECT_EQ(m_jobs->RestoreInterrupted(), 1);
    EXPECT_EQ(ReadFileBytes(Dir() + name), "%PDF printed");
    EXPECT_EQ(ReadFileBytes(Dir() + other), "%PDF other");
    for (const auto& entry : fs::directory_iterator(m_jobs->Path()))
        EXPECT_NE(entry.path().extension(), ".signing") << entry.path();
}

} // namespace
