#include "jobs/CJobPlaces.h"

#include "platform/CUserAccount.h"
#include "platform/Environment.h"

#include <pwd.h>
#include <unistd.h>

CJobPlaces CJobPlaces::ForCurrentUser() {
    return CJobPlaces(vardeo::UserStateDir(), ::geteuid());
}

CJobPlaces CJobPlaces::ForUser(const passwd& entry) {
    return ForHome(entry.pw_dir ? entry.pw_dir : "", entry.pw_uid);
}

std::optional<CJobPlaces> CJobPlaces::ForUserName(const std::string& userName) {
    std::optional<CUserAccount> user = CUserAccount::Find(userName);
    if (!user)
        return std::nullopt;
    return ForHome(user->Home(), user->Uid());
}

CJobPlaces CJobPlaces::ForHome(const std::string& home, uid_t uid) {
    std::string override = vardeo::HomeOverride();
    return CJobPlaces(override.empty() ? vardeo::StateDirBelow(home) : override, uid);
}

std::string CJobPlaces::KeptDocumentsDir() {
    std::string home = vardeo::HomeOverride();
    return home.empty() ? vardeo::UserDataDir() + "/kept" : home + "/kept";
}
