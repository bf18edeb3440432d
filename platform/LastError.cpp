#include "platform/LastError.h"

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
