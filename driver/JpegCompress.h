/* Baseline JPEG compression of blue-green-red rows into a movable global memory
   block, with libjpeg's fatal errors caught.

   libjpeg reports a fatal error by calling the error manager's error_exit, which
   must not return; the standard one ends the process. Here it longjmps back to
   the function of this module that called into libjpeg. That jump crosses only
   C frames (libjpeg's and this module's), so no C++ destructor is skipped: the
   module is compiled as C and calls nothing that could throw. */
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

/* A compression under way, fed rows as they come. */
typedef struct VardJpegStream VardJpegStream;

/* Starts compressing a picture of `height` rows of `width` pixels, three
   bytes each in the order blue, green, red, as a baseline JPEG with three
   components at `quality`. On VARD_JPEG_OK *outStream is the new stream;
   otherwise it is null and nothing is left allocated. */
int VardJpegStart(unsigned width, unsigned height, int quality, VardJpegStream** outStream);

/* The next `rows` rows of the picture: `topRow` is the first of them and each
   following row lies `rowStride` bytes further (negative for bottom-up
   storage). The pixels are only read. After a failure the stream takes no
   more rows; it must still be ended. */
int VardJpegWriteRows(VardJpegStream* stream, const unsigned char* topRow, ptrdiff_t rowStride,
                      unsigned rows);

/* Ends the stream and frees it. With `outBlock` and every row written, the
   picture is finished: on VARD_JPEG_OK *outBlock is a new movable global
   memory block holding exactly the JPEG data, owned by the caller. Without
   `outBlock` (or after a failure) the compression is abandoned and nothing
   is left allocated. */
int VardJpegEnd(VardJpegStream* stream, void** outBlock);

/* All of a picture in one go: start, every row, end. */
int VardJpegCompressBgr(const unsigned char* topRow, ptrdiff_t rowStride, unsigned width,
                        unsigned height, int quality, void** outBlock);

#ifdef __cplusplus
}
#endif

#endif
