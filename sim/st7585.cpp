/*
 * Turns the 9-bit words of the SPI bus into display state and pictures. transfer checks how a word
 * was clocked and splits it: command changes the modes and the address, data stores a byte in ram
 * and moves the address on. Once data has touched each byte of the window, it records what visible
 * makes of ram under the current display mode and calls on_screen. The constructor fills ram
 * beforehand, so visible works before the first write.
 */
#include "sim/st7585.h"

#include <cstdio>

#include "sim/board.h"

namespace sim {

namespace {

constexpr unsigned CHECK = 4;  // the marker pattern's check size in pixels

std::string hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02x", v & 0xff);
    return b;
}

}  // namespace

// Dark where the check indexes add up to an odd number: (4, 0) gives 1 and is dark, (4, 4) gives 2
// and is light.
bool St7585::marker(unsigned c, unsigned r) { return ((c / CHECK) + (r / CHECK)) & 1; }

std::string St7585::Screen::art() const {
    std::string s;
    for (unsigned r = 0; r < HEIGHT; ++r) {
        for (unsigned c = 0; c < WIDTH; ++c) s += dark(c, r) ? '#' : '.';
        s += '\n';
    }
    return s;
}

std::vector<uint8_t> St7585::Screen::grey(unsigned scale) const {
    const unsigned w = WIDTH * scale;
    std::vector<uint8_t> out(size_t{w} * HEIGHT * scale);
    for (unsigned y = 0; y < HEIGHT * scale; ++y) {
        for (unsigned x = 0; x < w; ++x) out[size_t{y} * w + x] = dark(x / scale, y / scale) ? 0 : 255;
    }
    return out;
}

// The pattern goes straight into ram and leaves written_ clear, so it does not count towards a
// first screen.
St7585::St7585(Board& board) : board_(board) {
    // The marker pattern, laid out in RAM by the panel's mounting so that it
    // shows as checks in the window; columns outside the window carry the
    // same pattern continued.
    for (unsigned p = 0; p < PAGES; ++p) {
        for (unsigned col = 0; col < COLUMNS; ++col) {
            uint8_t b = 0;
            for (unsigned bit = 0; bit < 8; ++bit) {
                unsigned c = p * 8 + (7 - bit);
                // Window row col - 13, kept unsigned by a shift of 128
                // rows, which the checks repeat every 8.
                unsigned r = col + 128 - FIRST_COLUMN;
                if (marker(c, r)) b = static_cast<uint8_t>(b | (1u << bit));
            }
            ram[p][col] = b;
        }
    }
}

void St7585::violation(const std::string& what) { board_.violation("LCD: " + what); }

// A refused word changes neither ram, the address nor the command log. The answer is 0 in each
// case.
uint16_t St7585::transfer(uint16_t frame, const SpiWire& wire) {
    if (wire.bits != 9) {
        violation(std::to_string(wire.bits) + "-bit frame " + hex2(frame) + " (words are 9 bits)");
        return 0;
    }
    if (wire.format != 0 || wire.cpol != wire.cpha) {
        violation("frame clocked in SPI mode " + std::to_string(wire.cpol * 2 + wire.cpha) +
                  " format " + std::to_string(wire.format) + " (the controller samples on the rising edge)");
        return 0;
    }
    if (frame & DATA) {
        data(static_cast<uint8_t>(frame));
    } else {
        command(static_cast<uint8_t>(frame));
    }
    return 0;
}

void St7585::command(uint8_t c) {
    commands.push_back(c);
    if (c == 0x00) return;
    // Tested before the split into instruction sets, because this command must work in both: it is
    // the way back out of the extended set. 0x21 enters it, 0x20 leaves it.
    if ((c & 0xe0) == 0x20) {
        power_down = (c >> 2) & 1;
        vertical = (c >> 1) & 1;
        extended = c & 1;
        return;
    }
    if (extended) {
        if (c & 0x80) {
            vop = c & 0x7f;
        } else if ((c & 0xf8) == 0x10) {
            bias = c & 7;
        } else if ((c & 0xfc) == 0x04) {
            temperature = c & 3;
        } else {
            violation("unknown extended command " + hex2(c));
        }
        return;
    }
    if (c & 0x80) {
        unsigned x = c & 0x7f;
        // A refused address leaves the old column in place, which keeps the index into ram within
        // bounds: 0xe4 gives 100, 0xe5 is refused.
        if (x >= COLUMNS) {
            violation("column address " + std::to_string(x) + " past the last column");
            return;
        }
        column = x;
    } else if ((c & 0xf8) == 0x40) {
        // The mask ignores bits 0 and 2 alone, so 0x08, 0x09, 0x0c and 0x0d match; 0x0c sets
        // display to 4, normal.
        page = c & 7;
    } else if ((c & 0xfa) == 0x08) {
        display = c & 0x5;
    } else {
        violation("unknown command " + hex2(c));
    }
}

void St7585::data(uint8_t b) {
    ram[page][column] = b;
    if (column >= FIRST_COLUMN && column < FIRST_COLUMN + HEIGHT) {
        unsigned i = page * HEIGHT + (column - FIRST_COLUMN);
        // Writing a byte twice counts once, so written_count_ reaches 600 (8 pages of 75) only
        // when the whole window is covered, in whatever order.
        if (!written_[i]) {
            written_[i] = true;
            ++written_count_;
        }
    }
    if (vertical) {
        if (++page == PAGES) {
            page = 0;
            column = (column + 1) % COLUMNS;
        }
    } else if (++column == COLUMNS) {
        column = 0;
        page = (page + 1) % PAGES;
    }
    if (written_count_ == written_.size()) {
        written_.fill(false);
        written_count_ = 0;
        Screen s = visible();
        s.ns = board_.time.now_ns();
        screens.push_back(s);
        if (on_screen) on_screen(screens.back());
    }
}

St7585::Screen St7585::visible() const {
    Screen s;
    for (unsigned r = 0; r < HEIGHT; ++r) {
        for (unsigned c = 0; c < WIDTH; ++c) {
            // Window pixel (10, 2) is bit 5 of ram[1][15]: page 10 / 8, column 13 + 2, bit 7 - 2.
            bool on = (ram[c / 8][FIRST_COLUMN + r] >> (7 - c % 8)) & 1;
            bool dark;
            if (power_down) {
                dark = false;
            } else {
                switch (display) {
                case 0x4: dark = on; break;   // normal
                case 0x5: dark = !on; break;  // inverse
                case 0x1: dark = true; break; // all pixels on
                default: dark = false; break; // blank
                }
            }
            s.px[r * WIDTH + c] = dark;
        }
    }
    return s;
}

}  // namespace sim
