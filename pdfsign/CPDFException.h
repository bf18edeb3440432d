// The exception of the PDF reading and signing code: one message saying what
// went wrong. Thrown by value and caught by const reference; GetErrorMessage
// (inherited) copies the message, cut to the caller's buffer.
#pragma once

#include "platform/CException.h"

#include <string>

class CPDFException : public CException {
public:
    explicit CPDFException(std::string message = std::string()) : CException(std::move(message)) {}
};
