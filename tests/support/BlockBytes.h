// The bytes of a global memory block, for tests that compare or inspect one:
// BlockBytes(block) as a std::string, BlockBytes<std::vector<BYTE>>(block)
// where single bytes are looked at as numbers.
#pragma once

#include "platform/GlobalMemory.h"

#include <string>

template <typename Bytes = std::string> Bytes BlockBytes(HGLOBAL block) {
    const SIZE_T size = GlobalSize(block);
    if (size == 0)
        return Bytes();
    const auto* data = static_cast<const unsigned char*>(GlobalLock(block));
    Bytes bytes(data, data + size);
    GlobalUnlock(block);
    return bytes;
}
