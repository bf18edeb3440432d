#include "platform/PrivateDirectory.h"

#include "platform/Environment.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vardeo {
namespace {

std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Whoever may write to the parent may rename the directory away and put
// another in its place, unless the parent is sticky.
bool ParentIsSafe(const std::string& dir, std::string& why) {
    const std::string::size_type slash = dir.find_last_of('/');
    const std::string parent = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : dir.substr(0, slash);
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0) {
        why = Errno(parent);
        return false;
    }
    const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if ((st.st_uid != ::geteuid() && st.st_uid != 0) || (othersWrite && !(st.st_mode & S_ISVTX))) {
        why = parent + ": other users may change it, so " + dir + " cannot be kept private";
        return false;
    }
    return true;
}

} // namespace

UniqueFd OpenPrivateDirectory(const std::string& dir, bool create, std::string& why) {
    if (dir.empty() || dir[0] != '/') {
        why = "\"" + dir + "\" is not an absolute path";
        return UniqueFd();
    }
    if (create && !MakeDirectories(dir, 0700)) {
        why = Errno("cannot create " + dir);
        return UniqueFd();
    }
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid()) {
        why = Errno(dir);
        return UniqueFd();
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        why = Errno(dir);
        return UniqueFd();
    }
    if (st.st_uid != ::geteuid()) {
        why = dir + ": belongs to another user";
        return UniqueFd();
    }
    // A directory of ours that lost its privacy is repaired; a shared one (the
    // root, or a sticky directory such as /tmp) never is: taking
    // it from everyone else would break the machine.
    struct stat root {};
    const bool shared =
        (::stat("/", &root) == 0 && root.st_dev == st.st_dev && root.st_ino == st.st_ino) ||
        (st.st_mode & S_ISVTX) != 0;
    if ((st.st_mode & 077) != 0 && shared) {
        why = dir + ": is shared with other users and cannot be made private";
        return UniqueFd();
    }
    if ((st.st_mode & 077) != 0 && ::fchmod(fd.Get(), 0700) != 0) {
        why = Errno("cannot make " + dir + " private");
        return UniqueFd();
    }
    if (!ParentIsSafe(dir, why))
        return UniqueFd();
    return fd;
}

} // namespace vardeo
