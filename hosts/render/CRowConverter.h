// Turns one raster row of a PNM image into one device row in the printer
// driver's sense: bilevel rows with bit 0 for black (PBM has 1 for black),
// colour rows blue-green-red; every row padded to a multiple of 4 bytes
// (CPageImage::RowSize) with white, including the bits past the width in the
// last bilevel byte. Grey and colour input on a bilevel device is thresholded
// at half brightness; bitmap and grey input on a colour device is spread to
// three components.
//
// Ghostscript's own kinds (bitmaps for a bilevel device, pixmaps of 8 bits
// for a colour one) are converted in place: the raster row read into the
// start of the device row becomes the device row where it lies, with no copy.
#pragma once

#include "hosts/render/CPnmReader.h"

#include <vector>

class CRowConverter {
public:
    CRowConverter(const PnmHeader& header, bool colourDevice);

    // The device row size for this width.
    DWORD DeviceRowSize() const { return m_deviceRowSize; }
    // Whether Convert may be given the device row as its source.
    bool InPlace() const { return m_bInPlace; }
    // Converts `source` (header.RowBytes() bytes) into `device`; `source`
    // may be `device` when InPlace(). True when the device row came out
    // white (every bit set), so that a band of such rows is blank.
    bool Convert(const BYTE* source, BYTE* device) const;

private:
    void ConvertOther(const BYTE* source, BYTE* device) const;

    PnmHeader m_header;
    bool m_colour;
    bool m_bInPlace;
    DWORD m_deviceRowSize;
    // Grey level 0..255 for every input value 0..maxValue.
    std::vector<BYTE> m_scale;
};
