// Thrown by CTiff when libtiff reports an error: the message is libtiff's
// module name, ": " (only when there is a module name) and its text, cut to
// 255 characters of text. Thrown by value, caught by const reference.
#pragma once

#include "platform/CException.h"

class CTiffException : public CException {
public:
    explicit CTiffException(std::string message) : CException(std::move(message)) {}
};
