// Palettes of the graphics engine. The engine belongs to the host process;
// like the other system services it lives in the platform library, so a
// plug-in calls it without linking its host. A palette handle is checked
// against a table before use.
#pragma once

#include "platform/PrinterDriver.h"

// Palette kinds.
constexpr ULONG PAL_INDEXED = 0x1;
constexpr ULONG PAL_BITFIELDS = 0x2;
constexpr ULONG PAL_RGB = 0x4;
constexpr ULONG PAL_BGR = 0x8;

extern "C" {
// A new palette: `cColors` entries from pulColors for PAL_INDEXED, the three
// masks for PAL_BITFIELDS, nothing more for PAL_RGB and PAL_BGR. Null for any
// other mode or when memory cannot be had.
HPALETTE EngCreatePalette(ULONG iMode, ULONG cColors, ULONG* pulColors, FLONG flRed, FLONG flGreen,
                          FLONG flBlue);
// FALSE for an unknown handle.
BOOL EngDeletePalette(HPALETTE hpal);
// The palette's kind, 0 for an unknown handle (for the host and its tests).
ULONG EngQueryPaletteMode(HPALETTE hpal);
}
