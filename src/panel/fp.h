// The front panel's picture side: a one-bit frame buffer, the table of
// screens stored as 1-bit BMP files in the program's data, the blit that
// draws a screen into the frame buffer, and the calls that send the frame
// buffer to the LCD.
//
// Frame buffer: 75 rows of 8 bytes. Pixel (column c 0-63, row r 0-74) is bit
// 7 - c % 8 of byte r x 8 + c / 8; columns 0 to 59 are the visible picture.
// A set bit is a dark pixel. The LCD shows row r in its column 13 + r and
// byte k of a row in its page k.
#pragma once

#include "bld/types.h"

constexpr u32 FB_ROWS = 75;
constexpr u32 FB_ROW_BYTES = 8;
constexpr u32 FB_COLUMNS = FB_ROW_BYTES * 8;
constexpr u32 FB_BYTES = FB_ROWS * FB_ROW_BYTES;
constexpr u32 FP_PICTURE_WIDTH = 60;

extern u8 fb[FB_BYTES];
extern u8 fb_upd[FB_BYTES];  // a second buffer, unused

// One picture of the table.
struct fp_bitmap {
    char path[64];     // the name of the picture's file (not read)
    u32 bmp;           // address of its BMP file; 0 until first used
    u32 pixel_offset;  // offset of the pixel data in the file; 0 until first used
    u16 x;             // left edge in the frame buffer
    u16 y;             // top edge
    u16 width;
    u16 height;
};
static_assert(sizeof(fp_bitmap) == 80, "fp_bitmap is 80 bytes");
static_assert(__builtin_offsetof(fp_bitmap, bmp) == 64, "fp_bitmap.bmp at 64");
static_assert(__builtin_offsetof(fp_bitmap, x) == 72, "fp_bitmap.x at 72");
static_assert(__builtin_offsetof(fp_bitmap, height) == 78, "fp_bitmap.height at 78");

constexpr int FP_SCREENS = 13;

// By screen index; entries 0 and 12 are empty.
extern fp_bitmap* const fp_60x75_table[FP_SCREENS];
extern const u8* const buf_ptr[FP_SCREENS];
// The length of each BMP file in bytes (0 for the empty entries).
extern const u32 buf_len[FP_SCREENS];

// Contrast 10 and the drawing window pages 0-7, columns 13-87.
void fp_init();
// Draws the screen into the frame buffer (loading its picture on first
// use); an index outside the table draws nothing.
void fp_update(int fp_screen);
// fp_update, then sends the whole frame buffer to the LCD.
void fp_display(int fp_screen);
// Sends the frame buffer as it is.
void fp_flush();
// Draws the screen with its top-left corner at (x, y), clipped to the frame
// buffer; the record keeps its own position.
void fp_update_at_position(int fp_screen, u16 x, u16 y);
u8* fp_ptr();
// Where a lock around the frame buffer belongs; both do nothing.
void fp_loc_mtx();
void fp_unl_mtx();
