/*
 * Holds one line of secret text read from a stream, a file or the terminal, and wipes its bytes
 * with OPENSSL_cleanse when it goes. ReadFile and Ask both go through ReadLine, which applies the
 * kMaxBytes limit. Ask uses the EchoOff guard so the terminal's saved settings come back on every
 * return path.
 */
#include "hosts/cli/CliSecret.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <termios.h>
#include <unistd.h>

namespace {

// Turns the terminal's echo off for as long as it lives.
class EchoOff {
public:
    explicit EchoOff(int fd) : m_fd(fd) {
        if (::tcgetattr(fd, &m_saved) != 0)
            return;
        termios quiet = m_saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        // ECHONL still echoes the newline, so the prompt's line ends when Enter is pressed while
        // the typed characters stay hidden.
        quiet.c_lflag |= ECHONL;
        // Active stays false if the change fails; the destructor then restores nothing and Ask
        // refuses to read.
        m_active = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (m_active)
            ::tcsetattr(m_fd, TCSAFLUSH, &m_saved);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    bool Active() const { return m_active; }

private:
    int m_fd;
    termios m_saved{};
    bool m_active = false;
};

} // namespace

CliSecret::~CliSecret() {
    if (!m_text.empty())
        OPENSSL_cleanse(m_text.data(), m_text.size());
}

bool CliSecret::ReadLine(std::FILE* in) {
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n') {
        // A line longer than kMaxBytes is refused rather than cut short.
        if (m_text.size() >= kMaxBytes)
            return false;
        m_text.push_back(static_cast<char>(c));
    }
    // A trailing carriage return from a CRLF line end is dropped.
    if (!m_text.empty() && m_text.back() == '\r')
        m_text.pop_back();
    return !std::ferror(in);
}

bool CliSecret::ReadFile(const std::string& path, std::string& why) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        why = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    bool ok = ReadLine(f);
    std::fclose(f);
    if (!ok)
        why = "cannot read its first line (at most " + std::to_string(kMaxBytes) + " bytes)";
    return ok;
}

bool CliSecret::Ask(const std::string& prompt) {
    if (!InputIsTerminal())
        return false;
    // Echo goes off before the prompt shows, so nothing typed after it is
    // echoed or thrown away with the input that came before it.
    EchoOff quiet(STDIN_FILENO);
    if (!quiet.Active())
        return false;
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    return ReadLine(stdin);
}

bool CliSecret::InputIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}
