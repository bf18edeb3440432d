/*
 * Runs a program on a pseudo-terminal from forkpty, reads what it writes there, and types the
 * reply after the prompt appears. Finally it kills and reaps the program.
 */
#include "tests/support/RunOnTerminal.h"

#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

Outcome RunOnTerminal(const std::vector<std::string>& argv, const std::string& prompt,
                      const std::string& typed) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int terminal = -1;
    pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0)
        return {-1, "forkpty failed"};
    if (child == 0) {
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    std::string screen;
    bool done = prompt.empty();
    char buffer[256];
    pollfd ready{terminal, POLLIN, 0};
    // The loop ends when 60 s pass with no output, when poll fails, or when read gives no more
    // bytes, as happens once the program has closed its terminal.
    for (ssize_t n;
         ::poll(&ready, 1, 60000) > 0 && (n = ::read(terminal, buffer, sizeof buffer)) > 0;) {
        screen.append(buffer, static_cast<std::size_t>(n));
        if (!done && screen.find(prompt) != std::string::npos) {
            // A short write leaves done false, so the reply is sent again after the next read that
            // still finds the prompt.
            done =
                ::write(terminal, typed.data(), typed.size()) == static_cast<ssize_t>(typed.size());
        }
    }
    ::kill(child, SIGKILL); // when it is still running; an ended one keeps its status
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(terminal);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, screen};
}
