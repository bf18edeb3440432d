#include "platform/Environment.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vardeo {
namespace {

std::string Getenv(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

} // namespace

std::string UserHomeDir() {
    std::string home = Getenv("HOME");
    if (!home.empty())
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/tmp";
}

namespace {

// $VAR when it is an absolute path, else $HOME/<fallback>, with "/vardeo" added.
std::string XdgDir(const char* var, const char* fallback) {
    std::string base = Getenv(var);
    if (base.empty() || base[0] != '/')
        base = UserHomeDir() + "/" + fallback;
    return base + "/vardeo";
}

std::string Below(const char* sub, const std::string& otherwise) {
    std::string home = HomeOverride();
    return home.empty() ? otherwise : home + "/" + sub;
}

} // namespace

std::string HomeOverride() {
    std::string home = Getenv("VARDEO_HOME");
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
std::string MachineStateDir() {
    return Below("machine", "/var/lib/vardeo");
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
std::string CertificateStoreDir() {
    return Below("certstore", UserDataDir() + "/certstore");
}
std::string KeptDocumentsDir() {
    return Below("kept", UserDataDir() + "/kept");
}

std::uint16_t NotificationPort() {
    std::string text = Getenv("VARDEO_PORT");
    if (text.empty())
        return kDefaultNotificationPort;
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || !end || *end != '\0' || value < 1 || value > 65535)
        return kDefaultNotificationPort;
    return static_cast<std::uint16_t>(value);
}

bool MakeDirectories(const std::string& dir, unsigned mode) {
    if (dir.empty())
        return false;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    auto slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirectories(dir.substr(0, slash), mode))
        return false;
    if (::mkdir(dir.c_str(), mode) == 0 || errno == EEXIST)
        return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return false;
}

} // namespace vardeo
