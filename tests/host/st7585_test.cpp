#include <string>
#include <vector>

#include "panel_fixture.h"

namespace {

using Words = std::vector<uint16_t>;
using Transfers = std::vector<Words>;

class St7585Test : public PanelTest {};

TEST_F(St7585Test, BrightnessSendsExtendedSetVoltageAndBasicSetInThreeTransfers) {
    const std::pair<u16, uint16_t> cases[] = {{0, 0x80}, {10, 0xa8}, {31, 0xfc}, {200, 0xfc}};
    for (const auto& [level, vop] : cases) {
        board.spi.transfers.clear();
        st7585_set_brightness(level);
        EXPECT_EQ(lcd_transfers(), (Transfers{{0x23}, {vop}, {0x22}})) << "level " << level;
    }
    EXPECT_EQ(board.lcd.vop, 0x7cu) << "the model took the voltage in the extended set";
    EXPECT_EQ(board.lcd.column, 0u) << "not as a column address";
    EXPECT_FALSE(board.lcd.extended);
    EXPECT_TRUE(board.lcd.vertical);
    EXPECT_TRUE(board.violations.empty());
}

TEST_F(St7585Test, AddressOutOfRangeIsReportedAndOnlyTheOtherCommandSent) {
    const struct {
        u8 page, col;
        Transfers sent;
        const char* console;
    } cases[] = {
        {8, 20, {{0x94}}, "st7585_set_page_addr: invalid page addr (8)!\r\n"},
        {3, 101, {{0x43}}, "st7585_set_col_addr: invalid col addr (101)!\r\n"},
        {7, 100, {{0x47}, {0xe4}}, ""},
    };
    for (const auto& c : cases) {
        board.spi.transfers.clear();
        board.uart.tx.clear();
        st7585_set_addr(c.page, c.col);
        EXPECT_EQ(lcd_transfers(), c.sent);
        EXPECT_EQ(board.uart.tx, c.console);
    }
}

// The transfers an image write makes in a window: an address pair and the
// data words, per column or per byte.
TEST_F(St7585Test, DescendingWindowWritesOneWordPerAddressPageSevenOfColumn87First) {
    u8 buf[600];
    for (int i = 0; i < 600; ++i) buf[i] = static_cast<u8>(i * 7);
    st7585_display_config(7, 0, 87, 13);
    st7585_display_image(buf);

    Transfers want;
    int i = 0;
    for (int col = 87; col >= 13; --col) {
        for (int page = 7; page >= 0; --page) {
            want.push_back({static_cast<uint16_t>(0x40 | page)});
            want.push_back({static_cast<uint16_t>(0x80 | col)});
            want.push_back({static_cast<uint16_t>(0x100 | buf[i++])});
        }
    }
    EXPECT_EQ(lcd_transfers(), want);
}

TEST_F(St7585Test, AscendingWindowWritesEachColumnInOneTransfer) {
    u8 buf[808];
    for (int i = 0; i < 808; ++i) buf[i] = static_cast<u8>(i);
    st7585_display_config(0, 7, 0, 100);
    st7585_display_image(buf);

    Transfers got = lcd_transfers();
    ASSERT_EQ(got.size(), 3u * 101);
    for (int col = 0; col <= 100; ++col) {
        EXPECT_EQ(got[3 * col], Words{0x40});
        EXPECT_EQ(got[3 * col + 1], Words{static_cast<uint16_t>(0x80 | col)});
        Words data;
        for (int k = 0; k < 8; ++k) data.push_back(static_cast<uint16_t>(0x100 | buf[8 * col + k]));
        EXPECT_EQ(got[3 * col + 2], data) << "column " << col;
    }
}

TEST_F(St7585Test, MixedDirectionsAndTheZeroWindowWriteByteByByte) {
    const u8 buf[6] = {1, 2, 3, 4, 5, 6};
    const struct {
        u8 sp, ep, sc, ec;
        Transfers want;
    } cases[] = {
        // zero window: directions 0, one word at page 0, column 0
        {0, 0, 0, 0, {{0x40}, {0x80}, {0x101}}},
        // pages ascending, columns descending
        {2, 3, 5, 4, {{0x42}, {0x85}, {0x101}, {0x43}, {0x85}, {0x102},
                      {0x42}, {0x84}, {0x103}, {0x43}, {0x84}, {0x104}}},
        // pages descending, columns ascending
        {1, 0, 9, 10, {{0x41}, {0x89}, {0x101}, {0x40}, {0x89}, {0x102},
                       {0x41}, {0x8a}, {0x103}, {0x40}, {0x8a}, {0x104}}},
    };
    for (const auto& c : cases) {
        board.spi.transfers.clear();
        if (c.sp || c.ep || c.sc || c.ec) {
            st7585_display_config(c.sp, c.ep, c.sc, c.ec);
        } else {
            dev = st7585_window{};
        }
        st7585_display_image(buf);
        EXPECT_EQ(lcd_transfers(), c.want);
    }
}

TEST_F(St7585Test, WindowTallerThan101PagesIsReportedPerColumnAndItsDataSkipped) {
    u8 buf[1] = {0};
    st7585_display_config(0, 200, 5, 6);
    st7585_display_image(buf);
    EXPECT_EQ(lcd_transfers(), (Transfers{{0x40}, {0x85}, {0x40}, {0x86}}));
    EXPECT_EQ(board.uart.tx,
              "st7585_write_data_multi: data length (201) too long!\r\n"
              "st7585_write_data_multi: data length (201) too long!\r\n");
}

TEST_F(St7585Test, FillWritesOneWordPerPositionEvenWhenBothDirectionsAscend) {
    st7585_display_config(0, 1, 10, 11);
    st7585_fill_full_screen(0x5a);
    EXPECT_EQ(lcd_transfers(), (Transfers{{0x40}, {0x8a}, {0x15a}, {0x41}, {0x8a}, {0x15a},
                                          {0x40}, {0x8b}, {0x15a}, {0x41}, {0x8b}, {0x15a}}));
}

TEST_F(St7585Test, InitSettlesMoreThan100msWithoutATimerAndTurnsTheDisplayOn) {
    st7585_display_config(0, 7, 13, 87);
    board.lcd.display = 0;  // blank, to see the display-on command arrive
    uint64_t t0 = board.time.now_ns();
    bool timer_touched = false;
    board.on_access = [&](const sim::Access& a) {
        if (a.addr - 0x7000b000u < 0x1000) timer_touched = true;
    };
    fp_drv_init();
    EXPECT_GT(board.time.now_ns() - t0, 100000000u);
    EXPECT_FALSE(timer_touched);
    EXPECT_EQ(lcd_transfers(), Transfers{{0x0c}});
    EXPECT_EQ(board.lcd.display, 0x4u);
    EXPECT_EQ(dev.start_page + dev.end_page + dev.start_col + dev.end_col, 0);
    EXPECT_EQ(dev.page_up, 1);
    EXPECT_EQ(dev.col_up, 1);
    EXPECT_EQ(board.uart.tx, "front panel driver initialized\r\n");
}

TEST_F(St7585Test, DisplayConfigStoresTheWindowSendsNothingAndSaysSo) {
    fp_drv_display_config(0, 7, 13, 87);
    EXPECT_EQ(dev.start_page, 0);
    EXPECT_EQ(dev.end_page, 7);
    EXPECT_EQ(dev.start_col, 13);
    EXPECT_EQ(dev.end_col, 87);
    EXPECT_EQ(dev.page_up, 1);
    EXPECT_EQ(dev.col_up, 1);
    EXPECT_TRUE(board.spi.transfers.empty());
    EXPECT_EQ(board.uart.tx, "front panel configured\r\n");
}

// The serial setting every transfer of the driver goes out with, as the
// controller had it when the chip was selected: chip select 0 of master 0,
// SPI mode 3 (clock idle high, data taken on the second edge) in frame
// format 0, 9-bit frames, and 4 MHz asked of the board's SSI clock, which
// the controller makes with the even divider next to the quotient (so the
// rate comes out a little above or below 4 MHz as the clock allows).
TEST_F(St7585Test, EveryTransferUsesChipSelectZeroModeThreeNineBitFramesAtFourMegahertz) {
    const struct {
        u32 ssi_divider;  // of the 216 MHz APB clock
        u32 ssi_hz;
        u32 bit_hz;       // ssi_hz / the even divider for 4 MHz
    } clocks[] = {
        {16, 13500000, 13500000 / 4},  // the board's own
        {9, 24000000, 24000000 / 6},
        {8, 27000000, 27000000 / 6},  // quotient 6: just above 4 MHz
        {4, 54000000, 54000000 / 14}, // odd quotient 13 raised to 14
    };
    u8 image[600];
    for (int i = 0; i < 600; ++i) image[i] = static_cast<u8>(i * 13);

    for (const auto& clock : clocks) {
        SCOPED_TRACE("SSI clock " + std::to_string(clock.ssi_hz));
        reset_panel();
        board.spi.transfers.clear();
        board.rct.regs[sim::Rct::SSI_DIV] = clock.ssi_divider;
        ASSERT_EQ(board.rct.ssi_hz(), clock.ssi_hz);

        // The program's calls (one-word commands and the multi-word
        // columns), and the per-byte walk of the fill.
        fp_drv_set_brightness(10);            // 3 transfers
        fp_drv_display_config(0, 7, 13, 87);
        fp_drv_display_image(image);          // 75 x (page, column, data)
        st7585_display_config(0, 0, 40, 40);
        st7585_fill_full_screen(0x55);        // page, column, data
        // A driver on another master sends nothing at all.
        ASSERT_EQ(board.spi.transfers.size(), 3u + 75 * 3 + 3);

        const struct {
            const char* what;
            uint32_t want;
            uint32_t (*got)(const sim::Spi::Transfer&);
        } checks[] = {
            {"chip select", 0, [](const sim::Spi::Transfer& t) { return uint32_t{t.cs}; }},
            {"clock polarity", 1, [](const sim::Spi::Transfer& t) { return (t.ctrlr0 >> 7) & 1; }},
            {"clock phase", 1, [](const sim::Spi::Transfer& t) { return (t.ctrlr0 >> 6) & 1; }},
            {"frame format", 0, [](const sim::Spi::Transfer& t) { return (t.ctrlr0 >> 4) & 3; }},
            {"frame bits", 9, [](const sim::Spi::Transfer& t) { return (t.ctrlr0 & 0xf) + 1; }},
            {"bit rate", clock.bit_hz, [](const sim::Spi::Transfer& t) { return t.bit_hz; }},
        };
        for (const auto& check : checks) {
            size_t wrong = 0;
            uint32_t first = 0;
            for (const sim::Spi::Transfer& t : board.spi.transfers) {
                if (check.got(t) != check.want && wrong++ == 0) first = check.got(t);
            }
            EXPECT_EQ(wrong, 0u) << check.what << " wrong in " << wrong << " transfers, first "
                                 << first << ", want " << check.want;
        }
        EXPECT_TRUE((board.gpio.bank(0).afsel >> 5) & 1) << "chip select 0's pin, GPIO 5";
        EXPECT_TRUE(board.violations.empty()) << board.violations.front();
    }
}

// What the LCD model refuses, driven through the SPI master as a driver
// with the wrong setting would.
TEST_F(St7585Test, ModelRecordsFramesTheControllerWouldNotTake) {
    const struct {
        u8 mode, frame_sizes;
        u16 word;
        const char* violation;
    } cases[] = {
        {3, 7, 0x40, "LCD: 8-bit frame 0x40 (words are 9 bits)"},
        {1, 8, 0x40, "LCD: frame clocked in SPI mode 1 format 0 (the controller samples on the rising edge)"},
        {3, 8, 0xe5, "LCD: column address 101 past the last column"},
        {3, 8, 0x24, ""},  // function set with power-down: accepted
        {3, 8, 0x02, "LCD: unknown command 0x02"},
    };
    for (const auto& c : cases) {
        board.violations.clear();
        spi_master_config(0, 0, c.mode, c.frame_sizes, 4000000);
        spi_master_write(0, 0, &c.word, 1);
        if (*c.violation) {
            EXPECT_EQ(board.violations, std::vector<std::string>{c.violation});
        } else {
            EXPECT_TRUE(board.violations.empty());
        }
    }
    EXPECT_TRUE(board.lcd.power_down);
    sim::St7585::Screen one;
    one.px[1] = 1;  // column 1 of the top row
    std::vector<uint8_t> g = one.grey(2);
    ASSERT_EQ(g.size(), 120u * 150u);
    EXPECT_EQ(std::vector<uint8_t>(g.begin(), g.begin() + 5), (std::vector<uint8_t>{255, 255, 0, 0, 255}));
    EXPECT_EQ(g[120 + 3], 0) << "second row of the scaled pixel";
    EXPECT_EQ(board.lcd.visible(), sim::St7585::Screen{}) << "a powered-down panel shows nothing";
}

}  // namespace
