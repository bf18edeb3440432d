#include "driver/JpegCompress.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jerror.h>
#include <jpeglib.h>

#if !defined(JCS_EXTENSIONS)
#error "libjpeg-turbo's colour space extensions (JCS_EXT_BGR) are required"
#endif

/* The platform's movable memory functions (C linkage, platform/GlobalMemory.h). */
extern void* GlobalAlloc(unsigned int flags, size_t bytes);
extern void* GlobalReAlloc(void* block, size_t bytes, unsigned int flags);
extern void* GlobalLock(void* block);
extern int GlobalUnlock(void* block);
extern size_t GlobalSize(void* block);
extern void* GlobalFree(void* block);
#define VARD_GMEM_MOVEABLE 0x0002u

#define VARD_CACHE_LINE 64

struct ErrorManager {
    struct jpeg_error_mgr pub;
    jmp_buf jump;
};

struct Destination {
    struct jpeg_destination_mgr pub;
    void* block;
    int locked;
    int status;
};

/* All state lives in this record, on the heap: objects of a frame that calls
   setjmp and changes them would be indeterminate after the jump. */
struct VardJpegStream {
    struct jpeg_compress_struct cinfo;
    struct ErrorManager err;
    struct Destination dest;
    int status;
};

static void ErrorExit(j_common_ptr cinfo) {
    struct ErrorManager* err = (struct ErrorManager*)cinfo->err;
    longjmp(err->jump, 1);
}

static void OutputMessage(j_common_ptr cinfo) {
    (void)cinfo; /* warnings and traces are not shown */
}

static void Fail(j_compress_ptr cinfo, struct Destination* dest) {
    dest->status = VARD_JPEG_NO_MEMORY;
    ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
}

static int Lock(struct Destination* dest, size_t written) {
    unsigned char* start = (unsigned char*)GlobalLock(dest->block);
    if (!start)
        return 0;
    dest->locked = 1;
    dest->pub.next_output_byte = start + written;
    dest->pub.free_in_buffer = VARD_JPEG_OUTPUT_STEP;
    return 1;
}

static void Unlock(struct Destination* dest) {
    if (dest->locked) {
        GlobalUnlock(dest->block);
        dest->locked = 0;
    }
}

static void InitDestination(j_compress_ptr cinfo) {
    struct Destination* dest = (struct Destination*)cinfo->dest;
    dest->block = GlobalAlloc(VARD_GMEM_MOVEABLE, VARD_JPEG_OUTPUT_STEP);
    if (!dest->block || !Lock(dest, 0))
        Fail(cinfo, dest);
}

static boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    struct Destination* dest = (struct Destination*)cinfo->dest;
    size_t written;
    Unlock(dest);
    written = GlobalSize(dest->block); /* the whole block is full */
    if (!GlobalReAlloc(dest->block, written + VARD_JPEG_OUTPUT_STEP, VARD_GMEM_MOVEABLE) ||
        !Lock(dest, written))
        Fail(cinfo, dest);
    return TRUE;
}

static void TermDestination(j_compress_ptr cinfo) {
    struct Destination* dest = (struct Destination*)cinfo->dest;
    size_t size = GlobalSize(dest->block) - dest->pub.free_in_buffer;
    Unlock(dest);
    /* Shrinking a block does not fail in practice; if it does, the block keeps
       its unused tail and the caller would see a wrong length, so fail instead. */
    if (!GlobalReAlloc(dest->block, size, VARD_GMEM_MOVEABLE))
        Fail(cinfo, dest);
}

static int Failure(struct VardJpegStream* stream) {
    if (stream->dest.status != VARD_JPEG_OK || stream->err.pub.msg_code == JERR_OUT_OF_MEMORY)
        return VARD_JPEG_NO_MEMORY;
    return VARD_JPEG_FAILED;
}

/* Each function below that calls into libjpeg sets its own jump target
   first: a fatal error comes back to it with the stream's status set. */

static void Begin(struct VardJpegStream* stream, unsigned width, unsigned height, int quality) {
    jpeg_create_compress(&stream->cinfo);
    stream->cinfo.image_width = width;
    stream->cinfo.image_height = height;
    stream->cinfo.input_components = 3;
    /* The rows are read as they lie (blue, green, red); the JPEG is the same as
       from red, green, blue rows, and the caller's pixels stay untouched. */
    stream->cinfo.in_color_space = JCS_EXT_BGR;

    stream->dest.pub.init_destination = InitDestination;
    stream->dest.pub.empty_output_buffer = EmptyOutputBuffer;
    stream->dest.pub.term_destination = TermDestination;
    stream->cinfo.dest = &stream->dest.pub;

    jpeg_set_defaults(&stream->cinfo);
    jpeg_set_quality(&stream->cinfo, quality, TRUE);
    jpeg_start_compress(&stream->cinfo, TRUE);
}

int VardJpegStart(unsigned width, unsigned height, int quality, VardJpegStream** outStream) {
    struct VardJpegStream* stream = (struct VardJpegStream*)calloc(1, sizeof *stream);
    *outStream = NULL;
    if (!stream)
        return VARD_JPEG_NO_MEMORY;
    stream->cinfo.err = jpeg_std_error(&stream->err.pub);
    stream->err.pub.error_exit = ErrorExit;
    stream->err.pub.output_message = OutputMessage;
    if (setjmp(stream->err.jump)) {
        int status = Failure(stream);
        stream->status = status;
        VardJpegEnd(stream, NULL);
        return status;
    }
    Begin(stream, width, height, quality);
    *outStream = stream;
    return VARD_JPEG_OK;
}

static void Write(struct VardJpegStream* stream, const unsigned char* topRow, ptrdiff_t rowStride,
                  unsigned rows) {
    unsigned k;
    for (k = 0; k < rows; ++k) {
        JSAMPROW row = (JSAMPROW)(topRow + (ptrdiff_t)k * rowStride);
        /* Rows read against memory order (a bottom-up page image) are
           followed poorly by the hardware prefetcher; fetching the row after
           next ahead brings the encoder back to the speed of top-down input,
           which needs no help. */
        if (rowStride < 0 && k + 2 < rows) {
            const unsigned char* next = topRow + (ptrdiff_t)(k + 2) * rowStride;
            size_t i;
            for (i = 0; i < (size_t)stream->cinfo.image_width * 3; i += VARD_CACHE_LINE)
                __builtin_prefetch(next + i);
        }
        jpeg_write_scanlines(&stream->cinfo, &row, 1);
    }
}

int VardJpegWriteRows(VardJpegStream* stream, const unsigned char* topRow, ptrdiff_t rowStride,
                      unsigned rows) {
    if (stream->status != VARD_JPEG_OK)
        return stream->status;
    if (rows > stream->cinfo.image_height - stream->cinfo.next_scanline)
        return stream->status = VARD_JPEG_FAILED;
    if (setjmp(stream->err.jump))
        return stream->status = Failure(stream);
    Write(stream, topRow, rowStride, rows);
    return VARD_JPEG_OK;
}

static int Finish(struct VardJpegStream* stream, void** outBlock) {
    if (stream->cinfo.next_scanline != stream->cinfo.image_height)
        return VARD_JPEG_FAILED;
    if (setjmp(stream->err.jump))
        return Failure(stream);
    jpeg_finish_compress(&stream->cinfo);
    *outBlock = stream->dest.block;
    stream->dest.block = NULL;
    return VARD_JPEG_OK;
}

int VardJpegEnd(VardJpegStream* stream, void** outBlock) {
    int status = stream->status;
    if (outBlock) {
        *outBlock = NULL;
        if (status == VARD_JPEG_OK)
            status = Finish(stream, outBlock);
    }
    /* Safe after a failed creation too: it checks what was set up. */
    jpeg_destroy_compress(&stream->cinfo);
    Unlock(&stream->dest);
    if (stream->dest.block)
        GlobalFree(stream->dest.block);
    free(stream);
    return outBlock ? status : VARD_JPEG_OK;
}

int VardJpegCompressBgr(const unsigned char* topRow, ptrdiff_t rowStride, unsigned width,
                        unsigned height, int quality, void** outBlock) {
    VardJpegStream* stream = NULL;
    int status = VardJpegStart(width, height, quality, &stream);
    *outBlock = NULL;
    if (status != VARD_JPEG_OK)
        return status;
    VardJpegWriteRows(stream, topRow, rowStride, height);
    return VardJpegEnd(stream, outBlock);
}
