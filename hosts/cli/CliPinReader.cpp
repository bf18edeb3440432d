#include "hosts/cli/CliPinReader.h"

#include <cstdio>
#include <termios.h>
#include <unistd.h>

CliPinReader::CliPinReader(From from, std::string file)
    : m_from(from), m_strFile(std::move(file)) {}

CliPinReader::~CliPinReader() {
    if (m_bInstalled)
        CPinPrompt::Set(std::move(m_previous));
}

void CliPinReader::Install() {
    m_previous = CPinPrompt::Set(
        [this](const PinRequest& request, CSecret& pin) { return Ask(request, pin); });
    m_bInstalled = true;
}

bool CliPinReader::ReadLine(std::FILE* in, CSecret& line) {
    line.Clear();
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n') {
        if (line.Text().size() >= kMaxLine)
            return false;
        line.Text().push_back(static_cast<char>(c));
    }
    if (!line.Text().empty() && line.Text().back() == '\r')
        line.Text().pop_back();
    return !std::ferror(in);
}

bool CliPinReader::Ask(const PinRequest& request, CSecret& pin) {
    if (m_from != From::Terminal) {
        if (m_bGiven)
            return false; // the one PIN we had was refused
        m_bGiven = true;
        if (m_from == From::Stdin)
            return ReadLine(stdin, pin);
        std::FILE* f = std::fopen(m_strFile.c_str(), "rb");
        if (!f)
            return false;
        bool ok = ReadLine(f, pin);
        std::fclose(f);
        return ok;
    }

    // Only someone at the terminal can answer: with standard input taken
    // from elsewhere (a script, a pipe) there is nobody to ask.
    if (!::isatty(STDIN_FILENO))
        return false;
    std::FILE* tty = std::fopen("/dev/tty", "r+");
    if (!tty)
        return false;
    std::string prompt;
    if (request.retry)
        prompt += "Wrong PIN. ";
    if (request.finalTry)
        prompt += "One more wrong PIN locks the token. ";
    else if (request.countLow)
        prompt += "Few tries are left. ";
    prompt += std::string(request.passphrase ? "Passphrase of the key of \"" : "PIN of \"") +
              request.token + (request.passphrase ? "\" for \"" : "\" for signing with \"") +
              request.certificate + "\": ";
    std::fputs(prompt.c_str(), tty);
    std::fflush(tty);
    termios saved{};
    const bool terminal = ::tcgetattr(fileno(tty), &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(fileno(tty), TCSAFLUSH, &quiet);
    }
    bool ok = ReadLine(tty, pin) && !pin.Empty();
    if (terminal)
        ::tcsetattr(fileno(tty), TCSAFLUSH, &saved);
    std::fputs("\n", tty);
    std::fclose(tty);
    return ok;
}
