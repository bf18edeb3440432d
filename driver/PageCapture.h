// Band capture: the bands of a page are appended, top band first, to one
// page image (see CPageImage) whose rows stay in arrival order, top row
// first; when the page is complete it goes to the device's page pipeline,
// which encodes it and hands it to the writer as one PDF page.
//
// The page image is sized once, at its first band, for the whole page the
// host announced at the start of the page (the surface size), and taken from
// the blocks of earlier pages where there is one; it grows band by band only
// beyond that.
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

// The band limits CaptureBand enforces beyond the page limits of CPageImage.
constexpr LONG kMaxBandRows = 1 << 20;

// Appends one band to the device's page (the body of ImageProcessing).
// S_OK with *ppbResult = 1 (consumed) when the band was kept. A band that
// cannot be kept is refused with *ppbResult null, the page staying as it was
// and the last error set:
//   E_INVALIDARG (ERROR_INVALID_PARAMETER): a callback ID other than 1 or 2,
//     a missing header, band parameters or bits, a height that is not
//     positive or above kMaxBandRows, a bit count that does not match the
//     callback, or a band whose width or depth differs from the page's;
//   E_OUTOFMEMORY (ERROR_NOT_ENOUGH_MEMORY): the page (as announced, or as
//     it has grown) is beyond CPageImage's page limits, with a last-error
//     message that says so before any page memory is taken, or the page image
//     cannot be made or grown;
//   E_POINTER: ppbResult is null.
// Never throws.
HRESULT CaptureBand(OemPDev& dev, PBYTE pSrcBitmap, PBITMAPINFOHEADER pBitmapInfoHeader,
                    DWORD dwCallbackID, PIPPARAMS pIPParams, PBYTE* ppbResult) noexcept;

// Hands a pending page to the device's pipeline, which encodes it and writes
// it to the writer in page order. Without a pending page nothing happens; a
// page pending without a writer is dropped. The pending page is the
// pipeline's (or freed) even when it throws; the writer's and the encoders'
// exceptions pass to the caller.
void FlushPage(OemPDev& dev);
