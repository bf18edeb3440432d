// Thrown when a caller passes an argument or an index outside what an
// operation accepts.
#pragma once

#include "platform/CException.h"

class CInvalidArgException : public CException {
public:
    explicit CInvalidArgException(std::string message = "invalid argument")
        : CException(std::move(message)) {}
};
