/*
 * Builds CJobPlaces for the current process or for a passwd entry by choosing the state directory
 * root.
 */
#include "jobs/CJobPlaces.h"

#include "platform/Environment.h"

#include <pwd.h>
#include <unistd.h>
#include <vector>

CJobPlaces CJobPlaces::ForCurrentUser() {
    return CJobPlaces(vardeo::UserStateDir(), ::geteuid());
}

CJobPlaces CJobPlaces::ForUser(const passwd& entry) {
    std::string home = vardeo::HomeOverride();
    // A missing home in the entry becomes an empty string for StateDirBelow.
    return CJobPlaces(home.empty() ? vardeo::StateDirBelow(entry.pw_dir ? entry.pw_dir : "") : home,
                      entry.pw_uid);
}

std::optional<CJobPlaces> CJobPlaces::ForUserName(const std::string& userName) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit; 16384 bytes is used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // No such user gives 0 with found null; both that and an error give nothing.
    if (::getpwnam_r(userName.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return ForUser(entry);
}

std::string CJobPlaces::KeptDocumentsDir() {
    std::string home = vardeo::HomeOverride();
    return home.empty() ? vardeo::UserDataDir() + "/kept" : home + "/kept";
}
