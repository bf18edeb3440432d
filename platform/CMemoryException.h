// Thrown when memory for an operation cannot be had.
#pragma once

#include "platform/CException.h"

class CMemoryException : public CException {
public:
    explicit CMemoryException(std::string message = "out of memory")
        : CException(std::move(message)) {}
};
