/*
 * Keeps graphics-engine palettes as heap records whose addresses serve as handles.
 * EngCreatePalette checks the mode, fills a record and registers it in a process-wide set under
 * that set's mutex. EngDeletePalette and EngQueryPaletteMode look a handle up in the set before
 * touching it, so a pointer that was never returned, or was already deleted, gives FALSE or 0
 * instead of being dereferenced.
 */
#include "platform/EnginePalette.h"

#include <mutex>
#include <set>
#include <vector>

namespace {

struct Palette {
    ULONG mode = 0;
    std::vector<ULONG> colours;
    FLONG masks[3] = {0, 0, 0};
};

// Every live palette; handles are the records' addresses, looked up here first.
struct PaletteTable {
    std::mutex mutex;
    std::set<Palette*> live;
};

PaletteTable& Table() {
    static PaletteTable* table = new PaletteTable; // outlives every static destructor
    return *table;
}

// Colours of an indexed palette are refused beyond this count.
constexpr ULONG kMaxPaletteColours = 65536;

} // namespace

extern "C" HPALETTE EngCreatePalette(ULONG iMode, ULONG cColors, ULONG* pulColors, FLONG flRed,
                                     FLONG flGreen, FLONG flBlue) {
    if (iMode != PAL_INDEXED && iMode != PAL_BITFIELDS && iMode != PAL_RGB && iMode != PAL_BGR)
        return nullptr;
    // Only an indexed palette reads pulColors; zero colours with a null pointer is accepted and
    // gives an empty palette.
    if (iMode == PAL_INDEXED && (cColors > kMaxPaletteColours || (cColors && !pulColors)))
        return nullptr;
    try {
        auto palette = new Palette;
        palette->mode = iMode;
        if (iMode == PAL_INDEXED)
            palette->colours.assign(pulColors, pulColors + cColors);
        if (iMode == PAL_BITFIELDS) {
            palette->masks[0] = flRed;
            palette->masks[1] = flGreen;
            palette->masks[2] = flBlue;
        }
        PaletteTable& t = Table();
        std::lock_guard lock(t.mutex);
        // If the set cannot grow, the record is freed here, so a handle is returned only once it
        // is registered.
        try {
            t.live.insert(palette);
        } catch (...) {
            delete palette;
            return nullptr;
        }
        return palette;
    } catch (...) {
        return nullptr;
    }
}

extern "C" BOOL EngDeletePalette(HPALETTE hpal) {
    PaletteTable& t = Table();
    std::lock_guard lock(t.mutex);
    auto it = t.live.find(static_cast<Palette*>(hpal));
    if (it == t.live.end())
        return FALSE;
    delete *it;
    t.live.erase(it);
    return TRUE;
}

extern "C" ULONG EngQueryPaletteMode(HPALETTE hpal) {
    PaletteTable& t = Table();
    std::lock_guard lock(t.mutex);
    auto it = t.live.find(static_cast<Palette*>(hpal));
    return it == t.live.end() ? 0 : (*it)->mode;
}
