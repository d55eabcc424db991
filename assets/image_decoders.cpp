// PNG and JPEG decoding through libpng and libjpeg-turbo (see image_decoders.h).
#include "assets/image_decoders.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

namespace {

// ---- PNG

const uint8_t k_png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Each of the upper bytes is widened before its shift; as a plain int, a first byte of 0x80 or
// more would not fit after shifting by 24. The bytes 00 00 00 0D give 13.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// A read cursor over borrowed bytes; `at` never exceeds `size`.
struct PngSource {
    const uint8_t* bytes;
    size_t size;
    size_t at;
};

void png_read_memory(png_structp png, png_bytep out, size_t n)
{
    PngSource* src = static_cast<PngSource*>(png_get_io_ptr(png));
    // Subtracting cannot wrap because of that bound, whereas adding n to the position could.
    // png_error does not return.
    if (n > src->size - src->at) png_error(png, "PNG data ends early");
    std::memcpy(out, src->bytes + src->at, n);
    src->at += n;
}

// libpng requires that its error handler never return; this jumps to the setjmp in
// hd_png_decode_rgba.
void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet(png_structp, png_const_charp) {}

// The valid colour type and bit depth pairs of IHDR.
bool png_depth_ok(uint8_t color, uint8_t depth)
{
    // Palette images (3) stop at 8 bits, and types with several channels start there.
    switch (color) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2: case 4: case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

// ---- JPEG

// The error manager with the jump target and what the warnings told; the library's pointer to
// its `mgr` member leads back to the whole record.
struct JpegErrors {
    // Must stay the first member: the callbacks cast the library's error pointer straight to
    // JpegErrors.
    jpeg_error_mgr mgr;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    bool data_ended;
};

// Progressive files may hold any number of scans, each a full pass over the coefficients; real
// encoders write about ten.
constexpr int k_jpeg_max_scans = 256;
// Working memory of one decode (a progressive image keeps all its coefficients).
constexpr long k_jpeg_max_memory = 256l << 20;

// libjpeg expects error_exit not to return, so this jumps back into the function that set `jump`.
void jpeg_fail(j_common_ptr cinfo)
{
    JpegErrors* e = reinterpret_cast<JpegErrors*>(cinfo->err);
    std::longjmp(e->jump, 1);
}

void jpeg_note(j_common_ptr cinfo, int level)
{
    JpegErrors* e = reinterpret_cast<JpegErrors*>(cinfo->err);
    // Negative levels are warnings. Only the early end of data is kept, because the library then
    // supplies an end marker and carries on; other warnings do not stop the decode.
    if (level < 0 && e->mgr.msg_code == JWRN_JPEG_EOF) e->data_ended = true;
}

void jpeg_quiet(j_common_ptr) {}

void jpeg_count_scans(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor) return;
    // Scan 256 is still accepted and 257 ends the decode.
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > k_jpeg_max_scans) jpeg_fail(cinfo);
}

void jpeg_setup(jpeg_decompress_struct* cinfo, JpegErrors* errors)
{
    // Clears the jump buffer too, so setup has to come before setjmp, not after it.
    std::memset(errors, 0, sizeof *errors);
    cinfo->err = jpeg_std_error(&errors->mgr);
    errors->mgr.error_exit = jpeg_fail;
    errors->mgr.emit_message = jpeg_note;
    errors->mgr.output_message = jpeg_quiet;
}

}  // namespace

bool hd_png_read_size(const uint8_t* bytes, size_t size, uint32_t* width, uint32_t* height)
{
    // 33 bytes are the 8-byte signature plus the whole IHDR chunk: 4 length, 4 type, 13 data and 4
    // checksum. The fixed offsets below rely on it.
    if (!bytes || size < 33 || std::memcmp(bytes, k_png_signature, 8) != 0) return false;
    const uint8_t* ihdr = bytes + 8;
    if (be32(ihdr) != 13 || std::memcmp(ihdr + 4, "IHDR", 4) != 0) return false;
    const uint32_t w = be32(ihdr + 8), h = be32(ihdr + 12);
    if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) return false;
    // After width and height come depth (16), colour type (17), compression (18), filter (19) and
    // interlace (20). The checksum is not verified here.
    if (!png_depth_ok(ihdr[17], ihdr[16]) || ihdr[18] != 0 || ihdr[19] != 0 || ihdr[20] > 1) return false;
    *width = w;
    *height = h;
    return true;
}

bool hd_png_decode_rgba(const uint8_t* bytes, size_t size, uint32_t width, uint32_t height, uint8_t* rgba)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    PngSource src{bytes, size, 0};
    // Errors raised by libpng from here on land in this branch. `png` and `info` are set before it
    // and not changed until they are destroyed, so their values hold after a jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &src, png_read_memory);
    // Makes libpng refuse a larger image while it reads the header.
    png_set_user_limits(png, width, height);
    png_set_chunk_malloc_max(png, 8u << 20);
    png_read_info(png, info);
    // The caller's buffer was sized for exactly these dimensions, so a smaller image is refused as
    // well.
    if (png_get_image_width(png, info) != width || png_get_image_height(png, info) != height)
        png_error(png, "PNG size differs from its probe");
    // Turns palettes into RGB, low-depth grey into 8 bits and transparency chunks into alpha. The
    // filler set below is then added only to images without an alpha channel.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t stride = size_t(width) * 4;
    // Confirms four bytes per pixel before any row is written; longer rows would run past the
    // caller's buffer.
    if (png_get_rowbytes(png, info) != stride) png_error(png, "PNG rows are not RGBA");
    // An interlaced image takes seven passes, a plain one a single pass. Every pass goes over the
    // same rows, because libpng adds the new pixels to those already there.
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < height; ++y) png_read_row(png, rgba + y * stride, nullptr);
    // Reads on to the end chunk, so a file cut off after its pixels still fails.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool hd_jpeg_read_size(const uint8_t* bytes, size_t size, uint32_t* width, uint32_t* height)
{
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    jpeg_setup(&cinfo, &errors);
    if (setjmp(errors.jump)) {
        // A frame header without a scan still tells the size (the decode then fails).
        const bool sized = errors.mgr.msg_code == JERR_SOF_NO_SOS && cinfo.image_width > 0 && cinfo.image_height > 0;
        if (sized) {
            *width = cinfo.image_width;
            *height = cinfo.image_height;
        }
        jpeg_destroy_decompress(&cinfo);
        return sized;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(size));
    // With FALSE, a file holding only tables is no error; its size stays 0 and the result is
    // false.
    jpeg_read_header(&cinfo, FALSE);
    const bool sized = cinfo.image_width > 0 && cinfo.image_height > 0;
    if (sized) {
        *width = cinfo.image_width;
        *height = cinfo.image_height;
    }
    jpeg_destroy_decompress(&cinfo);
    return sized;
}

bool hd_jpeg_decode_rgba(const uint8_t* bytes, size_t size, uint32_t width, uint32_t height, uint8_t* rgba)
{
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    jpeg_setup(&cinfo, &errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = k_jpeg_max_memory;
    // Must be attached before jpeg_start_decompress, which already reads all scans of a
    // progressive file.
    errors.progress.progress_monitor = jpeg_count_scans;
    cinfo.progress = &errors.progress;
    jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || cinfo.image_width != width || cinfo.image_height != height)
        jpeg_fail(reinterpret_cast<j_common_ptr>(&cinfo));
    // Set after the header, which fills in the defaults, and before the start, which fixes the
    // output format. This format writes opaque alpha.
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_width != width || cinfo.output_height != height || cinfo.output_components != 4)
        jpeg_fail(reinterpret_cast<j_common_ptr>(&cinfo));
    const size_t stride = size_t(width) * 4;
    // jpeg_read_scanlines advances output_scanline itself, so the loop keeps no counter.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = rgba + size_t(cinfo.output_scanline) * stride;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) jpeg_fail(reinterpret_cast<j_common_ptr>(&cinfo));
        if (errors.data_ended) jpeg_fail(reinterpret_cast<j_common_ptr>(&cinfo));
    }
    jpeg_finish_decompress(&cinfo);
    // Finishing reads up to the end marker and can itself meet the end of the data, so the flag is
    // looked at once more.
    const bool whole = !errors.data_ended;
    jpeg_destroy_decompress(&cinfo);
    return whole;
}
