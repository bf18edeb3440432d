/*
 * Judges whether a stream given in pieces is a whole PDF. It keeps only the total size, the first
 * five bytes and the last kTailBytes bytes, so the document itself is never held. Fault, called
 * after the last Add, tests in turn for emptiness, the "%PDF-" head and a final "%%EOF". Complete
 * is true when Fault gives no text.
 */
#include "hosts/cups/CPdfEnds.h"

#include <algorithm>

namespace {
constexpr char kHead[] = "%PDF-";
constexpr std::size_t kHeadBytes = sizeof kHead - 1;
constexpr char kEnd[] = "%%EOF";
} // namespace

void CPdfEnds::Add(const BYTE* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    m_nSize += size;
    // The head fills across calls: pieces of 2 and 10 bytes give "%P", then "DF-".
    if (m_strHead.size() < kHeadBytes)
        m_strHead.append(bytes, std::min(size, kHeadBytes - m_strHead.size()));
    // A piece at least as long as the tail replaces it; shorter pieces append, and the front is
    // trimmed back to kTailBytes.
    if (size >= kTailBytes) {
        m_strTail.assign(bytes + size - kTailBytes, kTailBytes);
    } else {
        m_strTail.append(bytes, size);
        if (m_strTail.size() > kTailBytes)
            m_strTail.erase(0, m_strTail.size() - kTailBytes);
    }
}

bool CPdfEnds::Complete() const {
    return Fault().empty();
}

std::string CPdfEnds::Fault() const {
    if (m_nSize == 0)
        return "the document is empty";
    // A document shorter than five bytes never matches and counts as not a PDF.
    if (m_strHead != kHead)
        return "the document is not a PDF";
    // Whitespace after the marker is allowed, so a tail ending in "%%EOF\r\n" passes.
    std::size_t end = m_strTail.find_last_not_of(" \t\r\n\f");
    const std::size_t markBytes = sizeof kEnd - 1;
    if (end == std::string::npos || end + 1 < markBytes ||
        m_strTail.compare(end + 1 - markBytes, markBytes, kEnd) != 0)
        return "the document ends before its end-of-file marker";
    return {};
}
