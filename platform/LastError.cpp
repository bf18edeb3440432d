/*
 * Keeps the last-error code and its message per thread, so one thread's failure never shows up in
 * another's, and maps errno values to system error codes.
 */
#include "platform/LastError.h"

#include <cerrno>

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
thread_local std::string t_lastMessage;
} // namespace

extern "C" void SetLastError(DWORD code) {
    t_lastError = code;
    t_lastMessage.clear();
}

extern "C" DWORD GetLastError() {
    return t_lastError;
}

void SetLastErrorMessage(DWORD code, std::string message) {
    t_lastError = code;
    t_lastMessage = std::move(message);
}

std::string GetLastErrorMessage() {
    return t_lastMessage;
}

DWORD ErrorFromErrno(int err) {
    switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOENT:
        return ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return ERROR_BAD_PATHNAME;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return ERROR_DISK_FULL;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    // Any errno not listed above, such as EIO, is reported as a write fault.
    default:
        return ERROR_WRITE_FAULT;
    }
}
