/*
 * Turns a file to be printed into something printable. The constructor checks the file and asks
 * libmagic for its MIME type. PDF, PostScript and binary PNM are kept as they are; other accepted
 * kinds go through external converters that write PostScript into temporary files. Run forks each
 * converter with its standard input and output on given descriptors, caps its output size and CPU
 * time, and reports failure as a CException quoting the converter's first error line. The
 * temporary files live in m_files, so the converted file named by m_path exists as long as the
 * DocumentConverter does.
 */
#include "hosts/cli/DocumentConverter.h"

#include "platform/CException.h"
#include "platform/FdIo.h"
#include "platform/UniqueFd.h"

#include <magic.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Paper {
    const char* name;
    const char* widthInches;
    const char* heightInches;
    int widthPoints;
    int heightPoints;
};

// Each size is given in inches for pnmtops and in PostScript points (1/72 inch) for the text page
// header; the names are what IsPaper accepts.
const Paper kPapers[] = {
    {"a4", "8.27", "11.69", 595, 842},
    {"letter", "8.5", "11", 612, 792},
};

const Paper& FindPaper(const std::string& name) {
    for (const Paper& p : kPapers)
        if (name == p.name)
            return p;
    throw CException("unknown paper size \"" + name + "\"");
}

// A libmagic cookie, closed on every path.
class Magic {
public:
    explicit Magic(int flags) : m_cookie(::magic_open(flags)) {
        // magic_load with null loads libmagic's default database; the error text comes from the
        // cookie when there is one.
        if (!m_cookie || ::magic_load(m_cookie, nullptr) != 0)
            throw CException(
                std::string("cannot tell file types: ") +
                (m_cookie && ::magic_error(m_cookie) ? ::magic_error(m_cookie) : "libmagic fails"));
    }
    ~Magic() {
        if (m_cookie)
            ::magic_close(m_cookie);
    }
    Magic(const Magic&) = delete;
    Magic& operator=(const Magic&) = delete;

    // What libmagic says of the file open at `fd`; it reads from the start.
    std::string Describe(int fd) {
        ::lseek(fd, 0, SEEK_SET);
        // The rewind after the call matters because the same descriptor later becomes a
        // converter's standard input, which reads from the current offset.
        const char* text = ::magic_descriptor(m_cookie, fd);
        ::lseek(fd, 0, SEEK_SET);
        if (!text)
            throw CException(std::string("cannot tell its type: ") +
                             (::magic_error(m_cookie) ? ::magic_error(m_cookie) : "unknown"));
        return text;
    }

private:
    magic_t m_cookie;
};

// The first line a converter wrote on its standard error, if any.
std::string FirstLine(int fd) {
    char buffer[512] = {};
    // pread from offset 0 is used because the child's writes left the shared offset at the end. At
    // most 511 bytes are read, so a longer first line is cut.
    ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    std::string text = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    text = text.substr(0, text.find('\n'));
    return text;
}

// Runs `args` with `in` as standard input and `out` as standard output;
// throws CException saying which converter failed and why.
void Run(const std::vector<std::string>& args, int in, int out) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The child's standard error goes to an anonymous memory file so a failure can quote the
    // converter's own words. MFD_CLOEXEC keeps it out of other programs, while dup2 onto
    // descriptor 2 gives this child a copy without the flag.
    UniqueFd errors(::memfd_create("converter-errors", MFD_CLOEXEC));
    if (!errors.Valid())
        throw CException(std::string("cannot run ") + args[0] + ": " + std::strerror(errno));
    // The limits are built before fork, so the child only has to call setrlimit.
    const rlimit outputLimit{DocumentConverter::kMaxOutputBytes,
                             DocumentConverter::kMaxOutputBytes};
    const rlimit cpuLimit{DocumentConverter::kMaxCpuSeconds, DocumentConverter::kMaxCpuSeconds};
    const int errorsFd = errors.Get();

    pid_t pid = ::fork();
    if (pid < 0)
        throw CException(std::string("cannot run ") + args[0] + ": " + std::strerror(errno));
    // In the child, RLIMIT_FSIZE raises SIGXFSZ on a write past kMaxOutputBytes, and RLIMIT_CPU
    // sends SIGXCPU after kMaxCpuSeconds. Exit 127 marks a program not found, and 126 marks any
    // other start failure.
    if (pid == 0) {
        // Only calls that are safe between fork and exec.
        if (::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
            ::dup2(errorsFd, STDERR_FILENO) < 0 || ::setrlimit(RLIMIT_FSIZE, &outputLimit) < 0 ||
            ::setrlimit(RLIMIT_CPU, &cpuLimit) < 0)
            ::_exit(126);
        ::execvp(argv[0], argv.data());
        ::_exit(errno == ENOENT ? 127 : 126);
    }
    int status = 0;
    // Retries waitpid when a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return;
    std::string why;
    // The size and CPU limits show up as the signals they raise. kMaxOutputBytes >> 20 gives whole
    // megabytes, so 33554432 prints as 32.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        why = "it is not installed (scripts/setup-deps.sh installs it)";
    else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ)
        why = "its output grew past " + std::to_string(DocumentConverter::kMaxOutputBytes >> 20) +
              " MB";
    else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)
        why = "it ran longer than " + std::to_string(DocumentConverter::kMaxCpuSeconds) + " s";
    else if (WIFSIGNALED(status))
        why = std::string("it was ended by signal ") + ::strsignal(WTERMSIG(status));
    else
        why = "it ended with status " + std::to_string(WEXITSTATUS(status));
    // The converter's own first error line, when it wrote one, replaces the reason derived from
    // its status.
    std::string said = FirstLine(errorsFd);
    throw CException(args[0] + " cannot convert it: " + (said.empty() ? why : said));
}

// A new private temporary file kept by `files` until the converter goes.
int NewFile(std::vector<std::unique_ptr<CliTempFile>>& files) {
    // The returned descriptor belongs to the CliTempFile held in `files` and stays open as long as
    // that vector holds it.
    files.push_back(std::make_unique<CliTempFile>("vardeo-convert"));
    if (files.back()->Fd() < 0)
        throw CException(std::string("cannot make a temporary file: ") + std::strerror(errno));
    return files.back()->Fd();
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

} // namespace

DocumentConverter::DocumentConverter(const std::string& input, const std::string& paper) {
    // Called for its throw alone, so an unknown paper name fails before the input is opened.
    FindPaper(paper);
    UniqueFd fd(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid())
        throw CException(std::string("cannot be read: ") + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.Get(), &st) < 0)
        throw CException(std::string("cannot be read: ") + std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        throw CException("is a directory");
    if (!S_ISREG(st.st_mode))
        throw CException("is not a regular file");
    // Empty files are refused before libmagic is asked.
    if (st.st_size == 0)
        throw CException("is empty");

    const std::string mime = Magic(MAGIC_MIME_TYPE).Describe(fd.Get());
    // The first two bytes tell raw PNM ("P4" to "P6") from the ASCII kinds, which share the
    // image/x-portable- MIME prefix. A short read leaves zeros, which counts as not raw.
    char head[2] = {};
    ::pread(fd.Get(), head, sizeof head, 0);
    const bool binaryPnm = head[0] == 'P' && head[1] >= '4' && head[1] <= '6';
    m_path = input;
    // PDF, PostScript and binary PNM keep m_path as the input itself; every other accepted kind
    // replaces it with a converted PostScript file.
    if (mime == "application/pdf") {
        m_type = "PDF";
    } else if (mime == "application/postscript") {
        m_type = "PostScript";
    } else if (StartsWith(mime, "image/x-portable-") && binaryPnm) {
        m_type = "PNM image";
    } else if (StartsWith(mime, "image/x-portable-")) {
        m_type = "ASCII PNM image";
        // ASCII PNM needs no decoder; pnmtops reads the input as it is.
        ConvertImage(fd.Get(), nullptr, paper);
    } else if (mime == "image/png") {
        m_type = "PNG image";
        ConvertImage(fd.Get(), "pngtopnm", paper);
    } else if (mime == "image/jpeg") {
        m_type = "JPEG image";
        ConvertImage(fd.Get(), "jpegtopnm", paper);
    } else if (mime == "image/tiff") {
        m_type = "TIFF image";
        ConvertImage(fd.Get(), "tifftopnm", paper);
    } else if (StartsWith(mime, "text/")) {
        m_type = "plain text";
        // A second libmagic pass names the character set, which decides the encoding option passed
        // to paps.
        ConvertText(fd.Get(), Magic(MAGIC_MIME_ENCODING).Describe(fd.Get()), paper);
    } else {
        std::string found = Magic(MAGIC_NONE).Describe(fd.Get());
        // For example, "Zip archive data, at least v2.0 to extract" becomes "Zip archive data".
        found = found.substr(0, found.find(',')); // its kind, without the details
        throw CException("cannot be printed: it is " + found + " (" + mime +
                         "); vardeo prints PDF, PostScript, PNM, PNG, JPEG, TIFF and plain text");
    }
}

DocumentConverter::~DocumentConverter() = default;

bool DocumentConverter::IsPaper(const std::string& paper) {
    for (const Paper& p : kPapers)
        if (paper == p.name)
            return true;
    return false;
}

void DocumentConverter::ConvertImage(int input, const char* decoder, const std::string& paper) {
    int pnm = input;
    if (decoder) {
        pnm = NewFile(m_files);
        std::vector<std::string> args{decoder};
        // pngtopnm gets -mix -background=white so transparent areas are blended onto white.
        if (std::strcmp(decoder, "pngtopnm") == 0)
            args.insert(args.end(), {"-mix", "-background=white"});
        // The decoder's writes leave the shared offset of pnm at its end, so the file is rewound
        // before pnmtops reads it.
        Run(args, input, pnm);
        ::lseek(pnm, 0, SEEK_SET);
    }
    const Paper& page = FindPaper(paper);
    int ps = NewFile(m_files);
    // -setpage writes the paper size into the PostScript, -noturn keeps the image from being
    // rotated, and width and height give the page in inches.
    Run({"pnmtops", "-setpage", "-noturn", std::string("-width=") + page.widthInches,
         std::string("-height=") + page.heightInches},
        pnm, ps);
    // The last file made is the PostScript, so it becomes the document to print.
    m_path = m_files.back()->Path();
}

void DocumentConverter::ConvertText(int input, const std::string& charset,
                                    const std::string& paper) {
    const Paper& page = FindPaper(paper);
    int ps = NewFile(m_files);
    // paps lays the text out for the paper; this line makes the page that size.
    std::string header = "%!PS-Adobe-3.0\n<< /PageSize [" + std::to_string(page.widthPoints) + " " +
                         std::to_string(page.heightPoints) + "] >> setpagedevice\n";
    // The header is written first; paps then appends after it, because the child shares this
    // descriptor's offset.
    if (!vardeo::WriteAll(ps, header.data(), header.size()))
        throw CException(std::string("cannot write a temporary file: ") + std::strerror(errno));
    std::vector<std::string> args{"paps", std::string("--paper=") + page.name};
    // libmagic names the character set; text that is not UTF-8 is taken as Latin-1
    // unless it is found to be something paps can read itself.
    if (charset == "unknown-8bit" || charset == "binary")
        args.push_back("--encoding=ISO-8859-1");
    else if (charset != "utf-8" && charset != "us-ascii")
        args.push_back("--encoding=" + charset);
    Run(args, input, ps);
    // The PostScript file in m_files, header and paps output together, becomes the document to
    // print.
    m_path = m_files.back()->Path();
}
