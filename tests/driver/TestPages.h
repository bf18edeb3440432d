// Page images for the encoder and writer tests, drawn with the top of the page
// as y = 0 and owned by the caller (GlobalFree). Padding bits and bytes are
// set, so that an encoder that reads them shows it.
#pragma once

#include "platform/WinTypes.h"

#include <array>
#include <functional>

// A 1-bit page image; ink(x, y) true is black. Padding bits are set to 1, as
// the page capture leaves them.
HGLOBAL MakeBilevelPage(LONG width, LONG height, const std::function<bool(LONG, LONG)>& ink,
                        LONG xPelsPerMeter = 11811, LONG yPelsPerMeter = 11811);
// A 24-bit page image; colour(x, y) gives red, green, blue.
HGLOBAL MakeColourPage(LONG width, LONG height,
                       const std::function<std::array<BYTE, 3>(LONG, LONG)>& colour,
                       LONG xPelsPerMeter = 11811, LONG yPelsPerMeter = 11811);
