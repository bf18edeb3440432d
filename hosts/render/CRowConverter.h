// Turns one raster row of a PNM image into one device row in the printer
// driver's sense: bilevel rows with bit 0 for black (PBM has 1 for black),
// colour rows blue-green-red; every row padded to a multiple of 4 bytes with
// white, including the bits past the width in the last bilevel byte.
// Grey and colour input on a bilevel device is thresholded at half
// brightness; bitmap and grey input on a colour device is spread to three
// components.
#pragma once

#include "hosts/render/CPnmReader.h"

#include <vector>

class CRowConverter {
public:
    CRowConverter(const PnmHeader& header, bool colourDevice);

    // The device row size for this width.
    DWORD DeviceRowSize() const { return m_deviceRowSize; }
    // Converts `source` (header.RowBytes() bytes) into `device`.
    void Convert(const BYTE* source, BYTE* device) const;

private:
    PnmHeader m_header;
    bool m_colour;
    DWORD m_deviceRowSize;
    // Grey level 0..255 for every input value 0..maxValue.
    std::vector<BYTE> m_scale;
};
