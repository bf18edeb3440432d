// Keeps a movable memory block locked for the object's life: Data() is the
// block's bytes (null for a null or invalid handle), unlocked when the object
// goes. The block itself stays its owner's.
#pragma once

#include "platform/GlobalMemory.h"

class CBlockLock {
public:
    explicit CBlockLock(HGLOBAL block)
        : m_hBlock(block), m_pData(block ? static_cast<BYTE*>(GlobalLock(block)) : nullptr) {}
    ~CBlockLock() {
        if (m_pData)
            GlobalUnlock(m_hBlock);
    }
    CBlockLock(const CBlockLock&) = delete;
    CBlockLock& operator=(const CBlockLock&) = delete;

    BYTE* Data() const { return m_pData; }

private:
    HGLOBAL m_hBlock;
    BYTE* m_pData;
};
