/*
 * Exercises the mail module, loaded by name through LoadLibraryA, through its logon, send and
 * logoff entry points. Sending one attachment makes a copy of the file in a private directory
 * under the user cache directory and runs xdg-email with --attach and the copy's path. The fixture
 * puts a shell script named xdg-email first on PATH. That script appends every argument it gets as
 * one line of mail.log, so LoggedArgs reads back exactly what was passed. Send brackets each send
 * with a logon and a logoff and checks that both succeed.
 */
#include "platform/SimpleMapi.h"
#include "platform/Environment.h"
#include "platform/ModuleLoader.h"
#include "tests/support/TempHome.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

// Loads the mail module by its system name, as the monitor does, with a
// stand-in mail program on PATH that records its arguments.
class SimpleMapiTest : public ::testing::Test {
protected:
    TempHome home;
    HMODULE module = nullptr;
    LPMAPILOGON logon = nullptr;
    LPMAPISENDMAIL send = nullptr;
    LPMAPILOGOFF logoff = nullptr;
    std::string bin = home.Path() + "/bin";
    std::string log = home.Path() + "/mail.log";

    // bin comes first on PATH, so the script there is found before any installed xdg-email.
    void SetUp() override {
        fs::create_directories(bin);
        ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
        module = LoadLibraryA("mapi32.dll");
        ASSERT_NE(module, nullptr);
        logon = GetProc<LPMAPILOGON>(module, "MAPILogon");
        send = GetProc<LPMAPISENDMAIL>(module, "MAPISendMail");
        logoff = GetProc<LPMAPILOGOFF>(module, "MAPILogoff");
        ASSERT_TRUE(logon && send && logoff);
    }
    void TearDown() override {
        if (module)
            FreeLibrary(module);
    }

    void InstallMailProgram(int exitCode) {
        std::string script = bin + "/xdg-email";
        // The script writes each argument as one line appended to the log, then exits with
        // exitCode so a test can pick success or failure.
        WriteFileBytes(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                                   log + "'\nexit " + std::to_string(exitCode) + "\n");
        fs::permissions(script, fs::perms::owner_all);
    }

    ULONG Send(const std::string& path, const char* shownName = "attach.pdf") {
        LHANDLE session = 0;
        EXPECT_EQ(logon(0, nullptr, nullptr, MAPI_LOGON_UI, 0, &session), SUCCESS_SUCCESS);
        MapiFileDesc file{
            0,      0, 0xFFFFFFFFu, const_cast<char*>(path.c_str()), const_cast<char*>(shownName),
            nullptr};
        // path is the file the module reads; shownName becomes the file name of the copy, as the
        // first test checks.
        MapiMessage message{};
        message.nFileCount = 1;
        message.lpFiles = &file;
        ULONG result = send(session, 0, &message, MAPI_DIALOG, 0);
        EXPECT_EQ(logoff(session, 0, 0, 0), SUCCESS_SUCCESS);
        return result;
    }

    std::vector<std::string> LoggedArgs() {
        std::vector<std::string> lines;
        if (!fs::exists(log))
            return lines;
        // Text after the last newline is dropped, which loses nothing because the script ends
        // every argument with a newline.
        std::string text = ReadFileBytes(log), line;
        for (char c : text)
            if (c == '\n')
                lines.push_back(line), line.clear();
            else
                line += c;
        return lines;
    }
};

TEST_F(SimpleMapiTest, AttachmentIsAPrivateCopyThatOutlivesTheJobFile) {
    InstallMailProgram(0);
    std::string job = home.Tmp() + "/00000001.pdf";
    WriteFileBytes(job, "%PDF-1.4 job one");
    ASSERT_EQ(Send(job), SUCCESS_SUCCESS);
    fs::remove(job); // the monitor deletes the job file once the call returns

    auto args = LoggedArgs();
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], "--attach");
    fs::path attached = args[1];
    EXPECT_EQ(attached.filename(), "attach.pdf");
    // An rfind at position 0 works as a prefix test: the copy must lie under the user cache
    // directory.
    EXPECT_EQ(attached.string().rfind(vardeo::UserCacheDir() + "/", 0), 0u);
    EXPECT_EQ(ReadFileBytes(attached), "%PDF-1.4 job one");
    struct stat st {};
    ASSERT_EQ(::stat(attached.c_str(), &st), 0);
    // The copy is readable and writable only by its owner, and its directory is owner-only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(attached.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SimpleMapiTest, TwoDocumentsNeverShareAnAttachment) {
    InstallMailProgram(0);
    std::string job = home.Tmp() + "/job.pdf";
    WriteFileBytes(job, "first");
    ASSERT_EQ(Send(job), SUCCESS_SUCCESS);
    WriteFileBytes(job, "second");
    ASSERT_EQ(Send(job), SUCCESS_SUCCESS);
    auto args = LoggedArgs();
    ASSERT_EQ(args.size(), 4u);
    // Sending the same path twice must give two different copies, so the first one keeps its first
    // content after the job file is rewritten.
    EXPECT_NE(args[1], args[3]);
    EXPECT_EQ(ReadFileBytes(args[1]), "first"); // the open compose window keeps its file
    EXPECT_EQ(ReadFileBytes(args[3]), "second");
}

TEST_F(SimpleMapiTest, FailuresAreReportedAndLeaveNoCopies) {
    std::string job = home.Tmp() + "/job.pdf";
    WriteFileBytes(job, "doc");
    struct Case {
        const char* name;
        int mailExit; // -1: no mail program installed
        std::string path;
        ULONG expected;
    } cases[] = {
        {"no mail program", -1, job, MAPI_E_FAILURE},
        {"mail program fails", 3, job, MAPI_E_FAILURE},
        {"attachment missing", 0, home.Tmp() + "/gone.pdf", MAPI_E_ATTACHMENT_NOT_FOUND},
    };
    ::setenv("PATH", bin.c_str(), 1); // nothing else to find an xdg-email in
    // The script is removed before each case and installed again only when mailExit is not
    // negative. Whatever the failure, the mail directory under the cache must then be absent or
    // empty.
    for (const Case& c : cases) {
        fs::remove(bin + "/xdg-email");
        if (c.mailExit >= 0)
            InstallMailProgram(c.mailExit);
        EXPECT_EQ(Send(c.path), c.expected) << c.name;
        std::string mailDir = vardeo::UserCacheDir() + "/mail";
        EXPECT_TRUE(!fs::exists(mailDir) || fs::is_empty(mailDir)) << c.name;
    }
    EXPECT_EQ(ReadFileBytes(job), "doc"); // the original is never touched
}

TEST_F(SimpleMapiTest, ShownNameCannotLeaveThePrivateDirectory) {
    InstallMailProgram(0);
    std::string job = home.Tmp() + "/job.pdf";
    WriteFileBytes(job, "doc");
    // A shown name with parent steps is not used. The copy falls back to attach.pdf, and no
    // escape.pdf appears in the cache directory.
    ASSERT_EQ(Send(job, "../../escape.pdf"), SUCCESS_SUCCESS);
    auto args = LoggedArgs();
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(fs::path(args[1]).filename(), "attach.pdf");
    EXPECT_FALSE(fs::exists(vardeo::UserCacheDir() + "/escape.pdf"));
}

TEST_F(SimpleMapiTest, SessionsAreChecked) {
    MapiMessage message{};
    // A session handle never returned by logon is rejected by both send and logoff. With session
    // 0, a null message gets the invalid-message code.
    EXPECT_EQ(send(12345, 0, &message, MAPI_DIALOG, 0), MAPI_E_INVALID_SESSION);
    EXPECT_EQ(logoff(12345, 0, 0, 0), MAPI_E_INVALID_SESSION);
    EXPECT_EQ(send(0, 0, nullptr, MAPI_DIALOG, 0), MAPI_E_INVALID_MESSAGE);
}
