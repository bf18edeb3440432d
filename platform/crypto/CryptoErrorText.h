// Words for the crypto layer's error codes, for messages that people read.
#pragma once

#include "platform/WinTypes.h"

#include <string>

namespace vardeo::crypto {

// What `code` (a GetLastError value of the crypto calls) means, e.g. "the
// PIN was wrong"; for codes without words of their own, "error 0x8009xxxx".
std::string CryptoErrorText(DWORD code);

} // namespace vardeo::crypto
