// A password or PIN for a command: read from a file, from standard input or
// asked for at the terminal with echo off, never taken from the command line
// (where other users could see it), and wiped from memory when it goes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

class CliSecret {
public:
    static constexpr std::size_t kMaxBytes = 1024;

    CliSecret() = default;
    ~CliSecret();
    CliSecret(const CliSecret&) = delete;
    CliSecret& operator=(const CliSecret&) = delete;

    const std::string& Text() const { return m_text; }

    // The first line of `in`, without its line end; false when it cannot be
    // read or is longer than kMaxBytes.
    bool ReadLine(std::FILE* in);
    // The first line of the file at `path`; false with the reason in `why`.
    bool ReadFile(const std::string& path, std::string& why);
    // Shows `prompt` on standard error and reads one line from the terminal
    // on standard input without echoing it; false when that is no terminal.
    bool Ask(const std::string& prompt);

    static bool InputIsTerminal();

private:
    std::string m_text;
};
