#include <utility>

#include "bld/uart.h"
#include "clock_fixture.h"

namespace {

using sim::Rct;

class RctTest : public ClockTest {
protected:
    // Core clocks from the core PLL's registers.
    void core_200mhz() { set_core_pll(0x18021000, 0, 1); }  // 24 MHz x 25 x 2 / (2 x 3)
    void core_216mhz() { set_core_pll(0x11101000, 0, 2); }  // 24 MHz x 18 x 2 / (2 x 2)
};

// ---- boot medium ----------------------------------------------------------

TEST_F(RctTest, BootFromBitsByTheBootStraps) {
    const std::pair<u32, boot_from_bits> cases[] = {
        {0x00000000, BOOT_FROM_NAND},   // none of bits 0, 10, 16, 18, 19
        {0x00000400, BOOT_FROM_NAND},   // bit 10 alone
        {0x00000401, 0},                // bits 10 and 0: boot type 2
        {0x00040000, BOOT_FROM_SDMMC},  // bit 18 alone
        {0x00040400, BOOT_FROM_NAND},   // bit 10 with bit 16 clear decides before bit 18
        {0x00010000, BOOT_FROM_PROM},   // bit 16 alone
        {0x00050000, BOOT_FROM_SDMMC},  // bits 16 and 18
        {0x00010400, 0},                // bits 10 and 16: no rule
        {0x00090400, 0},                // bits 10, 16 and 19: boot type 5
        {0x00810400, 0},                // boot type 6
        {0x20010400, 0},                // boot type 7
        {0x40010400, 0},                // boot type 8
    };
    for (const auto& [config, bits] : cases) {
        board.rct.sys_config = config;
        EXPECT_EQ(rct_boot_from(), bits) << std::hex << config;
    }
}

TEST_F(RctTest, ForwardersReturnTheHalsRawValues) {
    board.rct.sys_config = 0x00050000;
    EXPECT_EQ(rct_get_boot_type(), 4u);  // the code, not the bits
    EXPECT_EQ(rct_get_system_configuration(), 0x00050000u);
    EXPECT_EQ(rct_get_core_clock_frequency(), 432000000u);
}

TEST_F(RctTest, EveryValueButTheResidentAddressTakesTheMiniHal) {
    // A resident call would read 0xfee00000, which nothing maps here.
    const u32 values[] = {0, 1, 0xfee00004, 0xfedffffc, 0xffffffff};
    for (u32 v : values) {
        g_haladdr = v;
        board.rct.sys_config = 0x00040000;
        EXPECT_EQ(rct_boot_from(), BOOT_FROM_SDMMC);
        EXPECT_EQ(get_core_bus_freq_hz(), 432000000u);
        EXPECT_EQ(rct_set_uart_pll(), 0);
    }
    EXPECT_TRUE(board.unowned.empty());
}

// ---- clocks ---------------------------------------------------------------

TEST_F(RctTest, BusClocksFromTheCorePll) {
    EXPECT_EQ(get_core_bus_freq_hz(), 432000000u);
    EXPECT_EQ(get_ahb_bus_freq_hz(), 432000000u);
    EXPECT_EQ(get_apb_bus_freq_hz(), 216000000u);

    set_core_pll(0x11101008, 358, 2);  // 12 MHz x (18 + 358 / 2^32): 216,000,001 Hz
    EXPECT_EQ(get_core_bus_freq_hz(), 216000001u);
    EXPECT_EQ(get_apb_bus_freq_hz(), 108000000u);
    EXPECT_EQ(board.rct.core_hz(), 216000001u);
}

TEST_F(RctTest, UartClockIs24MHzAndGivesDivisor13) {
    EXPECT_EQ(get_uart_freq_hz(), 12000000u);  // the divider's reset value
    EXPECT_EQ(rct_set_uart_pll(), 0);
    EXPECT_EQ(get_uart_freq_hz(), 24000000u);
    EXPECT_EQ(board.rct.uart_hz(), 24000000u);

    uart_init();
    EXPECT_EQ(board.uart.divisor(), 13u);
}

TEST_F(RctTest, SdClockSetterAndQuery) {
    EXPECT_EQ(rct_set_sd_pll(48000000), 0);
    EXPECT_EQ(reg(Rct::SD_DIV), 18u);
    EXPECT_EQ(get_sd_freq_hz(), 48000000u);
    EXPECT_EQ(board.rct.sd_hz(), 48000000u);

    EXPECT_EQ(rct_set_sd_pll(400000), 0);
    EXPECT_EQ(reg(Rct::SD_DIV), 2160u);
    EXPECT_EQ(rct_set_sd_pll(0), -1);
    EXPECT_EQ(rct_set_sd_pll(10000), -1);  // divider 86,400
    EXPECT_EQ(reg(Rct::SD_DIV), 2160u);
}

TEST_F(RctTest, SsiClocksFromTheApbClock) {
    EXPECT_EQ(get_ssi_freq_hz(), 13500000u);
    EXPECT_EQ(get_ssi2_freq_hz(), 13500000u);
    EXPECT_EQ(board.rct.ssi_hz(), 13500000u);

    core_200mhz();  // APB 100 MHz
    EXPECT_EQ(rct_set_ssi_pll(), 0);
    EXPECT_EQ(rct_set_ssi2_pll(), 0);
    EXPECT_EQ(reg(Rct::SSI_DIV), 7u);
    EXPECT_EQ(reg(Rct::SSI2_DIV), 7u);
    EXPECT_EQ(get_ssi_freq_hz(), 14285714u);  // the truncated divider overshoots
}

// ---- NAND timing ----------------------------------------------------------

struct TimingCase {
    u32 minus_one;
    u32 ns;
    u32 cycles;
};

TEST_F(RctTest, FlashTimingAt200MHz) {
    core_200mhz();  // period 5 ns
    const TimingCase cases[] = {
        {0, 15, 3}, {1, 15, 2}, {0, 60, 12}, {1, 100, 19}, {0, 0, 1}, {1, 5, 1},
        {0, 16, 4}, {1, 16, 3}, {0, 1, 1}, {1, 6, 1}, {1, 0, 1}, {1, 1, 1},
    };
    for (const TimingCase& c : cases) {
        EXPECT_EQ(flash_timing(c.minus_one, c.ns), c.cycles) << c.minus_one << ", " << c.ns;
    }
}

TEST_F(RctTest, FlashTimingAt216MHzUsesTheTruncatedPeriod) {
    core_216mhz();  // period 4 ns (4.63 truncated)
    const TimingCase cases[] = {{0, 15, 4}, {1, 15, 3}, {0, 60, 15}, {1, 100, 24}, {7, 100, 24}};
    for (const TimingCase& c : cases) {
        EXPECT_EQ(flash_timing(c.minus_one, c.ns), c.cycles) << c.minus_one << ", " << c.ns;
    }
}

TEST_F(RctTest, FlashTimingWithAZeroPeriodGivesOne) {
    const std::pair<const char*, u32> clocks[] = {
        {"core powered down", 0x11101020},
        {"core above 1 GHz", 0x7f101000},  // 24 MHz x 128 x 2 / 2
    };
    for (const auto& [name, control] : clocks) {
        set_core_pll(control, 0, 1);
        EXPECT_EQ(flash_timing(0, 100), 1u) << name;
        EXPECT_EQ(flash_timing(1, 100), 1u) << name;
    }
}

// ---- reset pulse and register writers -------------------------------------

TEST_F(RctTest, ResetFioPulsesTheFourBlocksFor3ms) {
    u64 start = board.time.now_ns();
    EXPECT_EQ(rct_reset_fio(), 0);
    u64 end = board.time.now_ns();
    auto w = board.rct.writes_to(Rct::BLOCK_RESET);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].value, Rct::RESET_FLASH | Rct::RESET_XD | Rct::RESET_CF | Rct::RESET_FIO);
    EXPECT_EQ(w[1].value, 0u);
    EXPECT_LE(w[0].ns - start, 2 * sim::Board::ACCESS_NS);
    EXPECT_GE(ticks_between(w[0].ns, w[1].ns), 72000u);
    EXPECT_LE(ticks_between(w[0].ns, w[1].ns), 72002u);
    EXPECT_GE(ticks_between(w[1].ns, end), 72000u);
    EXPECT_LE(ticks_between(w[1].ns, end), 72002u);
}

TEST_F(RctTest, ClockSourceSelectWritesOnlyAChange) {
    clock_source_select(0);  // already 0
    EXPECT_TRUE(board.rct.writes_to(Rct::CLOCK_SOURCE).empty());
    clock_source_select(3);
    clock_source_select(3);
    auto w = board.rct.writes_to(Rct::CLOCK_SOURCE);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].value, 3u);
}

TEST_F(RctTest, PllInitRawSetUp) {
    set_reg(Rct::CLOCK_SOURCE, 5);
    set_reg(0x014, 0x80000000);
    set_reg(0x078, 1);
    set_reg(0x0fc, 0x00001234);
    set_reg(0x054, 0x07100001);
    rct_pll_init();
    const std::vector<std::pair<u32, u32>> expected = {
        {Rct::CLOCK_SOURCE, 0}, {0x260, 1}, {0x078, 1}, {0x260, 0},
        {0x0fc, 0xf0001234}, {0x054, 0x07100000}, {0x054, 0x07100001 | 0x100000},
    };
    std::vector<std::pair<u32, u32>> got;
    for (const auto& x : board.rct.writes) got.push_back({x.off, x.value});
    EXPECT_EQ(got, expected);

    // Without the status bit and the 0x78 value only the common steps run.
    board.rct.writes.clear();
    set_reg(0x078, 2);
    rct_pll_init();
    for (const auto& x : board.rct.writes) {
        EXPECT_NE(x.off, 0x260u);
        EXPECT_NE(x.off, static_cast<u32>(Rct::CLOCK_SOURCE));
    }
}

TEST(RctMemory, CheckMemAccessAcceptsOnlyDram) {
    struct Case {
        u32 a, b;
        int result;
    };
    const Case cases[] = {
        {0xc0000000, 0xcfffffff, 0}, {0xc8000000, 0xc8000000, 0},
        {0xbfffffff, 0xc0000000, -1}, {0xc0000000, 0xd0000000, -1},
        {0x00000000, 0xc0000000, -1}, {0xffffffff, 0xffffffff, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_mem_access(c.a, c.b), c.result) << std::hex << c.a << " " << c.b;
    }
}

}  // namespace
