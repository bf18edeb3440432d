/*
 * Computes Vardeo's directories from environment variables and the passwd entry, and creates
 * directory chains with an exact mode. Each per-user root starts from an XDG-style default, which
 * Below replaces with a subdirectory of VARDEO_HOME when that is set. Machine roots start from
 * VARDEO_MACHINE_DIR or /var/lib/vardeo in the same way. Nothing is cached, so every call rereads
 * the environment.
 */
#include "platform/Environment.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vardeo {
namespace {

std::string Getenv(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// $VAR when it is an absolute path, else $HOME/<fallback>, with "/vardeo" added.
std::string XdgDir(const char* var, const char* fallback) {
    // Example: with XDG_CONFIG_HOME unset or relative and HOME=/home/u, the result is
    // /home/u/.config/vardeo.
    std::string base = Getenv(var);
    if (base.empty() || base[0] != '/')
        base = UserHome() + "/" + fallback;
    return base + "/vardeo";
}

std::string Below(const char* sub, const std::string& otherwise) {
    std::string home = HomeOverride();
    // Example: VARDEO_HOME=/tmp/v/ is trimmed to /tmp/v, so Below("config", ...) gives
    // /tmp/v/config and the fallback is discarded.
    return home.empty() ? otherwise : home + "/" + sub;
}

} // namespace

std::string UserHome() {
    std::string home = Getenv("HOME");
    if (!home.empty() && home[0] == '/')
        return home;
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return pw->pw_dir;
    // Used when neither $HOME nor the passwd entry gives an absolute path, so every branch yields
    // an absolute directory.
    return "/tmp";
}

std::string StateDirBelow(const std::string& home) {
    return home + "/.local/state/vardeo";
}

std::string HomeOverride() {
    std::string home = Getenv("VARDEO_HOME");
    // Trailing slashes are dropped, but a lone "/" is kept; the value is not required to be
    // absolute.
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return home;
}

std::string UserConfigDir() {
    return Below("config", XdgDir("XDG_CONFIG_HOME", ".config"));
}
std::string UserDataDir() {
    return Below("data", XdgDir("XDG_DATA_HOME", ".local/share"));
}
std::string UserCacheDir() {
    return Below("cache", XdgDir("XDG_CACHE_HOME", ".cache"));
}
std::string UserStateDir() {
    std::string home = HomeOverride();
    return home.empty() ? StateDirBelow(UserHome()) : home;
}
std::string MachineStateDir() {
    std::string machine = Getenv("VARDEO_MACHINE_DIR");
    while (machine.size() > 1 && machine.back() == '/')
        machine.pop_back();
    return Below("machine", machine.empty() || machine[0] != '/' ? "/var/lib/vardeo" : machine);
}

std::string RegistryRoot(bool currentUser) {
    std::string hive = currentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
    std::string home = HomeOverride();
    if (!home.empty())
        return home + "/registry/" + hive;
    return currentUser ? UserConfigDir() + "/registry" : MachineStateDir() + "/registry";
}

std::string SpoolerStateDir() {
    return Below("spooler", MachineStateDir() + "/spooler");
}
std::string SpoolerQueueDir() {
    return Below("spooler", UserStateDir() + "/spooler");
}
std::string CertificateStoreDir() {
    return Below("certstore", UserDataDir() + "/certstore");
}

bool MakeDirectories(const std::string& dir, unsigned mode) {
    if (dir.empty())
        return false;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        errno = ENOTDIR;
        return false;
    }
    auto slash = dir.find_last_of('/');
    // Parents are created first, recursing until the prefix is empty or the root; for /a/b/c with
    // only /a present this makes /a/b, then /a/b/c.
    if (slash != std::string::npos && slash > 0 && !MakeDirectories(dir.substr(0, slash), mode))
        return false;
    if (::mkdir(dir.c_str(), mode) == 0) {
        // The umask may have taken bits that others need to pass.
        int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // O_NOFOLLOW means that a link put in place of the new directory is not chmod-ed.
        bool set = fd >= 0 && ::fchmod(fd, mode) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!set)
            return false;
    } else if (errno != EEXIST) {
        return false;
    }
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace vardeo
