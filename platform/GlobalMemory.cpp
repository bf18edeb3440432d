/*
 * Implements handle-based memory blocks over malloc. A process-wide BlockTable holds one Block per
 * slot, and each handle packs the slot number with the slot's generation. Find therefore rejects
 * handles for slots that never existed and for freed slots, whose generation Remove bumped. Every
 * entry point holds the table mutex for its whole run, including the realloc, and reports failures
 * through SetLastError.
 */
#include "platform/GlobalMemory.h"

#include "platform/LastError.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

// Blocks larger than this are refused outright rather than handed to malloc.
constexpr SIZE_T kMaxBlockBytes = SIZE_T(1) << 40;

struct Block {
    void* data = nullptr;
    SIZE_T size = 0;
    UINT locks = 0;
    std::uint32_t generation = 0;
    bool live = false;
};

// Handle value: (generation << 32) | (slot + 1); never null, never a pointer.
class BlockTable {
public:
    std::mutex mutex;

    Block* Find(HGLOBAL handle) {
        auto value = reinterpret_cast<std::uintptr_t>(handle);
        // Example: slot 2 in its second use has generation 1 and handle 0x100000003; the low 32
        // bits give 3, the slot index is 2, and the high bits must still be 1.
        std::uint64_t slot = (value & 0xFFFFFFFFu);
        auto generation = static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) >> 32);
        if (slot == 0 || slot > m_blocks.size())
            return nullptr;
        Block& b = m_blocks[slot - 1];
        if (!b.live || b.generation != generation)
            return nullptr;
        return &b;
    }

    HGLOBAL Add(void* data, SIZE_T size) {
        std::size_t slot;
        // Freed slots are reused before the vector grows; emplace_back may throw, which
        // GlobalAlloc catches.
        if (!m_free.empty()) {
            slot = m_free.back();
            m_free.pop_back();
        } else {
            m_blocks.emplace_back();
            slot = m_blocks.size() - 1;
        }
        Block& b = m_blocks[slot];
        b.data = data;
        b.size = size;
        b.locks = 0;
        b.live = true;
        return HandleFor(slot);
    }

    HGLOBAL HandleOf(const void* data) {
        // Linear scan of every slot; only the block's current start address matches, not a pointer
        // into its middle.
        for (std::size_t slot = 0; slot < m_blocks.size(); ++slot) {
            const Block& b = m_blocks[slot];
            if (b.live && b.data == data)
                return HandleFor(slot);
        }
        return nullptr;
    }

    void Remove(Block* b) {
        std::free(b->data);
        b->data = nullptr;
        b->live = false;
        ++b->generation;
        m_free.push_back(static_cast<std::size_t>(b - m_blocks.data()));
    }

private:
    HGLOBAL HandleFor(std::size_t slot) const {
        std::uint64_t value =
            (static_cast<std::uint64_t>(m_blocks[slot].generation) << 32) | (slot + 1);
        return reinterpret_cast<HGLOBAL>(static_cast<std::uintptr_t>(value));
    }

    std::vector<Block> m_blocks;
    std::vector<std::size_t> m_free;
};

BlockTable& Table() {
    static BlockTable* table = new BlockTable; // outlives every static destructor
    return *table;
}

} // namespace

extern "C" HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    if (bytes > kMaxBlockBytes) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // A request for zero bytes still allocates one byte so the block has its own address, while
    // the recorded size stays 0.
    void* data = (flags & GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1)
                                         : std::malloc(bytes ? bytes : 1);
    if (!data) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    BlockTable& t = Table();
    std::lock_guard lock(t.mutex);
    try {
        return t.Add(data, bytes);
    } catch (...) {
        std::free(data);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

extern "C" HGLOBAL GlobalReAlloc(HGLOBAL handle, SIZE_T bytes, UINT flags) {
    BlockTable& t = Table();
    std::lock_guard lock(t.mutex);
    Block* b = t.Find(handle);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // A locked block without GMEM_MOVEABLE may keep its size or shrink but not grow; on any
    // refusal the old block and its bytes are untouched.
    if (bytes > kMaxBlockBytes || (b->locks > 0 && !(flags & GMEM_MOVEABLE) && bytes > b->size)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void* data = std::realloc(b->data, bytes ? bytes : 1);
    if (!data) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Only bytes past the old size are zeroed: growing from 10 to 16 with GMEM_ZEROINIT clears
    // bytes 10 to 15.
    if ((flags & GMEM_ZEROINIT) && bytes > b->size)
        std::memset(static_cast<char*>(data) + b->size, 0, bytes - b->size);
    b->data = data;
    b->size = bytes;
    return handle;
}

extern "C" LPVOID GlobalLock(HGLOBAL handle) {
    BlockTable& t = Table();
    std::lock_guard lock(t.mutex);
    Block* b = t.Find(handle);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    ++b->locks;
    return b->data;
}

extern "C" BOOL GlobalUnlock(HGLOBAL handle) {
    BlockTable& t = Table();
    std::lock_guard lock(t.mutex);
    Block* b = t.Find(handle);
    if (!b)
        return FailWith(ERROR_INVALID_HANDLE);
    if (b->locks == 0)
        return FailWith(ERROR_NOT_LOCKED_BLOCK);
    --b->locks;
    // The last unlock returns FALSE with ERROR_SUCCESS, so callers tell it apart from a failure by
    // the last error.
    if (b->locks == 0)
        return FailWith(ERROR_SUCCESS);
    return TRUE;
}

extern "C" SIZE_T GlobalSize(HGLOBAL handle) {
    BlockTable& t = Table();
    std::lock_guard lock(t.mutex);
    Block* b = t.Find(handle);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return b->size;
}

extern "C" HGLOBAL GlobalFree(HGLOBAL handle) {
    BlockTable& t = Table();
    std::lock_guard lock(t.mutex);
    Block* b = t.Find(handle);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        // Returning the handle itself signals failure; a freed handle ends up here because its
        // generation no longer matches.
        return handle;
    }
    t.Remove(b);
    return nullptr;
}

extern "C" HGLOBAL GlobalHandle(LPCVOID memory) {
    BlockTable& t = Table();
    std::lock_guard lock(t.mutex);
    HGLOBAL handle = memory ? t.HandleOf(memory) : nullptr;
    if (!handle)
        SetLastError(ERROR_INVALID_HANDLE);
    return handle;
}
