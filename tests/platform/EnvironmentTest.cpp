/*
 * Tests the vardeo path functions: a TempHome private home moves every root under itself, the
 * defaults without it follow the XDG variables and HOME, and VARDEO_MACHINE_DIR moves the state
 * shared by the whole machine. It also checks the temp-path and tick-count shims and that
 * MakeDirectories sets exact modes.
 */
#include "platform/Environment.h"
#include "platform/SystemInfo.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(Environment, HomeOverrideMovesEveryRoot) {
    TempHome home;
    const std::string& h = home.Path();
    EXPECT_EQ(vardeo::RegistryRoot(true), h + "/registry/HKEY_CURRENT_USER");
    EXPECT_EQ(vardeo::RegistryRoot(false), h + "/registry/HKEY_LOCAL_MACHINE");
    for (const std::string& dir : {vardeo::SpoolerStateDir(), vardeo::SpoolerQueueDir(),
                                   vardeo::CertificateStoreDir(), vardeo::UserCacheDir()})
        EXPECT_EQ(dir.rfind(h + "/", 0), 0u) << dir;
    // With a private home, the user's state is the home directory itself, with no subdirectory.
    EXPECT_EQ(vardeo::UserStateDir(), h);
    // The machine's directory moves only without a private home.
    ScopedEnv machine("VARDEO_MACHINE_DIR", "/srv/vardeo");
    EXPECT_EQ(vardeo::RegistryRoot(false), h + "/registry/HKEY_LOCAL_MACHINE");
}

TEST(Environment, DefaultsFollowXdgWithoutOverride) {
    ScopedEnv noHome("VARDEO_HOME", std::nullopt);
    ScopedEnv noMachine("VARDEO_MACHINE_DIR", std::nullopt);
    ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
    ScopedEnv data("XDG_DATA_HOME", "relative"); // not absolute: ignored
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(vardeo::RegistryRoot(true), "/cfg/vardeo/registry");
    // The relative XDG_DATA_HOME is ignored, so the path falls back to HOME/.local/share.
    EXPECT_EQ(vardeo::CertificateStoreDir(), "/home/u/.local/share/vardeo/certstore");
    // The machine's registry does not follow any XDG variable.
    EXPECT_EQ(vardeo::RegistryRoot(false), "/var/lib/vardeo/registry");
}

TEST(Environment, SystemWideStateAndTheUsersPrivateState) {
    ScopedEnv noHome("VARDEO_HOME", std::nullopt);
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(vardeo::UserStateDir(), "/home/u/.local/state/vardeo");
    EXPECT_EQ(vardeo::SpoolerQueueDir(), "/home/u/.local/state/vardeo/spooler");
    struct Case {
        const char* value;
        const char* machine;
    } cases[] = {{nullptr, "/var/lib/vardeo"},
                 {"/srv/vardeo/", "/srv/vardeo"},
                 {"relative", "/var/lib/vardeo"}};
    for (const Case& c : cases) {
        ScopedEnv machine("VARDEO_MACHINE_DIR",
                          c.value ? std::optional<std::string>(c.value) : std::nullopt);
        EXPECT_EQ(vardeo::MachineStateDir(), c.machine) << (c.value ? c.value : "unset");
        EXPECT_EQ(vardeo::SpoolerStateDir(), std::string(c.machine) + "/spooler");
    }
}

TEST(SystemInfo, TempPathEndsWithSlashAndReportsSizeNeeded) {
    char buf[260];
    {
        ScopedEnv tmp("TMPDIR", "/var/tmp");
        // On success, the length without the NUL: "/var/tmp/" is 9.
        EXPECT_EQ(GetTempPathA(sizeof buf, buf), 9u);
        EXPECT_STREQ(buf, "/var/tmp/");
        EXPECT_EQ(GetTempPathA(5, buf), 10u); // too small: the size needed, NUL included
    }
    ScopedEnv noTmp("TMPDIR", std::nullopt);
    GetTempPathA(sizeof buf, buf);
    EXPECT_STREQ(buf, "/tmp/");
    DWORD a = GetTickCount();
    DWORD b = GetTickCount();
    // Unsigned subtraction keeps the difference right even if the counter wraps between the two
    // reads.
    EXPECT_LE(b - a, 1000u);
}

TEST(Environment, MadeDirectoriesGetTheirModeWhateverTheUmask) {
    TempHome home;
    // umask 077 would strip the group and other bits, so a mode of 0755 on every level proves the
    // mode is set explicitly, the new parent "/shared" included.
    const mode_t old = ::umask(077);
    const std::string dir = home.Path() + "/shared/state/spooler";
    EXPECT_TRUE(vardeo::MakeDirectories(dir, 0755));
    ::umask(old);
    for (const std::string& made : {dir, home.Path() + "/shared"}) {
        struct stat st {};
        ASSERT_EQ(::stat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u) << made;
    }
    // Something else in the way is not a directory.
    WriteFileBytes(home.Path() + "/file", "x");
    // A regular file used as a directory in the path makes the call fail with errno ENOTDIR.
    EXPECT_FALSE(vardeo::MakeDirectories(home.Path() + "/file/sub", 0700));
    EXPECT_EQ(errno, ENOTDIR);
}
