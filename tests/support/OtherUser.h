// Acting as another user in tests: needs root (CI runs as root) and a machine
// that lets another user at least read what every user may read; tests skip
// with WhyNoOtherUser() otherwise.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

constexpr uid_t kOtherUser = 65534; // nobody

// Empty when tests can act as kOtherUser here, else the one-line reason.
std::string WhyNoOtherUser();

// Runs `fn` in a forked child as kOtherUser (its group, no others); the
// child's exit status is fn's result, -1 when it did not exit normally.
int AsOtherUser(const std::function<int()>& fn);

// A shell command prefix that runs the program after it as kOtherUser.
std::string AsOtherUserCommand();
