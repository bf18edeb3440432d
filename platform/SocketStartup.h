// The start and end calls of the socket layer. POSIX sockets need no set-up,
// so these only check the requested version (2.2 or newer is served) and keep
// a count of users, as callers written for a layer that must be started
// expect. Sockets themselves are plain POSIX descriptors.
#pragma once

#include "platform/WinTypes.h"

#include <atomic>

constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;

constexpr WORD MAKEWORD(BYTE low, BYTE high) {
    return WORD(low | (WORD(high) << 8));
}

namespace vardeo::detail {
inline std::atomic<int> g_socketUsers{0};
}

// 0 on success, WSAVERNOTSUPPORTED when the caller asks for a version below 2.2.
inline int WSAStartup(WORD versionRequested) {
    const BYTE major = BYTE(versionRequested & 0xFF);
    const BYTE minor = BYTE(versionRequested >> 8);
    if (major < 2 || (major == 2 && minor < 2))
        return WSAVERNOTSUPPORTED;
    ++vardeo::detail::g_socketUsers;
    return 0;
}

// 0 on success, WSANOTINITIALISED when there was no matching WSAStartup.
inline int WSACleanup() {
    int users = vardeo::detail::g_socketUsers.load();
    while (users > 0 && !vardeo::detail::g_socketUsers.compare_exchange_weak(users, users - 1)) {
    }
    return users > 0 ? 0 : WSANOTINITIALISED;
}
