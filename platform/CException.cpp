/*
 * Turns the virtual GetMessage text into the two forms callers read: a NUL-terminated copy in a
 * caller's buffer, and what()'s pointer.
 */
#include "platform/CException.h"

#include <algorithm>
#include <cstring>

BOOL CException::GetErrorMessage(char* buffer, UINT maxLength, UINT* /*helpContext*/) const {
    std::string message = GetMessage();
    if (buffer && maxLength > 0) {
        std::size_t n = std::min<std::size_t>(message.size(), maxLength - 1);
        std::memcpy(buffer, message.data(), n);
        buffer[n] = '\0';
    }
    return message.empty() ? FALSE : TRUE;
}

const char* CException::what() const noexcept {
    try {
        // Kept in a member so the returned pointer outlives this call.
        m_what = GetMessage();
        return m_what.c_str();
    } catch (...) {
        return "exception";
    }
}
