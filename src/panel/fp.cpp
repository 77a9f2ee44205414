// Front-panel frame buffer and screens (see fp.h).
#include "panel/fp.h"

#include "bld/uart.h"
#include "panel/fp_bmp.h"
#include "panel/st7585.h"

u8 fb[FB_BYTES];
u8 fb_upd[FB_BYTES];

namespace {

constexpr u8 CONTRAST = 10;
constexpr u8 WINDOW_FIRST_PAGE = 0;
constexpr u8 WINDOW_LAST_PAGE = 7;
constexpr u8 WINDOW_FIRST_COL = 13;
constexpr u8 WINDOW_LAST_COL = 87;

u32 get32(const u8* p) {
    return p[0] | (u32{p[1]} << 8) | (u32{p[2]} << 16) | (u32{p[3]} << 24);
}

const u8* file_of(const fp_bitmap& rec) { return reinterpret_cast<const u8*>(rec.bmp); }

// The record of a screen that has a picture; null for an index outside the
// table and for the empty entries.
fp_bitmap* record(int fp_screen) {
    if (fp_screen < 0 || fp_screen >= FP_SCREENS) return nullptr;
    return fp_60x75_table[fp_screen];
}

// First use of an entry: where its file and pixel data are; the file's own
// size only warns when it differs from the record's.
void load(int fp_screen, fp_bitmap& rec) {
    if (rec.bmp != 0) return;
    const u8* file = buf_ptr[fp_screen];
    rec.bmp = reinterpret_cast<u32>(file);
    rec.pixel_offset = get32(file + fp_bmp::OFF_PIXEL_OFFSET);
    if (get32(file + fp_bmp::OFF_WIDTH) != rec.width) uart_putstr("load: width doesn't match\n");
    if (get32(file + fp_bmp::OFF_HEIGHT) != rec.height) uart_putstr("load: height doesn't match\n");
}

void set_pixel(u32 c, u32 r, bool dark) {
    u8& b = fb[r * FB_ROW_BYTES + c / 8];
    u8 bit = static_cast<u8>(0x80u >> (c % 8));
    b = dark ? static_cast<u8>(b | bit) : static_cast<u8>(b & ~bit);
}

// Draws the record's picture with its top-left corner at (x, y). The file's
// first row is the picture's bottom row. Whole bytes are complemented into
// the frame buffer when x is byte-aligned and the picture is a whole number
// of words or 60 pixels wide, as long as every row's bytes lie inside the
// frame buffer; otherwise pixel by pixel, clipped to the frame buffer. A
// picture whose pixel data would not lie inside its file draws nothing.
void draw(int fp_screen, const fp_bitmap& rec, u32 x, u32 y) {
    u32 stride = fp_bmp::row_bytes(rec.width);
    u32 len = buf_len[fp_screen];
    if (rec.pixel_offset < fp_bmp::HEADER_BYTES || rec.pixel_offset > len ||
        stride * rec.height > len - rec.pixel_offset) {
        return;
    }
    const u8* src = file_of(rec) + rec.pixel_offset;

    u32 first_byte = x / 8;
    u32 nbytes = (x + rec.width + 7) / 8 - first_byte;
    bool byte_path = x % 8 == 0 && (rec.width % 32 == 0 || rec.width == FP_PICTURE_WIDTH) &&
                     first_byte + nbytes <= FB_ROW_BYTES && y + rec.height <= FB_ROWS;
    if (byte_path) {
        for (u32 i = 0; i < rec.height; ++i, src += nbytes) {
            u8* dst = fb + (y + rec.height - 1 - i) * FB_ROW_BYTES + first_byte;
            for (u32 k = 0; k < nbytes; ++k) dst[k] = static_cast<u8>(~src[k]);
        }
        return;
    }
    for (u32 i = 0; i < rec.height; ++i, src += stride) {
        u32 row = y + rec.height - 1 - i;
        if (row >= FB_ROWS) continue;
        for (u32 j = 0; j < rec.width; ++j) {
            u32 c = x + j;
            if (c >= FB_COLUMNS) break;
            bool white = (src[j / 8] >> (7 - j % 8)) & 1;
            set_pixel(c, row, !white);
        }
    }
}

}  // namespace

void fp_init() {
    fp_drv_set_brightness(CONTRAST);
    fp_drv_display_config(WINDOW_FIRST_PAGE, WINDOW_LAST_PAGE, WINDOW_FIRST_COL, WINDOW_LAST_COL);
}

void fp_update(int fp_screen) {
    fp_bitmap* rec = record(fp_screen);
    if (!rec) return;
    load(fp_screen, *rec);
    draw(fp_screen, *rec, rec->x, rec->y);
}

void fp_display(int fp_screen) {
    fp_update(fp_screen);
    fp_drv_display_image(fb);
}

void fp_flush() { fp_drv_display_image(fb); }

void fp_update_at_position(int fp_screen, u16 x, u16 y) {
    fp_bitmap* rec = record(fp_screen);
    if (!rec) return;
    load(fp_screen, *rec);
    draw(fp_screen, *rec, x, y);
}

u8* fp_ptr() { return fb; }

void fp_loc_mtx() {}
void fp_unl_mtx() {}
