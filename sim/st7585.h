// The front panel's LCD: an ST7585 controller on SPI chip select 0 and the
// 60 x 75-pixel window of it that the panel shows.
//
// Serial words are 9 bits, bit 8 set for display data and clear for a
// command; the controller samples on the rising clock edge (SPI modes 0 and
// 3). Commands:
//   0x20-0x3f  function set: bit 2 power-down, bit 1 vertical addressing,
//              bit 0 the extended instruction set
//   basic set (bit 0 clear):
//   0x08-0x0f  display control: bits 2 and 0 = 10 normal, 00 blank, 01 all
//              pixels on, 11 inverse
//   0x40-0x47  page (Y) address 0 to 7
//   0x80-0xe4  column (X) address 0 to 100
//   extended set (bit 0 set):
//   0x04-0x07  temperature control, 0x10-0x17 bias (kept)
//   0x80-0xff  operating voltage (the contrast) 0 to 127
//   0x00       no operation, in both sets
// Display data is written at the address, which then moves on: with
// vertical addressing down the pages of the column and on to the next
// column after page 7, else along the page and on to the next page after
// column 100; both wrap to 0.
//
// Display RAM: 8 pages x 101 columns of bytes. The panel is mounted turned
// a quarter: controller column 13 + r is the window's row r (0 to 74) and
// page k holds the window's columns 8k to 8k + 7, bit 7 the leftmost; the
// four columns of page 7's low bits lie outside the window. That is the
// frame buffer's own layout, so a frame buffer sent as the program sends
// it shows as itself.
//
// The controller is running at power-up (basic set, horizontal addressing,
// display normal) with its RAM holding a marker pattern of 4 x 4-pixel
// checks, so any part of a screen that the program never drew is obvious.
//
// Screens: each time every byte of the window has been written since the
// last one, the window as shown is recorded as a screen (and on_screen
// runs). Rules recorded as violations ("LCD: ..."): frames other than 9
// bits, a clock mode sampling on the falling edge, addresses out of range,
// unknown commands.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/spi.h"

namespace sim {

class Board;

class St7585 : public SpiDevice {
public:
    static constexpr unsigned PAGES = 8;
    static constexpr unsigned COLUMNS = 101;
    static constexpr unsigned WIDTH = 60;   // the window's columns
    static constexpr unsigned HEIGHT = 75;  // the window's rows
    static constexpr unsigned FIRST_COLUMN = 13;
    static constexpr uint16_t DATA = 0x100;

    // The window as shown: one byte per pixel, 1 dark, row by row from the
    // top-left.
    struct Screen {
        std::array<uint8_t, WIDTH * HEIGHT> px{};
        uint64_t ns = 0;  // virtual time it was complete
        bool dark(unsigned c, unsigned r) const { return px[r * WIDTH + c] != 0; }
        bool operator==(const Screen& o) const { return px == o.px; }
        bool operator!=(const Screen& o) const { return px != o.px; }
        // The picture as text, '#' dark and '.' light, a line per row.
        std::string art() const;
        // The picture scaled up by `scale` in both directions as 8-bit grey
        // levels (0 dark, 255 light), row by row from the top-left:
        // WIDTH x scale by HEIGHT x scale bytes, ready for an image writer.
        std::vector<uint8_t> grey(unsigned scale) const;
    };

    explicit St7585(Board& board);
    uint16_t transfer(uint16_t frame, const SpiWire& wire) override;

    // The window as it shows now.
    Screen visible() const;
    // The marker pattern's pixel at window column c, row r.
    static bool marker(unsigned c, unsigned r);

    std::vector<Screen> screens;
    std::function<void(const Screen&)> on_screen;
    std::vector<uint16_t> commands;  // every command byte, in order

    uint8_t ram[PAGES][COLUMNS];
    bool extended = false;
    bool vertical = false;
    bool power_down = false;
    unsigned display = 0x4;  // display control bits 2 (D) and 0 (E)
    unsigned vop = 0;        // operating voltage
    unsigned bias = 0;
    unsigned temperature = 0;
    unsigned page = 0;
    unsigned column = 0;

private:
    void command(uint8_t c);
    void data(uint8_t b);
    void violation(const std::string& what);

    Board& board_;
    std::array<bool, PAGES * HEIGHT> written_{};
    unsigned written_count_ = 0;
};

}  // namespace sim
