#include "hosts/mapi/MailAttachment.h"

#include "platform/Environment.h"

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
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.size() > 255)
        return "attach.pdf";
    return name;
}

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    int Release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

void CopyAll(int in, int out, const std::string& target) {
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Throw(errno, "cannot read the document");
        if (n == 0)
            return;
        for (ssize_t done = 0; done < n;) {
            ssize_t put = ::write(out, buf + done, static_cast<std::size_t>(n - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                Throw(put < 0 ? errno : ENOSPC, "cannot write " + target);
            done += put;
        }
    }
}

} // namespace

MailAttachment MailAttachment::Make(const std::string& source, const std::string& displayName) {
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.Get() < 0)
        Throw(errno, "cannot open " + source);
    struct stat st {};
    if (::fstat(in.Get(), &st) < 0 || !S_ISREG(st.st_mode))
        Throw(EINVAL, source + " is not a regular file");

    std::string base = vardeo::UserCacheDir() + "/mail";
    if (!vardeo::MakeDirectories(base, 0700))
        Throw(errno ? errno : ENOTDIR, "cannot create " + base);
    std::string dir = base + "/XXXXXX";
    if (!::mkdtemp(dir.data()))
        Throw(errno, "cannot create a directory in " + base);

    MailAttachment attachment;
    attachment.m_dir = dir;
    attachment.m_path = dir + "/" + SafeName(displayName);
    try {
        Fd out(::open(attachment.m_path.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.Get() < 0)
            Throw(errno, "cannot create " + attachment.m_path);
        CopyAll(in.Get(), out.Get(), attachment.m_path);
        if (::fsync(out.Get()) < 0 || ::close(out.Release()) < 0)
            Throw(errno, "cannot write " + attachment.m_path);
    } catch (...) {
        attachment.Discard();
        throw;
    }
    return attachment;
}

void MailAttachment::Discard() {
    if (!m_path.empty())
        ::unlink(m_path.c_str());
    if (!m_dir.empty())
        ::rmdir(m_dir.c_str());
    m_path.clear();
    m_dir.clear();
}
