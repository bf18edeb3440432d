/*
 * Makes a private copy of a file for the mail program. Make opens the source without following a
 * link, accepts only a regular file, creates the cache's mail directory, then a fresh mkdtemp
 * directory inside it, and copies the file there under a checked name. Any failure after the
 * directory exists goes through Discard, which removes the file and the directory. Discard clears
 * both paths, so a second call does nothing.
 */
#include "hosts/mapi/MailAttachment.h"

#include "platform/Environment.h"
#include "platform/FdIo.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

[[noreturn]] void Throw(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}

// Only a plain file name may be used for the copy; anything else becomes "attach.pdf".
std::string SafeName(const std::string& name) {
    // A slash would place the copy outside its directory, and "." or ".." would name the directory
    // itself or its parent.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.size() > 255)
        return "attach.pdf";
    return name;
}

} // namespace

MailAttachment MailAttachment::Make(const std::string& source, const std::string& displayName) {
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.Get() < 0)
        Throw(errno, "cannot open " + source);
    struct stat st {};
    if (::fstat(in.Get(), &st) < 0 || !S_ISREG(st.st_mode))
        Throw(EINVAL, source + " is not a regular file");

    std::string base = vardeo::UserCacheDir() + "/mail";
    if (!vardeo::MakeDirectories(base, 0700))
        Throw(errno ? errno : ENOTDIR, "cannot create " + base);
    std::string dir = base + "/XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so each call yields a new directory that no other call
    // shares.
    if (!::mkdtemp(dir.data()))
        Throw(errno, "cannot create a directory in " + base);

    MailAttachment attachment;
    attachment.m_dir = dir;
    attachment.m_path = dir + "/" + SafeName(displayName);
    try {
        UniqueFd out(::open(attachment.m_path.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.Get() < 0)
            Throw(errno, "cannot create " + attachment.m_path);
        // fsync runs before Close, so a write error that appears only at flush time still fails
        // the copy.
        if (!vardeo::CopyFromStart(in.Get(), out.Get()) || ::fsync(out.Get()) < 0 || !out.Close())
            Throw(errno, "cannot copy " + source + " to " + attachment.m_path);
    } catch (...) {
        // Removes the partial file and the new directory before rethrowing, so a failed Make
        // leaves nothing behind.
        attachment.Discard();
        throw;
    }
    return attachment;
}

void MailAttachment::Discard() {
    // The file is unlinked first because rmdir fails on a directory that is not empty.
    if (!m_path.empty())
        ::unlink(m_path.c_str());
    if (!m_dir.empty())
        ::rmdir(m_dir.c_str());
    m_path.clear();
    m_dir.clear();
}
