/*
 * Looks a user up by name with the reentrant getpwnam_r, copying the fields out before the local
 * buffer goes away.
 */
#include "platform/CUserAccount.h"

#include <pwd.h>
#include <unistd.h>
#include <vector>

std::optional<CUserAccount> CUserAccount::Find(const std::string& userName) {
    if (userName.empty())
        return std::nullopt;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may report no limit as -1, so 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r(userName.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return CUserAccount(found->pw_name, found->pw_uid, found->pw_gid,
                        found->pw_dir ? found->pw_dir : "");
}
