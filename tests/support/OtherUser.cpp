/*
 * Lets a test act as kOtherUser. AsOtherUser forks and drops to that user's uid and gid.
 * AsOtherUserCommand gives the same change as a setpriv prefix for shell commands. WhyNoOtherUser
 * uses AsOtherUser to check that such a user can read a world-readable file and run this build's
 * vardeo.
 */
#include "tests/support/OtherUser.h"

#include "tests/support/RunShell.h"
#include "tests/support/TempHome.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

int AsOtherUser(const std::function<int()>& fn) {
    // Flush stdio before forking so buffered output is not written twice, once by the parent and
    // once by the child.
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // Groups are cleared first and the gid is set before the uid, because after setuid the
        // child can no longer change them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0)
            ::_exit(125);
        ::_exit(fn());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string AsOtherUserCommand() {
    return "/usr/bin/setpriv --reuid=" + std::to_string(kOtherUser) +
           " --regid=" + std::to_string(kOtherUser) + " --clear-groups ";
}

std::string WhyNoOtherUser() {
    if (::geteuid() != 0)
        return "needs root to act as another user";
    if (!fs::exists("/usr/bin/setpriv"))
        return "needs setpriv to run a program as another user";
    // This probe runs once per process, but the root and setpriv checks run on every call.
    static const std::string why = [] {
        const std::string dir = "/tmp/vardeo-other-user-" + std::to_string(::getpid());
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms(0755));
        WriteFileBytes(dir + "/open", "x");
        fs::permissions(dir + "/open", fs::perms(0644));
        const std::string file = dir + "/open";
        const std::string program = BuildDir() + "/bin/vardeo";
        int reach = AsOtherUser([&] {
            // Bit 1 is set when the file can't be read and bit 2 when vardeo can't be run; when
            // both fail, reach is 3 and the last message is returned.
            return (::access(file.c_str(), R_OK) == 0 ? 0 : 1) |
                   (::access(program.c_str(), X_OK) == 0 ? 0 : 2);
        });
        std::error_code ec;
        fs::remove_all(dir, ec);
        if (reach == 0)
            return std::string();
        if (reach == 2)
            return std::string("another user cannot run this build's programs (the checkout "
                               "is closed to others)");
        return std::string("this machine does not let another user read even what every "
                           "user may read");
    }();
    return why;
}
