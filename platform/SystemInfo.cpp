/*
 * Supplies the temporary directory path and a millisecond tick count from the POSIX environment
 * and the monotonic clock.
 */
#include "platform/SystemInfo.h"

#include <cstdlib>
#include <ctime>
#include <string>

extern "C" DWORD GetTempPathA(DWORD size, LPSTR buffer) {
    const char* env = std::getenv("TMPDIR");
    // A TMPDIR that is unset, empty or relative falls back to /tmp.
    std::string path = (env && env[0] == '/') ? env : "/tmp";
    if (path.back() != '/')
        path += '/';
    // The NUL must fit as well: "/var/tmp/" is 9 characters, so it needs a size of at least 10.
    if (!buffer || path.size() + 1 > size)
        return static_cast<DWORD>(path.size() + 1);
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

extern "C" DWORD GetTickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
              static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    // Truncating to 32 bits makes the count wrap about every 49.7 days.
    return static_cast<DWORD>(ms);
}
