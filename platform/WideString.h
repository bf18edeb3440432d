// Conversions between the 8-bit text used inside the deliverables (UTF-8) and
// the wide text (UTF-16) used at platform interfaces.
//
// Malformed input never fails a conversion: a byte or code unit that does not
// form a character becomes U+FFFD. The bounded forms write into a caller's
// buffer, always NUL-terminate it when it has room for at least the NUL, and
// never split a character; they return the number of units written without
// the NUL.
#pragma once

#include "platform/WinTypes.h"

#include <string>
#include <string_view>

std::u16string Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::u16string_view text);

// Length of a NUL-terminated wide string, in code units.
std::size_t WideLength(const WCHAR* text);

// Copies `text` (UTF-8, NUL-terminated) into `out`, at most `outChars` units including the NUL.
std::size_t Utf8ToWideBuf(const char* text, WCHAR* out, std::size_t outChars);

// Copies `text` (UTF-16, NUL-terminated) into `out`, at most `outBytes` bytes including the NUL.
std::size_t WideToUtf8Buf(const WCHAR* text, char* out, std::size_t outBytes);

// View of a NUL-terminated wide string (empty for null).
inline std::u16string_view WideView(const WCHAR* text) {
    return text ? std::u16string_view(text, WideLength(text)) : std::u16string_view();
}
