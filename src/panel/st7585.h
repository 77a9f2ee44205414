// ST7585 LCD controller driver on SPI master 0, chip select 0, and the thin
// front-panel driver layer above it. Commands and display data go out as
// 9-bit SPI words (bit 8 set for data). The controller is expected to be
// running when the program starts; the program sets only its contrast and
// its drawing window and then writes pictures into the window, column by
// column with vertical addressing (successive data bytes go down the pages
// of one column).
#pragma once

#include "bld/types.h"

// The drawing window; the directions are 1 when the start is not past the end.
struct st7585_window {
    u8 start_page;
    u8 end_page;
    u8 start_col;
    u8 end_col;
    u8 page_up;
    u8 col_up;
};

extern st7585_window dev;

constexpr u32 ST7585_MAX_PAGE = 7;
constexpr u32 ST7585_MAX_COL = 100;
// The longest multi-word data write.
constexpr u32 ST7585_STAGING_WORDS = 101;

// Stores the window and its two directions; sends nothing.
void st7585_display_config(u8 start_page, u8 end_page, u8 start_col, u8 end_col);
// Contrast: extended instruction set, operating voltage min(level, 31) << 2,
// back to the basic set; three one-word transfers.
void st7585_set_brightness(u16 level);
// Page then column address, each its own transfer; an address out of range
// is reported and not sent.
void st7585_set_addr(u8 page, u8 col);
// Writes buf into the window in its directions: with both ascending one
// transfer per column of the pages' bytes, else an address and a data word
// per byte.
void st7585_display_image(const u8* buf);
// Writes value at every (page, column) of the window, one word per position.
void st7585_fill_full_screen(u8 value);
// The controller's own start-up: zero window, a settling wait of more than
// 100 ms, display on in normal mode.
void st7585_init();

void fp_drv_display_image(const u8* buf);
void fp_drv_fill_full_screen(u8 value);
void fp_drv_set_brightness(u16 level);
// st7585_display_config, then "front panel configured".
void fp_drv_display_config(u8 start_page, u8 end_page, u8 start_col, u8 end_col);
// st7585_init, then "front panel driver initialized".
void fp_drv_init();
