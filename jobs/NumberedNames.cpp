/*
 * Finds the number for the next numbered PDF in a directory. NextNumber opens its own stream on
 * the directory and keeps the names that HasPdfExtension accepts and Counts admits. It reads each
 * kept name with LeadingNumber and returns After of the largest. Counts does a no-follow stat for
 * job directories; for saved documents it uses the entry's type, and stats through links only when
 * the type is unknown or a link.
 */
#include "jobs/NumberedNames.h"

#include <cctype>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace numbered {
namespace {

constexpr char kExtension[] = ".pdf";
constexpr std::size_t kExtensionLength = sizeof kExtension - 1;

// With OwnRegularFiles every entry is stat'ed without following links, so a link never counts.
// Otherwise a known, non-link d_type decides on its own, and only unknown types and links cost a
// stat that follows the link.
bool Counts(int dirFd, const dirent& entry, Counted which) {
    struct stat st {};
    if (which == Counted::OwnRegularFiles)
        return ::fstatat(dirFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    if (entry.d_type != DT_UNKNOWN && entry.d_type != DT_LNK)
        return entry.d_type != DT_DIR;
    // A dangling link is not a directory either.
    return ::fstatat(dirFd, entry.d_name, &st, 0) != 0 || !S_ISDIR(st.st_mode);
}

} // namespace

ULONG LeadingNumber(const char* name) {
    while (std::isspace(static_cast<unsigned char>(*name)))
        ++name;
    bool negative = false;
    if (*name == '+' || *name == '-')
        negative = *name++ == '-';
    unsigned long long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*name)); ++name) {
        value = value * 10 + static_cast<unsigned>(*name - '0');
        // The cap applies as each digit is added, so the next step starts from at most 4294967295
        // and cannot overflow the 64-bit value. For example, "99999999999.pdf" reaches the cap
        // after ten digits and stays there.
        if (value > kMaxNumber)
            value = kMaxNumber; // stays put: more digits only make it larger
    }
    // A sign is read before the digits: "-5.pdf" reads as 0 and "+7.pdf" reads as 7.
    return negative ? 0 : static_cast<ULONG>(value);
}

bool HasPdfExtension(const char* name) {
    std::size_t length = std::strlen(name);
    return length >= kExtensionLength &&
           ::strcasecmp(name + length - kExtensionLength, kExtension) == 0;
}

ULONG NextNumber(int dirFd, Counted which) {
    // A directory stream of its own: the caller's descriptor keeps its position.
    int own = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = own >= 0 ? ::fdopendir(own) : nullptr;
    if (!dir) {
        if (own >= 0)
            ::close(own);
        // 1 is also what a readable directory with no counted names yields, through After(0).
        return 1;
    }
    ULONG largest = 0;
    while (const dirent* entry = ::readdir(dir)) {
        // The extension test comes first because it is cheap; Counts may stat the entry.
        if (!HasPdfExtension(entry->d_name) || !Counts(::dirfd(dir), *entry, which))
            continue;
        ULONG n = LeadingNumber(entry->d_name);
        if (n > largest)
            largest = n;
    }
    ::closedir(dir);
    // For example, a largest number of 12 gives 13. A directory holding kMaxNumber gives 0.
    return After(largest);
}

} // namespace numbered
