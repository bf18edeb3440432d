/*
 * Converts text between UTF-8 and UTF-16, both as owned strings and into caller buffers that end
 * in a NUL. Each conversion decodes one code point at a time and encodes it at once. Malformed
 * input becomes U+FFFD and decoding goes on. The buffer versions stop before the first character
 * that would not fit whole.
 */
#include "platform/WideString.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one character from UTF-8 at `p` (before `end`); advances `p`.
char32_t DecodeUtf8(const unsigned char*& p, const unsigned char* end) {
    unsigned char c = *p++;
    if (c < 0x80)
        return c;
    int extra;
    char32_t cp;
    char32_t min;
    // The lead byte fixes the count of continuation bytes and the smallest value that length may
    // encode. Leads 0x80 to 0xBF and 0xF8 to 0xFF fall to the else branch.
    if ((c & 0xE0) == 0xC0) {
        extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
        return kReplacement;
    }
    for (int i = 0; i < extra; ++i) {
        // A bad continuation byte is left unconsumed, so it starts the next decode. A sequence cut
        // short by `end` still uses up the bytes it had.
        if (p == end || (*p & 0xC0) != 0x80)
            return kReplacement;
        cp = (cp << 6) | (*p++ & 0x3F);
    }
    // This rejects overlong forms (C0 80 would give 0 < 0x80), values past U+10FFFF (leads F5 to
    // F7) and encoded surrogates (ED A0 80 gives 0xD800).
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return kReplacement;
    return cp;
}

// Decodes one character from UTF-16 at `p` (before `end`); advances `p`.
char32_t DecodeUtf16(const char16_t*& p, const char16_t* end) {
    char16_t u = *p++;
    if (u < 0xD800 || u > 0xDFFF)
        return u;
    // Only a high surrogate that is followed by a low one pairs up. For example, D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (u <= 0xDBFF && p != end && *p >= 0xDC00 && *p <= 0xDFFF) {
        char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (*p - 0xDC00);
        ++p;
        return cp;
    }
    // A lone surrogate becomes U+FFFD, and the unit after it is not consumed.
    return kReplacement;
}

// `out` needs 4 bytes. For example, U+20AC encodes as E2 82 AC.
std::size_t EncodeUtf8(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// For example, 0x1F600 - 0x10000 = 0xF600 splits into D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
std::size_t EncodeUtf16(char32_t cp, char16_t* out) {
    if (cp < 0x10000) {
        out[0] = static_cast<char16_t>(cp);
        return 1;
    }
    cp -= 0x10000;
    out[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    return 2;
}

} // namespace

std::u16string Utf8ToWide(std::string_view text) {
    std::u16string out;
    // The reserve is enough, because no input byte or sequence yields more UTF-16 units than it
    // has bytes.
    out.reserve(text.size());
    auto p = reinterpret_cast<const unsigned char*>(text.data());
    auto end = p + text.size();
    char16_t units[2];
    while (p != end)
        out.append(units, EncodeUtf16(DecodeUtf8(p, end), units));
    return out;
}

std::string WideToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    const char16_t* p = text.data();
    const char16_t* end = p + text.size();
    char bytes[4];
    while (p != end)
        out.append(bytes, EncodeUtf8(DecodeUtf16(p, end), bytes));
    return out;
}

std::size_t WideLength(const WCHAR* text) {
    std::size_t n = 0;
    if (text)
        while (text[n])
            ++n;
    return n;
}

// `outChars` counts the NUL and the return value does not. With outChars 3, the text "a" followed
// by U+1F600 writes "a" and returns 1, because the surrogate pair needs two slots and only one is
// left. A null `text` gives an empty string.
std::size_t Utf8ToWideBuf(const char* text, WCHAR* out, std::size_t outChars) {
    if (!out || outChars == 0)
        return 0;
    std::size_t n = 0;
    if (text) {
        auto p = reinterpret_cast<const unsigned char*>(text);
        auto end = p + std::strlen(text);
        char16_t units[2];
        while (p != end) {
            std::size_t k = EncodeUtf16(DecodeUtf8(p, end), units);
            if (n + k > outChars - 1)
                break;
            for (std::size_t i = 0; i < k; ++i)
                out[n++] = units[i];
        }
    }
    out[n] = 0;
    return n;
}

std::size_t WideToUtf8Buf(const WCHAR* text, char* out, std::size_t outBytes) {
    // A null buffer or a size of 0 leaves nothing written, not even a NUL.
    if (!out || outBytes == 0)
        return 0;
    std::size_t n = 0;
    if (text) {
        const char16_t* p = text;
        const char16_t* end = p + WideLength(text);
        char bytes[4];
        while (p != end) {
            std::size_t k = EncodeUtf8(DecodeUtf16(p, end), bytes);
            // The whole UTF-8 sequence must fit before the NUL. With outBytes 4, "é€" stops after
            // the 2 bytes of é.
            if (n + k > outBytes - 1)
                break;
            std::memcpy(out + n, bytes, k);
            n += k;
        }
    }
    out[n] = 0;
    return n;
}
