// Root of the exception family thrown inside the deliverables. Exceptions are
// thrown by value and caught by const reference; an entry point that a host
// calls catches them and turns them into the status the host expects.
#pragma once

#include "platform/WinTypes.h"

#include <exception>
#include <string>

class CException : public std::exception {
public:
    CException() = default;
    explicit CException(std::string message) : m_strMessage(std::move(message)) {}
    ~CException() override = default;

    // Copies the message into `buffer`, cut to fit `maxLength` bytes including
    // the terminating NUL; TRUE when there is a message. The help context is
    // left untouched.
    virtual BOOL GetErrorMessage(char* buffer, UINT maxLength, UINT* helpContext = nullptr) const;

    // The whole message.
    virtual std::string GetMessage() const { return m_strMessage; }

    const char* what() const noexcept override;

protected:
    std::string m_strMessage;

private:
    mutable std::string m_what;
};
