// bare_encode INPUT OUTPUT: the bare encoders as a whole process, the floor
// for `vardeo render` on the same input. INPUT is a stream of binary PPM
// (maxval 255) or PBM images, as Ghostscript writes the pages of a document;
// each PPM becomes a baseline JPEG at quality 70 from its RGB rows
// (libjpeg-turbo, as the plug-in's colour pages), each PBM a one-strip CCITT
// Group 4 TIFF (libtiff, as its bilevel pages), all written one after
// another to OUTPUT. Rows are read a band of 64 at a time and handed to the
// library as they lie in the file, with nothing else done to them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <string>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned kBandRows = 64;

[[noreturn]] void Die(const std::string& why) {
    std::fprintf(stderr, "bare_encode: %s\n", why.c_str());
    std::exit(1);
}

// The next header number, skipping white space and comments.
unsigned long Number(std::FILE* in) {
    int c;
    for (;;) {
        c = std::fgetc(in);
        if (c == '#')
            while (c != '\n' && c != EOF)
                c = std::fgetc(in);
        else if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            break;
    }
    unsigned long value = 0;
    for (; c >= '0' && c <= '9'; c = std::fgetc(in))
        value = value * 10 + static_cast<unsigned long>(c - '0');
    return value; // the single white space after it is consumed
}

void ReadRows(std::FILE* in, unsigned char* rows, std::size_t bytes) {
    if (std::fread(rows, 1, bytes, in) != bytes)
        Die("truncated raster");
}

void Jpeg(std::FILE* in, std::FILE* out, unsigned width, unsigned height) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, out);
    c.image_width = width;
    c.image_height = height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 70, TRUE);
    jpeg_start_compress(&c, TRUE);
    const std::size_t rowBytes = std::size_t(width) * 3;
    std::vector<unsigned char> band(rowBytes * kBandRows);
    JSAMPROW rows[kBandRows];
    while (c.next_scanline < height) {
        unsigned n = height - c.next_scanline < kBandRows ? height - c.next_scanline : kBandRows;
        ReadRows(in, band.data(), rowBytes * n);
        for (unsigned r = 0; r < n; ++r)
            rows[r] = band.data() + r * rowBytes;
        jpeg_write_scanlines(&c, rows, n);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
}

void G4(std::FILE* in, std::FILE* out, unsigned width, unsigned height) {
    const std::string name = "bare.tif";
    // libtiff writes a file it may seek in: a temporary one, copied out.
    std::FILE* scratch = std::tmpfile();
    if (!scratch)
        Die("no temporary file");
    TIFF* tif = TIFFFdOpen(::dup(fileno(scratch)), name.c_str(), "w");
    if (!tif)
        Die("libtiff cannot open its file");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    const std::size_t rowBytes = (std::size_t(width) + 7) / 8;
    std::vector<unsigned char> band(rowBytes * kBandRows);
    for (unsigned y = 0; y < height;) {
        unsigned n = height - y < kBandRows ? height - y : kBandRows;
        ReadRows(in, band.data(), rowBytes * n);
        for (unsigned r = 0; r < n; ++r, ++y)
            if (TIFFWriteScanline(tif, band.data() + r * rowBytes, y, 0) < 0)
                Die("libtiff cannot write a row");
    }
    TIFFClose(tif);
    std::fseek(scratch, 0, SEEK_SET);
    char copy[65536];
    for (std::size_t got; (got = std::fread(copy, 1, sizeof copy, scratch)) > 0;)
        std::fwrite(copy, 1, got, out);
    std::fclose(scratch);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bare_encode INPUT OUTPUT\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!in || !out)
        Die("cannot open the files");
    for (int c; (c = std::fgetc(in)) != EOF;) {
        const int kind = std::fgetc(in);
        if (c != 'P' || (kind != '4' && kind != '6'))
            Die("not a P4 or P6 image");
        const auto width = static_cast<unsigned>(Number(in));
        const auto height = static_cast<unsigned>(Number(in));
        if (kind == '6') {
            if (Number(in) != 255)
                Die("maxval is not 255");
            Jpeg(in, out, width, height);
        } else {
            G4(in, out, width, height);
        }
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
