/* Baseline JPEG compression of blue-green-red rows into a movable global memory
   block, with libjpeg's fatal errors caught.

   libjpeg reports a fatal error by calling the error manager's error_exit, which
   must not return; the standard one ends the process. Here it longjmps back to
   VardJpegCompressBgr. That jump crosses only C frames (libjpeg's and this
   module's), so no C++ destructor is skipped: the module is compiled as C and
   calls nothing that could throw. */
#ifndef VARDEO_DRIVER_JPEGCOMPRESS_H
#define VARDEO_DRIVER_JPEGCOMPRESS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    VARD_JPEG_OK = 0,
    VARD_JPEG_FAILED = 1,   /* libjpeg refused the image or failed */
    VARD_JPEG_NO_MEMORY = 2 /* the output block could not be had or grown */
};

/* Output grows in steps of this many bytes. */
#define VARD_JPEG_OUTPUT_STEP 16384

/* Compresses `height` rows of `width` pixels, three bytes each in the order
   blue, green, red, as a baseline JPEG with three components at `quality`.
   `topRow` is the top row of the picture; each following row lies `rowStride`
   bytes further (negative for bottom-up storage). The pixels are only read.
   On VARD_JPEG_OK *outBlock is a new movable global memory block holding
   exactly the JPEG data, owned by the caller; otherwise *outBlock is null and
   nothing is left allocated. */
int VardJpegCompressBgr(const unsigned char* topRow, ptrdiff_t rowStride, unsigned width,
                        unsigned height, int quality, void** outBlock);

#ifdef __cplusplus
}
#endif

#endif
