/*
 * Answers PIN and passphrase requests for the command line. Install puts Ask in as the process's
 * prompt through CPinPrompt::Set and keeps the prompt it replaces; the destructor restores that
 * one. Ask asks at the terminal on every request, but reads a file or standard input only for the
 * first request, setting m_bGiven so later requests fail. A file read error is kept in
 * m_strFileProblem, prefixed with the path.
 */
#include "hosts/cli/CliPinReader.h"

#include "hosts/cli/CliSecret.h"

#include <cstdio>

CliPinReader::CliPinReader(From from, std::string file)
    : m_from(from), m_strFile(std::move(file)) {}

CliPinReader::~CliPinReader() {
    if (m_bInstalled)
        CPinPrompt::Set(std::move(m_previous));
}

void CliPinReader::Install() {
    // The lambda captures this, so the reader must outlive its installation; the destructor's
    // restore ends it.
    m_previous = CPinPrompt::Set(
        [this](const PinRequest& request, CSecret& pin) { return Ask(request, pin); });
    m_bInstalled = true;
}

std::string CliPinReader::Question(const PinRequest& request) {
    std::string text;
    if (request.retry)
        text += request.passphrase ? "Wrong passphrase. " : "Wrong PIN. ";
    if (request.finalTry)
        text += "One more wrong PIN locks the token. ";
    else if (request.countLow)
        text += "Few tries are left. ";
    if (request.passphrase)
        return text + "Passphrase of the key of \"" + request.certificate + "\" (" + request.token +
               "): ";
    return text + "PIN of \"" + request.token + "\" for signing with \"" + request.certificate +
           "\": ";
}

bool CliPinReader::Ask(const PinRequest& request, CSecret& pin) {
    CliSecret answer;
    bool ok = false;
    if (m_from == From::Terminal) {
        // Only someone at the terminal can answer: with standard input taken
        // from elsewhere (a script, a pipe) there is nobody to ask. An empty
        // answer cancels.
        ok = answer.Ask(Question(request)) && !answer.Text().empty();
    } else {
        if (m_bGiven)
            return false; // the one PIN we had was refused
        m_bGiven = true;
        if (m_from == From::Stdin)
            ok = answer.ReadLine(stdin);
        else if (!(ok = answer.ReadFile(m_strFile, m_strFileProblem)))
            m_strFileProblem = m_strFile + ": " + m_strFileProblem;
    }
    if (ok)
        pin.Text() = answer.Text();
    return ok;
}
