// A fresh simulated board with the front panel's static state put back: the
// frame buffer, the pictures' load state, the LCD window and the SPI
// records; helpers that read the LCD transfers back.
#pragma once

#include <cstring>
#include <vector>

#include "board_fixture.h"
#include "bus/spi.h"
#include "panel/fp.h"
#include "panel/st7585.h"

class PanelTest : public BoardTest {
protected:
    PanelTest() {
        for (int i = 0; i < FP_SCREENS; ++i) {
            if (fp_60x75_table[i]) saved_[i] = *fp_60x75_table[i];
        }
        reset_panel();
    }
    ~PanelTest() override {
        for (int i = 0; i < FP_SCREENS; ++i) {
            if (fp_60x75_table[i]) *fp_60x75_table[i] = saved_[i];
        }
        reset_panel();
    }

    static void reset_panel() {
        std::memset(fb, 0, sizeof fb);
        for (fp_bitmap* r : fp_60x75_table) {
            if (!r) continue;
            r->bmp = 0;
            r->pixel_offset = 0;
        }
        dev = st7585_window{};
        std::memset(spi_ctrl_info, 0, sizeof spi_ctrl_info);
    }

    // The frames of every chip-select-0 transfer, one vector per transfer.
    std::vector<std::vector<uint16_t>> lcd_transfers() const {
        std::vector<std::vector<uint16_t>> t;
        for (const auto& x : board.spi.transfers) {
            if (x.cs == 0) t.push_back(x.frames);
        }
        return t;
    }

private:
    fp_bitmap saved_[FP_SCREENS] = {};  // the records as the test found them
};
