#include "platform/Environment.h"
#include "platform/SystemInfo.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

TEST(Environment, HomeOverrideMovesEveryRoot) {
    TempHome home;
    const std::string& h = home.Path();
    EXPECT_EQ(vardeo::RegistryRoot(true), h + "/registry/HKEY_CURRENT_USER");
    EXPECT_EQ(vardeo::RegistryRoot(false), h + "/registry/HKEY_LOCAL_MACHINE");
    for (const std::string& dir : {vardeo::SpoolerStateDir(), vardeo::CertificateStoreDir(),
                                   vardeo::KeptDocumentsDir(), vardeo::UserCacheDir()})
        EXPECT_EQ(dir.rfind(h + "/", 0), 0u) << dir;
}

TEST(Environment, DefaultsFollowXdgWithoutOverride) {
    ::unsetenv("VARDEO_HOME");
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    ::setenv("XDG_DATA_HOME", "relative", 1); // not absolute: ignored
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(vardeo::RegistryRoot(true), "/cfg/vardeo/registry");
    EXPECT_EQ(vardeo::CertificateStoreDir(), "/home/u/.local/share/vardeo/certstore");
    EXPECT_EQ(vardeo::RegistryRoot(false), "/var/lib/vardeo/registry");
}

TEST(Environment, NotificationPortFromEnvironment) {
    struct Case {
        const char* value;
        unsigned expected;
    } cases[] = {{nullptr, 6000}, {"7001", 7001}, {"0", 6000}, {"70000", 6000}, {"12ab", 6000}};
    for (const Case& c : cases) {
        if (c.value)
            ::setenv("VARDEO_PORT", c.value, 1);
        else
            ::unsetenv("VARDEO_PORT");
        EXPECT_EQ(vardeo::NotificationPort(), c.expected) << (c.value ? c.value : "unset");
    }
}

TEST(SystemInfo, TempPathEndsWithSlashAndReportsSizeNeeded) {
    ::setenv("TMPDIR", "/var/tmp", 1);
    char buf[260];
    EXPECT_EQ(GetTempPathA(sizeof buf, buf), 9u);
    EXPECT_STREQ(buf, "/var/tmp/");
    EXPECT_EQ(GetTempPathA(5, buf), 10u); // too small: the size needed, NUL included
    ::unsetenv("TMPDIR");
    GetTempPathA(sizeof buf, buf);
    EXPECT_STREQ(buf, "/tmp/");
    DWORD a = GetTickCount();
    DWORD b = GetTickCount();
    EXPECT_LE(b - a, 1000u);
}
