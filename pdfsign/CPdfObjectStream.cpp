/*
 * Reads the header of a decoded object stream into a table of object numbers and offsets, then
 * parses single values from the same bytes. Load must run first: it fills m_objects and hands the
 * bytes, plus one trailing space, to the grammar's lexer in memory mode. ReadObject looks an index
 * up in that table, checks that it holds the requested number, seeks there and parses one value.
 * Malformed input gives false and a message.
 */
#include "pdfsign/CPdfObjectStream.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Only a number with no fraction in [0, limit] passes: a null value, a non-number, 3.5 or -1 gives
// false and leaves `out` untouched.
bool WholeNumber(const PdfValue* value, double limit, long long& out) {
    const double* number = value ? value->Number() : nullptr;
    if (!number || *number != std::floor(*number) || *number < 0 || *number > limit)
        return false;
    out = static_cast<long long>(*number);
    return true;
}

// The six PDF white-space bytes, NUL included.
bool IsSpace(char c) {
    return c == '\0' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// The next unsigned decimal number in bytes [at, end); FALSE when something
// else comes first or it exceeds `limit`.
bool NextNumber(const std::string& bytes, std::size_t& at, std::size_t end,
                unsigned long long limit, unsigned long long& out) {
    while (at < end && IsSpace(bytes[at]))
        ++at;
    if (at == end || bytes[at] < '0' || bytes[at] > '9')
        return false;
    out = 0;
    for (; at < end && bytes[at] >= '0' && bytes[at] <= '9'; ++at) {
        out = out * 10 + static_cast<unsigned>(bytes[at] - '0');
        // Checked after every digit, so `out` never goes past limit*10+9 and cannot wrap.
        if (out > limit)
            return false;
    }
    // A number must end at white space or at `end`: "12x" fails instead of giving 12.
    return at == end || IsSpace(bytes[at]);
}

} // namespace

bool CPdfObjectStream::Load(const PdfDictionaryPayload& dictionary, std::string bytes,
                            std::string& error) {
    long long count = 0, first = 0;
    if (!WholeNumber(FindKey(dictionary, "N"), kMaxObjects, count)) {
        error = "its /N is missing or not a number from 0 to " + std::to_string(kMaxObjects);
        return false;
    }
    // /First may equal the size (an empty body), but then the offset check below refuses every
    // object.
    if (!WholeNumber(FindKey(dictionary, "First"), static_cast<double>(bytes.size()), first)) {
        error = "its /First is missing or not an offset inside its " +
                std::to_string(bytes.size()) + " bytes";
        return false;
    }
    const auto headerEnd = static_cast<std::size_t>(first);
    std::size_t at = 0;
    m_objects.clear();
    // Each pair takes at least four bytes ("1 0 "), so a large /N with a short header reserves
    // little: /N 1048576 with /First 20 reserves 6.
    m_objects.reserve(static_cast<std::size_t>(std::min<long long>(count, first / 4 + 1)));
    for (long long i = 0; i < count; ++i) {
        unsigned long long number = 0, offset = 0;
        if (!NextNumber(bytes, at, headerEnd, std::numeric_limits<LONG>::max(), number) ||
            !NextNumber(bytes, at, headerEnd, std::numeric_limits<LONG>::max(), offset)) {
            error = "its header before /First " + std::to_string(first) + " does not hold " +
                    std::to_string(count) + " pairs of object number and offset";
            m_objects.clear();
            return false;
        }
        // Offsets count from /First. With 100 bytes and /First 40, offset 59 is the last byte and
        // 60 is refused.
        if (offset >= bytes.size() - headerEnd) {
            error = "object " + std::to_string(number) + " is at offset " + std::to_string(offset) +
                    " after /First, past its end";
            m_objects.clear();
            return false;
        }
        // Stored as an offset from the start of the bytes, ready for SeekTo.
        m_objects.emplace_back(static_cast<LONG>(number), headerEnd + offset);
    }
    // The lexer never reads the last byte as a token: a space ends the
    // last value.
    bytes += ' ';
    // No token is read yet; the SeekTo in ReadObject places the lexer.
    m_grammar.GetLex().OpenMemory(std::move(bytes));
    return true;
}

bool CPdfObjectStream::ReadObject(LONG nIndex, LONG nObject, PdfObject& object,
                                  std::string& error) {
    if (nIndex < 0 || static_cast<std::size_t>(nIndex) >= m_objects.size()) {
        error = "object " + std::to_string(nObject) + " is listed at index " +
                std::to_string(nIndex) + ", but the stream holds " +
                std::to_string(m_objects.size()) + " objects";
        return false;
    }
    const auto& [number, offset] = m_objects[static_cast<std::size_t>(nIndex)];
    // The index comes from a cross-reference entry, so the header must agree with it before
    // anything is parsed.
    if (number != nObject) {
        error = "index " + std::to_string(nIndex) + " holds object " + std::to_string(number) +
                ", not " + std::to_string(nObject);
        return false;
    }
    m_grammar.GetLex().SeekTo(static_cast<LONGLONG>(offset));
    object.nObject = nObject;
    object.nGeneration = 0;
    if (!m_grammar.ParseValue(object.value)) {
        // A value that fails to parse is not left half-filled.
        object.value.Clear();
        error = "object " + std::to_string(nObject) + " at index " + std::to_string(nIndex) +
                " does not parse";
        return false;
    }
    return true;
}
