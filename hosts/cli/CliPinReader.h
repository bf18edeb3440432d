// Where `vardeo` takes a PIN or passphrase from when a key asks for one:
// the first line of a file (--pin-file F), the first line of standard input
// (--pin-stdin), or the terminal, asked with echo off when standard input is
// one. Never the command line.
//
// A file or standard input gives one PIN: when the token refuses it, the
// next request is answered "cancelled", so a wrong PIN in a file is tried
// once, never again and again until the token locks. At the terminal the user
// is asked again after a wrong PIN and cancels with an empty line or end of
// input.
#pragma once

#include "platform/crypto/CPinPrompt.h"

#include <string>

class CliPinReader {
public:
    enum class From { Terminal, File, Stdin };

    CliPinReader(From from, std::string file = std::string());
    // Installs this reader as the process's PIN prompt; the one before comes
    // back when the reader goes.
    void Install();
    ~CliPinReader();
    CliPinReader(const CliPinReader&) = delete;
    CliPinReader& operator=(const CliPinReader&) = delete;

    // Why the PIN file could not be read when a key asked for it; empty
    // when it was read or never asked for.
    const std::string& FileProblem() const { return m_strFileProblem; }

private:
    // What the terminal shows when asking for `request`.
    static std::string Question(const PinRequest& request);
    bool Ask(const PinRequest& request, CSecret& pin);

    From m_from;
    std::string m_strFile;
    std::string m_strFileProblem;
    bool m_bGiven = false;
    bool m_bInstalled = false;
    CPinPrompt::Prompt m_previous;
};
