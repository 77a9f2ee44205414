/*
 * Runs the clock and reset HAL against the simulated controller: strap words are decoded, dividers
 * are programmed and read back, and delays and reset pulses are timed. A test usually puts values
 * straight into the registers, calls the HAL, then compares the result with the registers, the
 * recorded writes and the remembered frequencies in crv_clock_frequency_table. The fixture
 * restores that table after each test, but cases looped within one test build on what earlier
 * cases left. Expected rates derive from the 24 MHz reference, and durations are counted in ticks
 * of virtual time, 24 per microsecond.
 */
#include <vector>

#include "clock_fixture.h"

namespace {

using sim::Rct;

// Offsets are spelled out here, not looked up in crv_divider_address_offset_table. Tests that set
// a register by these names and query it by row number therefore also check the table's entry for
// that row.
constexpr u32 SSI2_DIV = 0x0ec;
constexpr u32 ROW5_DIV = 0x084;
constexpr u32 ROW5_SELECT = 0x1c4;
constexpr u32 ROW6_DIV = 0x09c;
constexpr u32 ROW11_DIV = 0x1c8;

class CrvHalTest : public ClockTest {};

// ---- boot straps ----------------------------------------------------------

struct StrapCase {
    u32 config;
    // Signed because -1 is the result when no rule matches.
    s32 type;
};

// Bit 10 without bit 16 decides first, with bit 0 choosing 2 over 1. Next comes bit 18, then bit
// 16 alone. With both bits 10 and 16 set, bits 19, 23, 29 and 30 are tried in that order:
// 0x60810400 has 23, 29 and 30 set and gives 6, because 23 comes first.
TEST_F(CrvHalTest, BootTypeFollowsTheDecodingRulesInOrder) {
    const StrapCase cases[] = {
        {0x00000000, 0},           // neither bit 10 nor bit 16
        {0x00000001, 0},
        {0x00080000, 0},           // bit 19 counts only with bits 10 and 16
        {0x00000400, 1},           // bit 10 alone
        {0x00000401, 2},           // bit 10 with bit 0
        {0x00040400, 1},           // bit 10 alone decides before bit 18
        {0x00040401, 2},
        {0x00040000, 4},           // bit 18
        {0x00050000, 4},           // bit 18 decides before bit 16
        {0x00050400, 4},           // and before bits 10 and 16 together
        {0x00010000, 3},           // bit 16 alone
        {0x00010001, 3},
        {0x00010400, -1},          // bits 10 and 16, nothing further
        {0x00090400, 5},           // ... with bit 19
        {0x00890400, 5},           // bit 19 decides before bit 23
        {0x00810400, 6},           // ... with bit 23
        {0x60810400, 6},
        {0x20010400, 7},           // ... with bit 29
        {0x60010400, 7},           // bit 29 decides before bit 30
        {0x40010400, 8},           // ... with bit 30
        {0x9f33fffe, -1},          // bits 10 and 16 with only unrelated bits
    };
    for (const StrapCase& c : cases) {
        board.rct.sys_config = c.config;
        EXPECT_EQ(static_cast<s32>(crv_mini_get_boot_type()), c.type) << std::hex << c.config;
    }
}

// In these cases a clear bit 17 gives 0. With it set, bits 20 and 19 choose: neither gives 2, bit
// 20 gives 1, bit 19 gives 4 and both give 3.
TEST_F(CrvHalTest, HostInterfaceTypeFromBits17To20) {
    const std::pair<u32, u32> cases[] = {
        {0x00120000, 1}, {0x00020000, 2}, {0x001a0000, 3}, {0x000a0000, 4},
        {0x00080000, 0}, {0x00100000, 0}, {0x00000000, 0},
        {0xffe5ffff, 0}, {0xfe13ffff, 1},  // other bits do not count
    };
    for (const auto& [config, type] : cases) {
        board.rct.sys_config = config;
        EXPECT_EQ(crv_get_hif_type_func(0, 0, 0, 0), type) << std::hex << config;
    }
}

TEST_F(CrvHalTest, SystemConfigurationIsTheRawWordReadEachTime) {
    board.rct.sys_config = 0x12345678;
    EXPECT_EQ(crv_mini_get_system_configuration(), 0x12345678u);
    board.rct.sys_config = 0x40000;
    EXPECT_EQ(crv_mini_get_system_configuration(), 0x40000u);
}

// ---- clocks from the PLL wrappers -----------------------------------------

TEST_F(CrvHalTest, CoreAhbAndApbClocksAtResetAgreeWithTheBoard) {
    // The core runs at half of the PLL's 864 MHz and APB at half of that. The HAL and the board
    // model are each held to the same literal figures, so a mistake in one cannot hide in the
    // other.
    EXPECT_EQ(crv_mini_get_core_clock_frequency(), 432000000u);
    EXPECT_EQ(crv_mini_get_ahb_clock_frequency(), 432000000u);
    EXPECT_EQ(crv_mini_get_apb_clock_frequency(), 216000000u);
    EXPECT_EQ(board.rct.core_hz(), 432000000u);
    EXPECT_EQ(board.rct.apb_hz(), 216000000u);
    EXPECT_EQ(crv_get_reference_clock_frequency_func(0, 0, 0, 0), 24000000u);
}

// ---- divider rows ---------------------------------------------------------

struct SetCase {
    const char* name;
    u32 row;
    u32 hz;
    // On -1 the next two fields are not looked at, which is why those rows hold zeros.
    s32 status;
    u32 divider;  // register afterwards when the set succeeds
    u32 query;    // the row's clock afterwards when the set succeeds
};

// At reset: reference 24 MHz, APB 216 MHz, core PLL before its post-scaler
// 864 MHz.
const SetCase SET_CASES[] = {
    {"UART exactly 24 MHz", 0, 24000000, 0, 1, 24000000},
    {"UART above its input", 0, 24000001, -1, 0, 0},
    {"zero frequency", 0, 0, -1, 0, 0},
    {"divider 80000 too large", 0, 300, -1, 0, 0},
    {"divider 65395 fits", 0, 367, 0, 65395, 367},
    {"divider 65573 too large", 0, 366, -1, 0, 0},
    {"slow row at its limit", 11, 3000, 0, 8000, 3000},
    {"slow row above 3000 Hz", 11, 3001, -1, 0, 0},
    {"halved row", 6, 12000000, 0, 1, 12000000},
    {"halved row divider 0", 6, 12000001, -1, 0, 0},
    {"SD from the core PLL", 8, 48000000, 0, 18, 48000000},
    {"SSI from APB", 3, 13500000, 0, 16, 13500000},
    {"SSI above APB", 3, 216000001, -1, 0, 0},
    {"truncated divider overshoots", 4, 50000000, 0, 4, 54000000},
    {"row outside the table", 13, 1000, -1, 0, 0},
};

// The divider is input / hz, rounded down, and must lie between 1 and 65535. 216 MHz / 50 MHz =
// 4.32 gives 4, so the clock becomes 54 MHz, above the request. 24 MHz / 366 = 65573 does not fit
// and is refused. For the halved row the input counts as 12 MHz, so asking for 12000001 Hz gives
// divider 0 and fails.
TEST_F(CrvHalTest, SetDividerProgramsTruncatedDividerOrLeavesEverythingUnchanged) {
    for (const SetCase& c : SET_CASES) {
        SCOPED_TRACE(c.name);
        // Row 13 lies past both tables, so they are not indexed for it; the placeholder 0 is never
        // used because that row's set fails.
        u32 off = c.row < CRV_DIVIDER_ROWS ? crv_divider_address_offset_table[c.row] : 0;
        // This may be a value remembered by an earlier row of the table: after the first UART case
        // it is 24000000, and the failing UART cases that follow must leave it there.
        u32 before = c.row < CRV_DIVIDER_ROWS ? crv_clock_frequency_table[c.row] : 0;
        board.rct.writes.clear();
        EXPECT_EQ(crv_set_clock_frequency(c.row, c.hz), c.status);
        if (c.status == 0) {
            EXPECT_EQ(reg(off), c.divider);
            EXPECT_EQ(crv_get_clock_frequency(c.row), c.query);
            // The table keeps the frequency asked for, not the one reached, so that a later
            // reapply does not add up rounding errors.
            EXPECT_EQ(crv_clock_frequency_table[c.row], c.hz);
        } else {
            EXPECT_TRUE(board.rct.writes.empty());
            if (c.row < CRV_DIVIDER_ROWS) {
                EXPECT_EQ(crv_clock_frequency_table[c.row], before);
            }
        }
    }
}

TEST_F(CrvHalTest, SdDividerOn594MHzGivesDivider12And49_5MHz) {
    // The control word's top byte plus one is the multiplier: 0x62 is 98, hence 99. Then 594 / 48
    // = 12.375 is cut to 12, and 594 / 12 gives 49.5 MHz.
    set_core_pll(0x62030000, 0, 1);  // 24 MHz x 99 / 4
    EXPECT_EQ(crv_get_reference_clock_frequency_for_divider(CRV_DIV_SD), 594000000u);
    EXPECT_EQ(crv_mini_set_sd_clock_frequency(48000000), 0u);
    EXPECT_EQ(reg(Rct::SD_DIV), 12u);
    EXPECT_EQ(crv_mini_get_sd_clock_frequency(), 49500000u);
    EXPECT_EQ(board.rct.sd_hz(), 49500000u);
}

TEST_F(CrvHalTest, DividerOf65536IsRefused) {
    // This input is above 2^31, so the arithmetic has to be unsigned. 3072000000 / 46875 is
    // exactly 65536, one too many; one hertz more gives 65534.6, cut to 65534. The 36 set
    // beforehand shows that the refusal leaves the register alone.
    set_core_pll(0x7f000000, 0, 1);  // row 8 input 24 MHz x 128 = 3,072,000,000 Hz
    set_reg(Rct::SD_DIV, 36);
    EXPECT_EQ(crv_set_clock_frequency(CRV_DIV_SD, 46875), -1);  // divider exactly 0x10000
    EXPECT_EQ(reg(Rct::SD_DIV), 36u);
    EXPECT_EQ(crv_set_clock_frequency(CRV_DIV_SD, 46876), 0);
    EXPECT_EQ(reg(Rct::SD_DIV), 65534u);
}

TEST_F(CrvHalTest, Ssi2UsesTheLow24BitsButReportsAndWritesTheWholeWord) {
    set_core_pll(0x18021000, 0, 1);  // APB 24 MHz x 25 x 2 / (4 x 3) = 100 MHz
    ASSERT_EQ(crv_mini_get_apb_clock_frequency(), 100000000u);
    // The low 24 bits are 2, so the clock is 100 MHz / 2, although the configuration call hands
    // back the full word.
    set_reg(SSI2_DIV, 0x05000002);
    EXPECT_EQ(crv_mini_get_ssi2_clock_frequency(), 50000000u);
    u32 out[2] = {};
    // The HAL entry point takes its output pointer as a u32 argument, so this cast needs a build
    // with 32-bit pointers.
    EXPECT_EQ(crv_get_ssi2_clock_configuration_func(reinterpret_cast<u32>(out), 0, 0, 0), 0u);
    EXPECT_EQ(out[0], 100000000u);
    EXPECT_EQ(out[1], 0x05000002u);

    EXPECT_EQ(crv_mini_set_ssi2_clock_frequency(25000000), 0u);
    EXPECT_EQ(reg(SSI2_DIV), 4u);  // bits 24 to 31 cleared
}

// The low two bits of the select word choose the input: with divider 8, 27 MHz means the 216 MHz
// APB clock and 3 MHz the 24 MHz reference. Values 1 and 2 give no input. 0xfffffffc behaves as 0,
// so the upper bits are ignored.
TEST_F(CrvHalTest, Row5InputFollowsItsSelectRegister) {
    set_reg(ROW5_DIV, 8);
    const std::pair<u32, u32> cases[] = {
        {0, 27000000}, {3, 3000000}, {1, 0}, {2, 0}, {0xfffffffe, 0}, {0xfffffffc, 27000000}};
    for (const auto& [select, hz] : cases) {
        set_reg(ROW5_SELECT, select);
        EXPECT_EQ(crv_get_clock_frequency(5), hz) << "select " << select;
    }
    set_reg(ROW5_SELECT, 2);
    // With no input even 1 Hz cannot be reached, so the set fails and the divider stays at 8.
    EXPECT_EQ(crv_set_clock_frequency(5, 1), -1);
    EXPECT_EQ(reg(ROW5_DIV), 8u);
}

// A zero divider must be caught before the division. A row outside the table gives the same 0, so
// callers cannot tell the two apart.
TEST_F(CrvHalTest, ZeroDividerReadsAsZeroHz) {
    set_reg(crv_divider_address_offset_table[CRV_DIV_UART], 0);
    EXPECT_EQ(crv_mini_get_uart_clock_frequency(), 0u);
    EXPECT_EQ(crv_get_clock_frequency(13), 0u);
}

// The fixed halving is reported in two ways: the query gives 24 / 3 / 2 = 4 MHz, while the
// configuration leaves the input at 24 MHz and doubles the divider to 6, which yields the same
// rate.
TEST_F(CrvHalTest, HalvedRowQueryHalvesAndConfigurationDoubles) {
    set_reg(ROW6_DIV, 3);
    EXPECT_EQ(crv_get_clock_frequency(6), 4000000u);
    u32 out[2] = {};
    EXPECT_EQ(crv_get_divider_configuration(6, out), 0);
    EXPECT_EQ(out[0], 24000000u);
    EXPECT_EQ(out[1], 6u);
    EXPECT_EQ(crv_get_divider_configuration(13, out), -1);
}

TEST_F(CrvHalTest, ReapplyUsesTheRememberedFrequencyOnTheNewInput) {
    EXPECT_EQ(crv_reset_clock_frequency(CRV_DIV_SD), -1);  // nothing remembered yet
    EXPECT_TRUE(board.rct.writes.empty());

    ASSERT_EQ(crv_set_clock_frequency(CRV_DIV_SD, 48000000), 0);
    set_core_pll(0x62030000, 0, 1);  // input now 594 MHz
    EXPECT_EQ(crv_reset_clock_frequency(CRV_DIV_SD), 0);
    EXPECT_EQ(reg(Rct::SD_DIV), 12u);

    // With no input the reapply fails but keeps both the old divider and the remembered 48 MHz, so
    // it can be tried again once the PLL runs.
    set_core_pll(0x62030020, 0, 1);  // powered down: input 0 Hz
    board.rct.writes.clear();
    EXPECT_EQ(crv_reset_clock_frequency(CRV_DIV_SD), -1);
    EXPECT_TRUE(board.rct.writes.empty());
    EXPECT_EQ(reg(Rct::SD_DIV), 12u);
    EXPECT_EQ(crv_clock_frequency_table[CRV_DIV_SD], 48000000u);
}

TEST_F(CrvHalTest, InitRemembersTheMeasuredClock) {
    EXPECT_EQ(crv_init_clock_frequency_table(CRV_DIV_SSI), 13500000u);
    EXPECT_EQ(crv_clock_frequency_table[CRV_DIV_SSI], 13500000u);
    set_reg(ROW11_DIV, 1);
    // Initialising stores what it measures without applying the row's 3000 Hz limit. The limit
    // only shows when the stored 24 MHz is reapplied, and the register then keeps its value.
    EXPECT_EQ(crv_init_clock_frequency_table(11), 24000000u);
    EXPECT_EQ(crv_reset_clock_frequency(11), -1);  // above the slow row's limit
    EXPECT_EQ(reg(ROW11_DIV), 1u);
}

// ---- delay and reset pulses -----------------------------------------------

TEST_F(CrvHalTest, DelayWaitsTheTicksAlsoAcrossTheCounterWrap) {
    const u32 bases[] = {0, 0xffffffff - 1000, 0xffffffff};
    for (u32 base : bases) {
        // Shifts the counter's base by the distance still missing, in wrapping unsigned
        // arithmetic, so that the counter reads `base` whatever virtual time has already passed.
        board.rct.counter_base += base - board.rct.counter();
        u64 start = board.time.now_ns();
        u32 before = board.rct.counter();
        EXPECT_EQ(crv_hal_delay(3000), 0u);
        u64 ticks = ticks_between(start, board.time.now_ns());
        // 3000 microseconds are 72000 ticks. The delay may not be shorter and may run over by at
        // most two ticks.
        EXPECT_GE(ticks, 72000u) << std::hex << base;
        EXPECT_LE(ticks, 72002u) << std::hex << base;
        if (base != 0) {
            // 72000 ticks are far less than a full turn of the 32-bit counter, so a smaller
            // reading afterwards means exactly one wrap. From base 0 no wrap occurs, hence the
            // condition.
            EXPECT_LT(board.rct.counter(), before) << "the counter did not wrap";
        }
    }
}

TEST_F(CrvHalTest, ZeroDelayReturnsAtOnce) {
    u64 start = board.time.now_ns();
    crv_hal_delay(0);
    // Allows the time of two register accesses, so a zero delay may read the counter but not wait.
    EXPECT_LE(board.time.now_ns() - start, 2 * sim::Board::ACCESS_NS);
}

// The delay is applied twice, once while the blocks are held and again after release, so the call
// takes about 6 ms in all and the blocks have had time to settle on return.
TEST_F(CrvHalTest, ResetAllHoldsTheFourBlocksFor3msAndReturns3msAfterRelease) {
    u64 start = board.time.now_ns();
    EXPECT_EQ(crv_mini_reset_all(3000), 0u);
    u64 end = board.time.now_ns();
    auto w = board.rct.writes_to(Rct::BLOCK_RESET);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].value, 15u);
    EXPECT_EQ(w[1].value, 0u);
    EXPECT_LE(ticks_between(start, w[0].ns), 1u);
    EXPECT_GE(ticks_between(w[0].ns, w[1].ns), 72000u);
    EXPECT_LE(ticks_between(w[0].ns, w[1].ns), 72002u);
    EXPECT_GE(ticks_between(w[1].ns, end), 72000u);
    EXPECT_LE(ticks_between(w[1].ns, end), 72002u);
    EXPECT_FALSE(board.rct.held_in_reset(0xf));
}

TEST_F(CrvHalTest, EachResetPulseWritesItsMaskWholeThenZero) {
    typedef u32 (*pulse)(u32, u32, u32, u32);
    const std::pair<pulse, u32> cases[] = {
        {crv_reset_flash_func, 1}, {crv_reset_xd_func, 2}, {crv_reset_cf_func, 4},
        {crv_reset_fio_func, 8}, {crv_reset_all_func, 15}};
    set_reg(Rct::BLOCK_RESET, 0xf0);  // not kept: the register is written whole
    for (const auto& [fn, mask] : cases) {
        board.rct.writes.clear();
        EXPECT_EQ(fn(10, 0, 0, 0), 0u);
        auto w = board.rct.writes_to(Rct::BLOCK_RESET);
        // An ASSERT, because the lines below index both entries and would read past the end if a
        // write were absent.
        ASSERT_EQ(w.size(), 2u);
        EXPECT_EQ(w[0].value, mask);
        EXPECT_EQ(w[1].value, 0u);
        // The argument 10 is in microseconds, so the hold lasts at least 240 ticks.
        EXPECT_GE(ticks_between(w[0].ns, w[1].ns), 240u);
    }
    for (u32 index = 0; index < CRV_RESET_FIO_MASKS; ++index) {
        board.rct.writes.clear();
        EXPECT_EQ(crv_reset_fio_register(index, 1), 0u);
        ASSERT_EQ(board.rct.writes_to(Rct::BLOCK_RESET).size(), 2u);
        EXPECT_EQ(board.rct.writes_to(Rct::BLOCK_RESET)[0].value, crv_reset_fio_mask_table[index]);
    }
    board.rct.writes.clear();
    // The first index past the mask table is refused before any register is written.
    EXPECT_EQ(crv_reset_fio_register(CRV_RESET_FIO_MASKS, 1), CRV_STATUS_FAIL);
    EXPECT_TRUE(board.rct.writes.empty());
}

TEST_F(CrvHalTest, SoftChipResetWritesTwoThenThree) {
    EXPECT_EQ(crv_reset_chip_func(0, 0, 0, 0), 0u);
    auto w = board.rct.writes_to(Rct::SOFT_RESET);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].value, 2u);
    EXPECT_EQ(w[1].value, 3u);
    // Counts writes to all registers, so the two above are the only ones made.
    EXPECT_EQ(board.rct.writes.size(), 2u);
}

TEST_F(CrvHalTest, RegistersAreAccessedAsWholeWords) {
    crv_mini_get_core_clock_frequency();
    crv_mini_set_uart_clock_frequency(24000000);
    crv_mini_reset_all(1);
    // The message is evaluated only if the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(board.violations.empty()) << board.violations.front();
}

}  // namespace
