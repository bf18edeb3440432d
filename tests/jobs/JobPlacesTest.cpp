// Where a user's jobs travel, and the private directories they travel through.
#include "jobs/CJobPlaces.h"

#include "platform/PrivateDirectory.h"
#include "tests/support/RunShell.h"
#include "tests/support/TempHome.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The first block holds only while TempHome's home override is in effect, since every place must
// sit under home.Path(). Once the override is unset, the places must come from the passwd entry
// instead.
TEST(JobPlaces, FollowTheHomeOverrideOrThePasswdEntry) {
    TempHome home;
    const CJobPlaces mine = CJobPlaces::ForCurrentUser();
    EXPECT_EQ(mine.JobDir(), home.Path() + "/jobs");
    EXPECT_EQ(mine.MonitorSocket(), home.Path() + "/monitor/vardmonitor.socket");
    EXPECT_EQ(mine.Owner(), ::geteuid());
    EXPECT_EQ(CJobPlaces::KeptDocumentsDir(), home.Path() + "/kept");

    // Without VARDEO_HOME a print service knowing only the user name finds
    // the same places as the user's own programs.
    ::unsetenv("VARDEO_HOME");
    // HOME is pointed at the passwd home directory, so the by-name lookup and ForCurrentUser must
    // both reach the same .local/state path; an unknown name gives an empty optional.
    const passwd* me = ::getpwuid(::geteuid());
    ASSERT_NE(me, nullptr);
    ::setenv("HOME", me->pw_dir, 1);
    std::optional<CJobPlaces> byName = CJobPlaces::ForUserName(me->pw_name);
    ASSERT_TRUE(byName);
    EXPECT_EQ(byName->JobDir(), std::string(me->pw_dir) + "/.local/state/vardeo/jobs");
    EXPECT_EQ(byName->JobDir(), CJobPlaces::ForCurrentUser().JobDir());
    EXPECT_EQ(byName->MonitorSocket(), CJobPlaces::ForCurrentUser().MonitorSocket());
    EXPECT_FALSE(CJobPlaces::ForUserName("no-such-user-vardeo"));
    // Session variables do not move them.
    ::setenv("XDG_STATE_HOME", "/elsewhere", 1);
    ::setenv("XDG_RUNTIME_DIR", "/elsewhere", 1);
    // Even with the XDG state and runtime variables pointed elsewhere, the current user's job
    // directory still matches the one found by name.
    EXPECT_EQ(CJobPlaces::ForCurrentUser().JobDir(), byName->JobDir());
}

// The newline before and after each search string makes a match succeed only for a whole line,
// with the label padded to a fixed column. The output must not contain the word port anywhere.
TEST(JobPlaces, PathsCommandShowsThemOnLinesOfTheirOwn) {
    TempHome home;
    Outcome paths = RunVardeo("paths");
    ASSERT_EQ(paths.status, 0) << paths.output;
    EXPECT_NE(paths.output.find("\njob directory       " + home.Path() + "/jobs\n"),
              std::string::npos)
        << paths.output;
    EXPECT_NE(
        paths.output.find("\nmonitor socket      " + home.Path() + "/monitor/vardmonitor.socket\n"),
        std::string::npos)
        << paths.output;
    EXPECT_EQ(paths.output.find("port"), std::string::npos) << paths.output;
}

// With its second argument true, OpenPrivateDirectory also creates missing parents owner-only, as
// the check on a shows. Every refusal leaves a non-empty reason in why.
TEST(PrivateDirectory, IsMadeClosedAndRefusedWhereOthersCouldReachIt) {
    TempHome home;
    std::string why;
    const std::string made = home.Path() + "/a/b/jobs";
    UniqueFd fd = vardeo::OpenPrivateDirectory(made, true, why);
    ASSERT_TRUE(fd.Valid()) << why;
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(home.Path() + "/a").permissions() & fs::perms::all, fs::perms::owner_all);

    // A directory of ours that others may enter is closed again.
    fs::permissions(made, fs::perms::all);
    // Reopening a directory of ours that everyone may enter succeeds and sets it back to
    // owner-only.
    EXPECT_TRUE(vardeo::OpenPrivateDirectory(made, false, why).Valid()) << why;
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);

    struct Case {
        const char* what;
        std::string dir;
    };
    const std::string open = home.Path() + "/open";
    fs::create_directories(open + "/jobs");
    fs::permissions(open, fs::perms::all); // others may rename it away
    fs::create_directory_symlink(made, home.Path() + "/link");
    // Each case must be refused, including a link to the good directory made above and a relative
    // path.
    const std::vector<Case> cases = {
        {"missing and not to be made", home.Path() + "/missing"},
        {"parent writable by others", open + "/jobs"},
        {"link", home.Path() + "/link"},
        {"relative", "jobs"},
    };
    for (const Case& c : cases) {
        why.clear();
        EXPECT_FALSE(vardeo::OpenPrivateDirectory(c.dir, false, why).Valid()) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }
    // A sticky parent, as /tmp, keeps our entry ours.
    fs::permissions(open, fs::perms::all | fs::perms::sticky_bit);
    // The same child that was refused under a writable parent is accepted once the parent has the
    // sticky bit.
    EXPECT_TRUE(vardeo::OpenPrivateDirectory(open + "/jobs", false, why).Valid()) << why;
    // A shared directory itself (as /tmp, or the root) is refused, never taken
    // from the others.
    why.clear();
    EXPECT_FALSE(vardeo::OpenPrivateDirectory(open, false, why).Valid());
    EXPECT_NE(why.find("shared"), std::string::npos) << why;
    EXPECT_EQ(fs::status(open).permissions(), fs::perms::all | fs::perms::sticky_bit);
    // Giving a directory to another uid needs chown, so this case runs only as root. Even with
    // creation allowed, the directory is refused with a reason naming another user.
    if (::geteuid() == 0) {
        fs::create_directory(home.Path() + "/theirs");
        ASSERT_EQ(::chown((home.Path() + "/theirs").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(vardeo::OpenPrivateDirectory(home.Path() + "/theirs", true, why).Valid());
        EXPECT_NE(why.find("another user"), std::string::npos) << why;
    }
}

} // namespace
