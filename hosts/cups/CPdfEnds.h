// Whether a stream of bytes is a whole PDF, judged by its ends as it passes:
// it starts with "%PDF-" and its last line that is not blank is "%%EOF".
// A writer that was cut off (a filter that failed, a job cancelled half way)
// leaves no end-of-file marker, and an empty stream has neither.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>
#include <string>

class CPdfEnds {
public:
    void Add(const BYTE* data, std::size_t size);
    bool Complete() const;
    std::size_t Size() const { return m_nSize; }
    // Why the stream is not a whole PDF, in words; empty when it is.
    std::string Fault() const;

private:
    static constexpr std::size_t kTailBytes = 64;

    std::string m_strHead; // the first bytes, up to 5
    std::string m_strTail; // the last kTailBytes bytes
    std::size_t m_nSize = 0;
};
