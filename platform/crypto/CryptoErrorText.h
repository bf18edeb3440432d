// Words for the crypto layer's error codes, for messages that people read.
#pragma once

#include "platform/WinTypes.h"

#include <string>

namespace vardeo::crypto {

// What `code` (a GetLastError value of the crypto calls) means, e.g. "the
// PIN was wrong"; for codes without words of their own, "error 0x8009xxxx".
std::string CryptoErrorText(DWORD code);

// OpenSSL's words for the newest error on this thread's error queue
// ("unknown reason" when the queue is empty); the queue is cleared.
std::string OpenSslReason();

} // namespace vardeo::crypto
