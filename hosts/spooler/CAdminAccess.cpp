/*
 * Decides administrative rights from the effective user and group IDs. With a home override,
 * ownership of that directory decides; otherwise the caller must be root or a member of the admin
 * group.
 */
#include "hosts/spooler/CAdminAccess.h"

#include "platform/Environment.h"

#include <cerrno>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool InGroup(const char* groupName) {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (getgrnam_r(groupName, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    gid_t gid = found->gr_gid;
    if (getegid() == gid)
        return true;
    // Called with 0, getgroups returns only the count; the supplementary list is then fetched into
    // a vector of that size. Any failure in the group lookup counts as not a member.
    int count = getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    count = getgroups(count, groups.data());
    for (int i = 0; i < count; ++i)
        if (groups[static_cast<std::size_t>(i)] == gid)
            return true;
    return false;
}

} // namespace

bool CAdminAccess::MayAdminister() {
    std::string home = vardeo::HomeOverride();
    if (!home.empty()) {
        struct stat st {};
        if (::stat(home.c_str(), &st) != 0)
            return errno == ENOENT;
        return st.st_uid == geteuid();
    }
    return geteuid() == 0 || InGroup(kAdminGroup);
}

std::string CAdminAccess::RefusalHint() {
    std::string home = vardeo::HomeOverride();
    if (!home.empty())
        return "run as the owner of " + home;
    return std::string("run as root or as a member of ") + kAdminGroup;
}
