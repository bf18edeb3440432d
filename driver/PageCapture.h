// Band capture: the bands of a page are appended, top band first, to one
// page image (see CPageImage) that grows by one reallocation per band; when
// the page is complete its rows are put into bottom-up order and it is handed
// to the device's writer as one PDF page.
//
// Band kinds, chosen by the callback ID the host passes with every band:
//   1  bilevel, 1 bit per pixel; the host's bits read 0 for black, so they are
//      stored complemented (page image bit 1 is black); a blank band is 0x00.
//   2  colour, 24 bits per pixel, blue-green-red, stored as they come; a blank
//      band is 0xFF.
// Band headers hold the resolution in dots per inch; the page image holds it
// in pixels per metre.
#pragma once

#include "driver/OemPDev.h"

// The band limits CaptureBand enforces beyond the page image's own
// (CPageImage::ImageSize: a page must fit the 32-bit header fields).
constexpr LONG kMaxBandRows = 1 << 20;

// Appends one band to the device's page (the body of ImageProcessing).
// S_OK with *ppbResult = 1 (consumed) when the band was kept. A band that
// cannot be kept is refused with *ppbResult null, the page staying as it was
// and the last error set:
//   E_INVALIDARG (ERROR_INVALID_PARAMETER): a callback ID other than 1 or 2,
//     a missing header, band parameters or bits, a height that is not
//     positive or above kMaxBandRows, a bit count that does not match the
//     callback, or a band whose width or depth differs from the page's;
//   E_OUTOFMEMORY (ERROR_NOT_ENOUGH_MEMORY): the page image cannot be made or
//     grown, or the page would outgrow the page image's size fields;
//   E_POINTER: ppbResult is null.
// Never throws.
HRESULT CaptureBand(OemPDev& dev, PBYTE pSrcBitmap, PBITMAPINFOHEADER pBitmapInfoHeader,
                    DWORD dwCallbackID, PIPPARAMS pIPParams, PBYTE* ppbResult) noexcept;

// Hands a pending page to the writer (flipped to bottom-up) and frees it.
// Without a pending page nothing happens; a page pending without a writer is
// dropped. The page image is freed even when the writer throws; the writer's
// and the encoders' exceptions pass to the caller.
void FlushPage(OemPDev& dev);

// Reverses the order of the rows of a page image in place, with one row of
// scratch memory. Leaves the rows as they are when the block is not a complete
// page image or the scratch row cannot be had. Never throws.
void FlipRows(HGLOBAL hPageImage) noexcept;
