/*
 * Looks up a passwd account and makes the process that user for good. As root, Become sets
 * supplementary groups, group and user in that order. Otherwise it accepts only a process that
 * already runs as that user. Both paths then check all real, effective and saved ids and that root
 * cannot be regained, and only then set HOME, USER and LOGNAME.
 */
#include "hosts/cups/CJobOwner.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <unistd.h>

std::optional<CJobOwner> CJobOwner::Find(const std::string& userName) {
    std::optional<CUserAccount> account = CUserAccount::Find(userName);
    if (!account)
        return std::nullopt;
    return CJobOwner(std::move(*account));
}

bool CJobOwner::Become(std::string& why) const {
    const std::string& name = m_account.Name();
    const uid_t uid = m_account.Uid();
    const gid_t gid = m_account.Gid();
    // Without root nothing is changed: the real and effective uid must already be the account's.
    if (::geteuid() != 0) {
        if (::getuid() != uid || ::geteuid() != uid) {
            why = "the backend does not run as root, so it cannot act as " + name +
                  " (install it with mode 0700)";
            return false;
        }
    } else if (::initgroups(name.c_str(), gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
        why = "cannot become " + name + ": " + std::strerror(errno);
        return false;
    }
    // Saved ids are checked too: a saved uid of 0 would let seteuid(0) give root back.
    gid_t rgid, egid, sgid;
    uid_t ruid, euid, suid;
    if (::getresgid(&rgid, &egid, &sgid) != 0 || ::getresuid(&ruid, &euid, &suid) != 0 ||
        rgid != gid || egid != gid || sgid != gid || ruid != uid || euid != uid || suid != uid) {
        why = "the user and group ids are not " + name + "'s alone";
        return false;
    }
    // Any successful attempt means the drop was incomplete. The check is skipped for uid 0, and
    // the group attempt is skipped when the group is 0.
    if (uid != 0 && (::setuid(0) == 0 || ::seteuid(0) == 0 || (gid != 0 && ::setgid(0) == 0))) {
        why = "root's rights could be taken back after becoming " + name;
        return false;
    }
    ::setenv("HOME", m_account.Home().c_str(), 1);
    ::setenv("USER", name.c_str(), 1);
    ::setenv("LOGNAME", name.c_str(), 1);
    return true;
}
