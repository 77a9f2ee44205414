// ST7585 LCD controller driver and the front-panel driver layer (see
// st7585.h).
#include "panel/st7585.h"

#include "bld/uart.h"
#include "bus/spi.h"
#include "hal/crvhalmini.h"

st7585_window dev;

namespace {

constexpr u8 SPI_MASTER = 0;
constexpr u8 LCD_CS = 0;
constexpr u8 LCD_SPI_MODE = 3;
constexpr u8 LCD_FRAME_SIZES = 8;  // 9-bit frames
constexpr u32 LCD_BAUD = 4000000;

constexpr u16 DATA_WORD = 0x100;  // bit 8 marks display data

constexpr u16 CMD_EXTENDED_VERTICAL = 0x23;  // function set: extended set, vertical addressing
constexpr u16 CMD_BASIC_VERTICAL = 0x22;     // function set: basic set, vertical addressing
constexpr u16 CMD_SET_VOP = 0x80;            // extended set: operating voltage
constexpr u16 CMD_SET_PAGE = 0x40;           // basic set: page (Y) address
constexpr u16 CMD_SET_COL = 0x80;            // basic set: column (X) address
constexpr u16 CMD_DISPLAY_NORMAL = 0x0c;

constexpr u16 MAX_CONTRAST = 31;
constexpr u32 SETTLE_US = 101000;  // more than 100 ms

u16 staging[ST7585_STAGING_WORDS];

void send(const u16* words, u16 count) {
    spi_master_config(SPI_MASTER, LCD_CS, LCD_SPI_MODE, LCD_FRAME_SIZES, LCD_BAUD);
    spi_master_write(SPI_MASTER, LCD_CS, words, count);
}

void send_word(u16 word) { send(&word, 1); }

// One report line: head, the value in decimal, tail.
void report(const char* head, u32 value, const char* tail) {
    uart_putstr(head);
    uart_putdec(value);
    uart_putstr(tail);
    uart_putstr("\r\n");
}

// One address and one data word per byte, at (page, col).
void write_byte(u8 page, u8 col, u8 byte) {
    st7585_set_addr(page, col);
    send_word(byte | DATA_WORD);
}

// The pages of one column, in the window's page direction, one byte each
// from next(); both ends included.
template <typename Next>
void walk_pages(u8 col, Next next) {
    if (dev.page_up) {
        for (int p = dev.start_page; p <= dev.end_page; ++p) write_byte(static_cast<u8>(p), col, next());
    } else {
        for (int p = dev.start_page; p >= dev.end_page; --p) write_byte(static_cast<u8>(p), col, next());
    }
}

// One column of pages start_page to end_page in one transfer from buf.
void write_column_multi(u8 col, const u8* buf, u32 n) {
    st7585_set_addr(dev.start_page, col);
    if (n > ST7585_STAGING_WORDS) {
        report("st7585_write_data_multi: data length (", n, ") too long!");
        return;
    }
    for (u32 i = 0; i < n; ++i) staging[i] = buf[i] | DATA_WORD;
    send(staging, static_cast<u16>(n));
}

// Every (page, column) of the window in its directions, an address and a
// data word each, the bytes from next().
template <typename Next>
void walk_columns(Next next) {
    if (dev.col_up) {
        for (int c = dev.start_col; c <= dev.end_col; ++c) walk_pages(static_cast<u8>(c), next);
    } else {
        for (int c = dev.start_col; c >= dev.end_col; --c) walk_pages(static_cast<u8>(c), next);
    }
}

}  // namespace

void st7585_display_config(u8 start_page, u8 end_page, u8 start_col, u8 end_col) {
    dev.start_page = start_page;
    dev.end_page = end_page;
    dev.start_col = start_col;
    dev.end_col = end_col;
    dev.page_up = start_page <= end_page;
    dev.col_up = start_col <= end_col;
}

void st7585_set_brightness(u16 level) {
    u16 v = level < MAX_CONTRAST ? level : MAX_CONTRAST;
    send_word(CMD_EXTENDED_VERTICAL);
    send_word(static_cast<u16>(CMD_SET_VOP | (v << 2)));
    send_word(CMD_BASIC_VERTICAL);
}

void st7585_set_addr(u8 page, u8 col) {
    if (page <= ST7585_MAX_PAGE) {
        send_word(CMD_SET_PAGE | page);
    } else {
        report("st7585_set_page_addr: invalid page addr (", page, ")!");
    }
    if (col <= ST7585_MAX_COL) {
        send_word(CMD_SET_COL | col);
    } else {
        report("st7585_set_col_addr: invalid col addr (", col, ")!");
    }
}

void st7585_display_image(const u8* buf) {
    if (dev.col_up && dev.page_up) {
        u32 n = static_cast<u32>(dev.end_page - dev.start_page + 1);
        for (int c = dev.start_col; c <= dev.end_col; ++c, buf += n) {
            write_column_multi(static_cast<u8>(c), buf, n);
        }
        return;
    }
    walk_columns([&buf]() { return *buf++; });
}

void st7585_fill_full_screen(u8 value) {
    walk_columns([value]() { return value; });
}

void st7585_init() {
    spi_master_config(SPI_MASTER, LCD_CS, LCD_SPI_MODE, LCD_FRAME_SIZES, LCD_BAUD);
    dev.start_page = 0;
    dev.end_page = 0;
    dev.start_col = 0;
    dev.end_col = 0;
    crv_hal_delay(SETTLE_US);
    send_word(CMD_DISPLAY_NORMAL);
}

void fp_drv_display_image(const u8* buf) { st7585_display_image(buf); }

void fp_drv_fill_full_screen(u8 value) { st7585_fill_full_screen(value); }

void fp_drv_set_brightness(u16 level) { st7585_set_brightness(level); }

void fp_drv_display_config(u8 start_page, u8 end_page, u8 start_col, u8 end_col) {
    st7585_display_config(start_page, end_page, start_col, end_col);
    uart_putstr("front panel configured\r\n");
}

void fp_drv_init() {
    st7585_init();
    uart_putstr("front panel driver initialized\r\n");
}
