// The exception of the PDF reading and signing code: one message saying what
// went wrong. Thrown by value and caught by const reference; GetErrorMessage
// (inherited) copies the message, cut to the caller's buffer.
#pragma once

#include "platform/CException.h"

#include <string>

class CPDFException : public CException {
public:
    explicit CPDFException(std::string message = std::string(), DWORD error = 0)
        : CException(std::move(message)), m_dwError(error) {}

    // The crypto layer's error code when a crypto call failed (its GetLastError
    // value, also the message's "%X"), else 0.
    DWORD m_dwError = 0;
};
