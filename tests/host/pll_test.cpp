/*
 * Checks the PLL and clock-divider driver against a simulated register block, from decoding a
 * frequency to programming a new one. A case puts values into the registers, calls the driver and
 * compares the result, the registers and often the ordered write log. State carries over between
 * calls in three places: the registers, the state row of each PLL with its reference, requested
 * frequency and lock countdown, and the multiplier table installed by use_table. Cases that depend
 * on one of these set it up first. Expected frequencies start from a 24 MHz reference unless the
 * case selects another source.
 */
#include <utility>
#include <vector>

#include "clock_fixture.h"
#include "tests/board/clock_vectors.h"

namespace {

using sim::Rct;
using Regs = std::vector<std::pair<u32, u32>>;
using Writes = std::vector<std::pair<u32, u32>>;

// Register offsets of the PLLs the cases touch.
constexpr u32 CORE_CTRL = 0x000, CORE_FRAC = 0x004, CORE_POST = 0x118;
constexpr u32 P0_CTRL = 0x0c0, P0_CTRL2 = 0x13c, P0_CTRL3 = 0x140, P0_FRAC = 0x0c4, P0_PRE = 0x0c8,
              P0_POST = 0x0cc, P0_SELECT = 0x0d0, P0_OVERRIDE = 0x0d4, P0_ENABLE = 0x0d8;
constexpr u32 P1_CTRL = 0x014, P1_PRE = 0x01c, P1_POST = 0x0a0, P1_ENABLE = 0x0ac,
              P1_OVERRIDE = 0x0b0, P1_SELECT = 0x0b8;
constexpr u32 P2_CTRL = 0x024, P2_PRE = 0x04c, P2_POST = 0x030;
// PLLs 4 and 5 share this control register. At INTPROG 15 both run at 24 MHz x 16 = 384 MHz, and
// PLL 4 reads 192 MHz behind its fixed post-scaler of 2.
constexpr u32 P45_CTRL = 0x0dc;
constexpr u32 P9_PRE = 0x060, P9_ENABLE = 0x0a4, P9_OVERRIDE = 0x0a8, P9_SELECT = 0x0b4;
// With 1 written here, PLL 0 takes its reference from PLL 1 behind that PLL's post-scaler. In the
// read-out vectors this gives 52.8 MHz / 2 x 8 x 2 = 422.4 MHz.
constexpr u32 PLL0_FROM_VOUT = 0x1d4;
constexpr u32 OBSERVE = 0x1e0;
// Only the low two bits count, so 0xfffffffe reads as code 2. Codes 0 and 1 divide by 1, code 2 by
// 2 and code 3 by 4.
constexpr u32 HDMI_DIV = 0x348;

// setting(17, 1, 0, 1) is 0x8091. The first three fields hold one less than their factor and the
// post-scaler holds the factor itself, so this entry multiplies by 18 x 2 / (1 x 1) = 36 and
// belongs to ratio 36.0. Nothing is masked: INTPROG must stay below 128 and SDIV and SOUT below
// 16, or they run into the next field.
u32 setting(u32 intprog, u32 sdiv, u32 sout, u32 post) {
    return intprog | sdiv << 7 | sout << 11 | post << 15;
}

class PllTest : public ClockTest {
protected:
    void set_regs(const Regs& regs) {
        for (const auto& [off, v] : regs) set_reg(off, v);
    }
    // Keeps the order and the repeats of the log, so a comparison also catches a write out of
    // sequence or one that leaves the register's value unchanged.
    Writes writes() const {
        Writes w;
        for (const auto& x : board.rct.writes) w.push_back({x.off, x.value});
        return w;
    }
    // Stores the pointer, not a copy. The array has to outlive the last driver call that searches
    // it, which is why the tests declare it in the same scope as those calls.
    void use_table(const crv_pll_multiplier_entry* table, u32 n) {
        crv_pll_multiplier_table = table;
        crv_pll_multiplier_table_size = n;
    }
};

// ---- read-out -------------------------------------------------------------

struct ReadOut {
    const char* name;
    u32 id;
    Regs regs;
    // The output behind the post-scaler register and the fixed factor of the id. From 864 MHz with
    // post-scaler 1, ids 6 and 10 divide by 2, id 7 by 4 and id 8 by 1.
    u32 hz;
    u32 hz_without_post;
};

// The core PLL's three registers.
Regs core(u32 control, u32 fraction, u32 post) {
    // The control word has INTPROG from bit 24, SOUT from bit 16 and SDIV from bit 12; bits 3, 4
    // and 5 are fractional mode, update and power-down. 0x11001000 therefore means INTPROG 17 and
    // SDIV 1, or 24 MHz x 18 x 2 = 864 MHz.
    return {{CORE_CTRL, control}, {CORE_FRAC, fraction}, {CORE_POST, post}};
}

// PLL 1 at 24 MHz x 11 x 2 / 2 = 264 MHz before its post-scaler 5, with the
// HDMI clock divider register.
Regs vout(u32 hdmi) { return {{P1_CTRL, 0x0a111000}, {P1_POST, 5}, {HDMI_DIV, hdmi}}; }

// Values worked out by hand: 24 MHz / pre x (INTPROG + 1 + fraction) x
// (SDIV + 1) / (post x factor x (SOUT + 1)), truncated. Each case starts
// from the board's reset values (pre- and post-scalers 1, PLL 0 at
// INTPROG 7 and SDIV 1, PLL 9 at INTPROG 7) and sets the registers listed.
const ReadOut READ_OUTS[] = {
    {"core clock", 6, core(0x11001000, 0, 1), 432000000, 864000000},
    {"APB clock", 7, core(0x11001000, 0, 1), 216000000, 864000000},
    {"AHB clock", 10, core(0x11001000, 0, 1), 432000000, 864000000},
    {"PLL 8 without factor", 8, core(0x11001000, 0, 1), 864000000, 864000000},
    {"fraction +0.25", 6, core(0x11001008, 0x40000000, 1), 438000000, 876000000},
    {"fraction -0.25", 6, core(0x11001008, 0xC0000000, 1), 426000000, 852000000},
    {"fraction -0.5", 6, core(0x11001008, 0x80000000, 1), 420000000, 840000000},
    {"fraction ignored", 6, core(0x11001000, 0x40000000, 1), 432000000, 864000000},
    {"smallest fraction truncated", 6, core(0x11001008, 1, 1), 432000000, 864000000},
    {"update bit", 6, core(0x11001010, 0, 1), 0, 0},
    {"power-down bit", 8, core(0x11001020, 0, 1), 0, 0},
    {"SOUT divides", 6, core(0x11021000, 0, 1), 144000000, 288000000},
    {"result truncated", 8, core(0x11001000, 0, 7), 123428571, 864000000},
    {"post-scaler high bits ignored", 8, core(0x11001000, 0, 0x10002), 432000000, 864000000},
    {"post-scaler 0", 8, core(0x11001000, 0, 0), 0, 864000000},
    {"factor overflows 16 bits", 6, core(0x11001000, 0, 0x8000), 0, 864000000},
    {"same post without factor", 8, core(0x11001000, 0, 0x8000), 26367, 864000000},
    {"saturates at 2^32", 8, core(0x7f00f000, 0, 1), 0xffffffff, 0xffffffff},
    {"PLL 5 without post-scaler register", 5, {{P45_CTRL, 0x0f100000}}, 384000000, 384000000},
    {"PLL 4 fixed post-scaler 2", 4, {{P45_CTRL, 0x0f100000}}, 192000000, 384000000},
    {"PLL 0 pre-scaler 2", 0, {{P0_PRE, 0x10002}}, 192000000, 192000000},
    {"PLL 0 pre-scaler 0", 0, {{P0_PRE, 0}}, 0, 0},
    {"PLL 1 pre-scaler 0", 1, {{P1_PRE, 0x10000}}, 0, 0},
    {"PLL 2 pre-scaler 0", 2, {{P2_PRE, 0}}, 0, 0},
    {"PLL 9 pre-scaler 0", 9, {{P9_PRE, 0}}, 0, 0},
    {"sensor PLL", 2, {{P2_CTRL, 0x05101000}, {P2_PRE, 1}, {P2_POST, 2}}, 144000000, 288000000},
    {"HDMI divider code 0", 11, vout(0), 264000000, 264000000},
    {"HDMI divider code 1", 11, vout(1), 264000000, 264000000},
    {"HDMI divider code 2", 11, vout(0xfffffffe), 132000000, 264000000},
    {"HDMI divider code 3", 11, vout(3), 66000000, 264000000},
    {"PLL 1 itself", 1, vout(3), 52800000, 264000000},
    {"PLL 0 from PLL 1", 0, {{P1_POST, 5}, {PLL0_FROM_VOUT, 1}, {P0_PRE, 2}}, 422400000, 422400000},
    {"PLL 0 from PLL 1 powered down", 0, {{P1_CTRL, 0x0a111020}, {PLL0_FROM_VOUT, 7}}, 0, 0},
    {"PLL 9 override source", 9, {{P9_ENABLE, 1}, {P9_OVERRIDE, 1}, {P9_SELECT, 1}}, 192000000,
     192000000},
    {"PLL 9 select 3", 9, {{P9_ENABLE, 1}, {P9_SELECT, 3}}, 192000000, 192000000},
    {"no register row", 12, {}, 0, 0},
};

TEST_F(PllTest, ReadOutMatchesHandComputedVectors) {
    for (const ReadOut& c : READ_OUTS) {
        SCOPED_TRACE(c.name);
        board.rct.reset();
        set_regs(c.regs);
        EXPECT_EQ(crv_get_pll_frequency(c.id), c.hz);
        EXPECT_EQ(crv_get_pll_frequency_without_postscaler(c.id), c.hz_without_post);
    }
}

// The same vectors run on the board build in the emulator test.
TEST_F(PllTest, ReadOutMatchesTheVectorsSharedWithTheBoardBuild) {
    for (const auto& v : clock_vectors::CORE_PLL) {
        set_core_pll(v.control, v.fraction, v.post);
        SCOPED_TRACE(testing::Message()
                     << std::hex << v.control << " " << v.fraction << " " << v.post);
        EXPECT_EQ(crv_get_pll_frequency(CRV_PLL_CORE), v.core_hz);
        EXPECT_EQ(crv_get_pll_frequency(CRV_PLL_APB), v.apb_hz);
        EXPECT_EQ(crv_get_pll_frequency_without_postscaler(CRV_PLL_CORE), v.vco_hz);
    }
}

// Compares the driver's arithmetic with the model's own. The empty list reads the reset values. In
// the last case INTPROG 98, fraction -0.125 and SOUT 3 give 24 MHz x 98.875 / 4 = 593.25 MHz, and
// post-scaler 3 times factor 2 leaves 98.875 MHz for the core.
TEST_F(PllTest, ReadOutAgreesWithTheBoardModel) {
    const Regs cases[] = {
        {},
        {{CORE_CTRL, 0x11101008}, {CORE_FRAC, 0x40000000}, {CORE_POST, 1}},
        {{CORE_CTRL, 0x18021000}, {CORE_POST, 1}},
        {{CORE_CTRL, 0x62030008}, {CORE_FRAC, 0xE0000000}, {CORE_POST, 3}},
    };
    for (const Regs& regs : cases) {
        board.rct.reset();
        set_regs(regs);
        EXPECT_EQ(crv_get_pll_frequency(CRV_PLL_CORE), board.rct.core_hz());
        EXPECT_EQ(crv_get_pll_frequency(CRV_PLL_APB), board.rct.apb_hz());
        EXPECT_EQ(crv_get_pll_frequency_without_postscaler(CRV_PLL_CORE), board.rct.core_pll_hz());
    }
}

// The reference in the state row counts while the source is enabled and select is 1 or 2: 27 MHz x
// 8 = 216 MHz. With select 3, or with enable at 0, the read-out goes back to 24 MHz although the
// row still holds 27 MHz.
TEST_F(PllTest, StateRowReferenceServesTheSelectableInputs) {
    crv_pll_state_table[9].reference_hz = 27000000;
    set_regs({{P9_ENABLE, 1}, {P9_OVERRIDE, 0}, {P9_SELECT, 1}});
    EXPECT_EQ(crv_get_reference_clock_frequency_for_pll(9), 27000000u);
    EXPECT_EQ(crv_get_pll_frequency(9), 216000000u);
    EXPECT_EQ(crv_get_clock_source(9), CRV_SOURCE_INPUT1);
    set_reg(P9_SELECT, 2);
    EXPECT_EQ(crv_get_reference_clock_frequency_for_pll(9), 27000000u);
    EXPECT_EQ(crv_get_clock_source(9), CRV_SOURCE_INPUT2);
    set_reg(P9_SELECT, 3);
    EXPECT_EQ(crv_get_reference_clock_frequency_for_pll(9), 24000000u);
    EXPECT_EQ(crv_get_clock_source(9), CRV_SOURCE_OTHER);
    set_reg(P9_ENABLE, 0);
    EXPECT_EQ(crv_get_reference_clock_frequency_for_pll(9), 24000000u);
    EXPECT_EQ(crv_get_clock_source(9), CRV_SOURCE_REFERENCE);
}

// The register writes add up, so each later step shows which source wins. Override beats an
// enabled select 2, and the path from PLL 1 beats the override that is still set.
TEST_F(PllTest, ClockSourceDecoding) {
    EXPECT_EQ(crv_get_clock_source(6), CRV_SOURCE_REFERENCE);  // no source registers
    EXPECT_EQ(crv_get_clock_source(16), CRV_SOURCE_REFERENCE);
    set_regs({{P0_ENABLE, 1}, {P0_SELECT, 2}});
    EXPECT_EQ(crv_get_clock_source(0), CRV_SOURCE_INPUT2);
    set_reg(P0_OVERRIDE, 5);
    EXPECT_EQ(crv_get_clock_source(0), CRV_SOURCE_OVERRIDE);
    set_reg(PLL0_FROM_VOUT, 1);
    EXPECT_EQ(crv_get_clock_source(0), CRV_SOURCE_VOUT_PLL);
}

TEST_F(PllTest, ConfigurationRecordDecodesTheRegisters) {
    set_core_pll(0x11101008, 0x40000000, 3);
    // The countdown comes from the state row and not from a register, so a value that could not be
    // there by chance is planted in the row of the APB id.
    crv_pll_state_table[7].lock_countdown = 77;
    crv_pll_configuration cfg;
    // The address travels in a 32-bit argument. The cast compiles only where pointers fit into 32
    // bits, so this test needs a 32-bit build.
    EXPECT_EQ(crv_get_apb_pll_configuration_func(reinterpret_cast<u32>(&cfg), 0, 0, 0), 0u);
    EXPECT_EQ(cfg.fractional_mode, 1u);
    EXPECT_EQ(cfg.intprog, 17u);
    EXPECT_EQ(cfg.sdiv, 1u);
    EXPECT_EQ(cfg.sout, 0u);
    EXPECT_EQ(cfg.frac, 0x40000000u);
    EXPECT_EQ(cfg.prescaler, 1u);
    EXPECT_EQ(cfg.postscaler, 12u);  // 3, times 4 for the APB id
    EXPECT_EQ(cfg.clock_source, CRV_SOURCE_REFERENCE);
    EXPECT_EQ(cfg.lock_countdown, 77u);
    EXPECT_EQ(crv_get_pll_configuration(12, &cfg), -1);
}

// The false reference of 1 Hz must be replaced by the 24 MHz in use, and the current 432 MHz
// becomes the requested frequency, which a later reapply would aim for.
TEST_F(PllTest, InitStateTableTakesTheFrequencyNow) {
    crv_pll_state_table[6].reference_hz = 1;
    EXPECT_EQ(crv_init_pll_state_table(6), 432000000u);
    EXPECT_EQ(crv_pll_state_table[6].reference_hz, 24000000u);
    EXPECT_EQ(crv_pll_state_table[6].requested_hz, 432000000u);
}

// ---- source choice --------------------------------------------------------

TEST_F(PllTest, SetClockSourceRecordsTheReferenceAndRoundsThePrescaler) {
    // The vectors fit hz / 25 MHz rounded to the nearest integer, with halves going up and 1 as
    // the minimum: 37500000 is 1.5 and gives 2, 37499999 gives 1, and 12499999 would round to 0
    // but gives 1.
    const std::pair<u32, u32> cases[] = {
        {50000000, 2}, {37500000, 2}, {37499999, 1}, {12499999, 1}, {100000000, 4}};
    for (const auto& [hz, pre] : cases) {
        // The pre-scaler is written only when it changes. Starting each case from 1 makes that
        // write appear exactly when the expected value is not 1.
        set_reg(P0_PRE, 1);
        board.rct.writes.clear();
        EXPECT_EQ(crv_set_clock_source(0, CRV_SOURCE_INPUT0, hz), 0);
        EXPECT_EQ(crv_pll_state_table[0].reference_hz, hz);
        EXPECT_EQ(reg(P0_PRE), pre) << hz;
        Writes expected;
        if (pre != 1) expected.push_back({P0_PRE, pre});
        // The order is part of the check: select and override are settled before enable is
        // written, and the path from PLL 1 comes last.
        expected.insert(expected.end(),
                        {{P0_SELECT, 0}, {P0_OVERRIDE, 0}, {P0_ENABLE, 1}, {PLL0_FROM_VOUT, 0}});
        EXPECT_EQ(writes(), expected) << hz;
    }
}

TEST_F(PllTest, SetClockSourceWritesTheSourceRegistersByCode) {
    struct Case {
        u32 source;
        u32 select, override_, enable, from_vout;
        u32 reference;
    };
    const Case cases[] = {
        {CRV_SOURCE_REFERENCE, 0, 0, 0, 0, 24000000},
        {CRV_SOURCE_INPUT1, 1, 0, 1, 0, 30000000},
        {CRV_SOURCE_INPUT2, 2, 0, 1, 0, 30000000},
        {CRV_SOURCE_OVERRIDE, 0, 1, 0, 0, 11111111},   // reference unchanged
        {CRV_SOURCE_VOUT_PLL, 0, 0, 0, 1, 264000000},  // PLL 1's output at reset
    };
    for (const Case& c : cases) {
        board.rct.reset();
        // A value that no source produces shows whether the call touched the reference. The 30 MHz
        // argument is recorded for the two inputs only; the reference source records 24 MHz and
        // the PLL 1 source records that PLL's output.
        crv_pll_state_table[0].reference_hz = 11111111;
        EXPECT_EQ(crv_set_clock_source(0, c.source, 30000000), 0) << c.source;
        EXPECT_EQ(reg(P0_SELECT), c.select);
        EXPECT_EQ(reg(P0_OVERRIDE), c.override_);
        EXPECT_EQ(reg(P0_ENABLE), c.enable);
        EXPECT_EQ(reg(PLL0_FROM_VOUT), c.from_vout);
        EXPECT_EQ(crv_pll_state_table[0].reference_hz, c.reference) << c.source;
    }
}

// A refused call must leave both the registers and the state row alone. The list mixes ids that
// cannot take a source with source codes out of range on PLLs that can.
TEST_F(PllTest, SetClockSourceRefusalsWriteNothing) {
    const std::pair<u32, u32> refused[] = {
        {11, 0}, {3, 0}, {6, 0}, {12, 0}, {0, 6}, {9, 0xffffffff}};
    for (const auto& [id, source] : refused) {
        EXPECT_EQ(crv_set_clock_source(id, source, 0), -1) << id << "/" << source;
    }
    EXPECT_TRUE(board.rct.writes.empty());
    EXPECT_EQ(crv_pll_state_table[0].reference_hz, 24000000u);

    // The sensor PLL has no source registers but takes a reference.
    EXPECT_EQ(crv_set_clock_source(2, CRV_SOURCE_INPUT0, 60000000), 0);
    EXPECT_EQ(crv_pll_state_table[2].reference_hz, 60000000u);
    // 60 MHz / 25 MHz = 2.4 rounds to 2, and the pre-scaler is the only register written.
    EXPECT_EQ(writes(), (Writes{{P2_PRE, 2}}));
}

// ---- programming ----------------------------------------------------------

TEST_F(PllTest, ZeroFrequencyPowersThePllDown) {
    // Power-down is bit 5, and the multiplier fields stay in the word: 0x11101020 still holds
    // INTPROG 17 and SDIV 1.
    EXPECT_EQ(crv_set_core_clock_frequency_func(0, 0, 0, 0), 0u);
    EXPECT_EQ(reg(CORE_CTRL), 0x11101020u);
    EXPECT_EQ(crv_mini_get_core_clock_frequency(), 0u);
    EXPECT_EQ(board.rct.core_hz(), 0u);
}

// A reapply uses the requested frequency in the state row. That is still 0 for a PLL never
// programmed, and 0 asks for power-down.
TEST_F(PllTest, ReapplyOfANeverProgrammedPllPowersItDown) {
    EXPECT_EQ(crv_reset_pll_clock_frequency(6), 0);
    EXPECT_EQ(reg(CORE_CTRL) & PLL_CTRL_POWER_DOWN, PLL_CTRL_POWER_DOWN);
    EXPECT_EQ(crv_reset_pll_clock_frequency(17), -1);
}

// With no entry to search, success is possible only by finding the PLL already within 1 Hz of the
// request and marked as programmed in bit 20. Neither outcome writes a register.
TEST_F(PllTest, WithEmptyTablesOnlyAnUnchangedProgrammedPllSucceeds) {
    struct Case {
        u32 control;
        u32 hz;
        s32 status;
    };
    const Case cases[] = {
        {0x11101000, 432000000, 0},
        {0x11101000, 432000001, 0},
        {0x11101000, 431999999, 0},
        {0x11101000, 432000002, -1},
        {0x11101000, 431999998, -1},
        {0x11001000, 432000000, -1},  // not marked programmed
        {0x11101000, 100000000, -1},
    };
    for (const Case& c : cases) {
        board.rct.reset();
        set_reg(CORE_CTRL, c.control);
        board.rct.writes.clear();
        EXPECT_EQ(crv_set_pll_frequency(6, c.hz), c.status)
            << std::hex << c.control << " " << std::dec << c.hz;
        EXPECT_TRUE(board.rct.writes.empty());
    }
    EXPECT_EQ(crv_set_pll_frequency(CRV_PLL_HDMI, 1000), -1);
    EXPECT_EQ(crv_set_pll_frequency(12, 0), -1);
    EXPECT_TRUE(board.rct.writes.empty());
}

// Finding the frequency unchanged does not end the call early for PLL 1: the source registers are
// set back to the reference, and the HDMI divider is brought into line with the post-scaler.
TEST_F(PllTest, UnchangedVideoPllChoosesTheReferenceAndUpdatesTheHdmiDivider) {
    set_reg(P1_POST, 5);  // 52.8 MHz, post-scaler x (SOUT + 1) = 10
    set_reg(HDMI_DIV, 3);
    EXPECT_EQ(crv_set_pll_frequency(1, 52800001), 0);
    EXPECT_EQ(writes(), (Writes{{P1_SELECT, 0}, {P1_OVERRIDE, 0}, {P1_ENABLE, 0}, {HDMI_DIV, 0}}));

    // An override source is kept: only the HDMI divider is written.
    set_reg(P1_OVERRIDE, 1);
    board.rct.writes.clear();
    EXPECT_EQ(crv_set_pll_frequency(1, 52800000), 0);
    EXPECT_EQ(writes(), (Writes{{HDMI_DIV, 0}}));
}

// The result is a position counted from 1, so 0 is free to mean an empty table, and a caller has
// to subtract 1 before indexing. Ratios outside the table give the first or the last entry.
TEST_F(PllTest, SearchFindsTheNearestEntry) {
    const crv_pll_multiplier_entry three[] = {{10.0, 0}, {20.0, 0}, {30.0, 0}};
    const crv_pll_multiplier_entry one[] = {{10.0, 0}};
    const std::pair<double, u32> cases[] = {
        {20.0, 2}, {10.0, 1}, {30.0, 3},  // exact
        {15.0, 1}, {25.0, 2},             // ties go to the lower entry
        {16.0, 2}, {14.9, 1}, {29.0, 3},
        {5.0, 1}, {-1.0, 1},              // below the first
        {35.0, 3}, {1e300, 3},            // above the last
    };
    for (const auto& [ratio, k] : cases) {
        EXPECT_EQ(crv_search_pll_multiplier_table(ratio, 3, three), k) << ratio;
    }
    EXPECT_EQ(crv_search_pll_multiplier_table(5.0, 1, one), 1u);
    EXPECT_EQ(crv_search_pll_multiplier_table(15.0, 1, one), 1u);
    EXPECT_EQ(crv_search_pll_multiplier_table(15.0, 0, nullptr), 0u);
}

// 876 MHz / 24 MHz is 36.5, and the nearest entry is 36 with SDIV + 1 = 2. The loop needs 36.5 / 2
// = 18.25, which is INTPROG + 1 = 18 plus a fraction of 0.25, or 0x40000000.
TEST_F(PllTest, ProgrammingWritesTheUpdateSequenceInOrder) {
    // 876 MHz on PLL 0 from the entry for ratio 36 (864 MHz): fraction 0.25.
    const crv_pll_multiplier_entry table[] = {{36.0, setting(17, 1, 0, 1)}};
    use_table(table, 1);
    // Control 2 and 3 are replaced whole; the post-scaler's high half is kept.
    set_regs({{P0_CTRL2, 0x12345678}, {P0_CTRL3, 0xffffffff}, {P0_POST, 0xabcd0007}});
    board.rct.writes.clear();
    EXPECT_EQ(crv_set_pll_frequency(0, 876000000), 0);

    const u32 c = 0x11101008;  // INTPROG 17, SDIV 1, programmed, fractional
    // The fraction and both scalers are in place before the control word takes effect. Bit 0 and
    // then bit 4 are each raised and dropped around an unchanged word, with controls 2 and 3
    // adjusted between and after the pulses.
    Writes expected = {
        {P0_CTRL3, 0x0016830a}, {P0_CTRL2, 0x3f770010},
        {P0_FRAC, 0x40000000}, {P0_PRE, 1}, {P0_POST, 0xabcd0001},
        {P0_CTRL, c}, {P0_CTRL, c | 1}, {P0_CTRL, c},
        {P0_CTRL3, 0x0006830a}, {P0_CTRL2, 0x3f770000},
        {P0_CTRL, c}, {P0_CTRL, c | 0x10}, {P0_CTRL, c},
        {P0_CTRL3, 0x00068302},
    };
    // Eight more pulses of bit 0 at three writes each make 24 control writes, the 24 that the
    // tests below count.
    for (int i = 0; i < 8; ++i) {
        expected.insert(expected.end(), {{P0_CTRL, c}, {P0_CTRL, c | 1}, {P0_CTRL, c}});
    }
    expected.push_back({P0_CTRL2, 0x3f710000});
    EXPECT_EQ(writes(), expected);

    // The model reports lock at once, so one read is enough and the countdown keeps its starting
    // value of 0xffff.
    EXPECT_EQ(board.rct.lock_reads, 1u);
    EXPECT_EQ(crv_pll_state_table[0].lock_countdown, 0xffffu);
    EXPECT_EQ(crv_pll_state_table[0].requested_hz, 876000000u);
    EXPECT_EQ(crv_get_pll_frequency(0), 876000000u);
}

TEST_F(PllTest, ProgrammingAPoweredDownPllReleasesItFirst) {
    const crv_pll_multiplier_entry table[] = {{36.0, setting(17, 1, 0, 1)}};
    use_table(table, 1);
    set_reg(P0_CTRL, 0x07101020);
    EXPECT_EQ(crv_set_pll_frequency(0, 864000000), 0);
    std::vector<u32> control;
    for (const auto& [off, v] : writes()) {
        if (off == P0_CTRL) control.push_back(v);
    }
    // Three writes release the power-down, then follow 3 + 3 + 24 as for a running PLL. The check
    // is fatal because the lines below index the vector.
    ASSERT_EQ(control.size(), 3u + 3 + 3 + 24);
    EXPECT_EQ(control[0], 0x11101008u);  // power-down and update cleared
    EXPECT_EQ(control[1], 0x11101018u);
    EXPECT_EQ(control[2], 0x11101008u);
    EXPECT_EQ(reg(P0_FRAC), 0u);  // the entry hits the frequency exactly
    EXPECT_EQ(crv_get_pll_frequency(0), 864000000u);
}

// 430 MHz / 24 MHz / 2 = 8.9583, which is 9 - 1/24. The fraction is written but integer mode
// ignores it, so the PLL really runs at 24 MHz x 9 x 2 = 432 MHz.
TEST_F(PllTest, ProgrammingTheCorePllReappliesItsDividers) {
    // 430 MHz from the entry that gives 432 MHz: fraction -1/24.
    const crv_pll_multiplier_entry table[] = {{18.0, setting(8, 1, 0, 1)}};
    use_table(table, 1);
    // Makes the driver remember 48 MHz for the SD clock: 864 / 18 now, and 432 / 9 after the PLL
    // changes. Without a remembered frequency there would be nothing to reapply.
    ASSERT_EQ(crv_mini_set_sd_clock_frequency(48000000), 0u);
    ASSERT_EQ(reg(Rct::SD_DIV), 18u);

    EXPECT_EQ(crv_set_pll_frequency(6, 430000000), 0);
    EXPECT_EQ(reg(CORE_CTRL), 0x08101000u);  // integer mode for the core PLL
    EXPECT_EQ(reg(CORE_FRAC), 0xf5555556u);
    EXPECT_EQ(reg(CORE_POST), 1u);
    EXPECT_EQ(reg(Rct::SD_DIV), 9u);  // 48 MHz again from 432 MHz
    EXPECT_EQ(board.rct.sd_hz(), 48000000u);
    EXPECT_TRUE(board.rct.writes_to(CORE_CTRL).size() == 3u + 3 + 24) << "row 7 was never set";
    EXPECT_EQ(crv_pll_state_table[6].requested_hz, 430000000u);
}

// The request of 200 MHz lies off the entry's 192 MHz, so a fraction is needed in both cases; only
// the state row decides whether the fractional bit is set. Control 2 also ends differently, at
// 0x3f710000 with the flag and 0x3f770000 without it.
TEST_F(PllTest, ProgrammingSetsFractionalModeFromTheStateRow) {
    // PLL 9 has the fractional flag, PLL 3 not; neither has a fixed control 3.
    struct Case {
        u32 id;
        u32 ctrl, ctrl2, ctrl3;
        u32 fractional, final_ctrl2, final_ctrl3;
    };
    const Case cases[] = {
        {9, 0x054, 0x124, 0x12c, PLL_CTRL_FRACTIONAL, 0x3f710000, 0x00069300},
        {3, 0x0e4, 0x108, 0x10c, 0, 0x3f770000, 0x00068300},
    };
    const crv_pll_multiplier_entry table[] = {{8.0, setting(7, 0, 0, 1)}};
    use_table(table, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        board.rct.reset();
        EXPECT_EQ(crv_set_pll_frequency(c.id, 200000000), 0);
        EXPECT_EQ(reg(c.ctrl) & PLL_CTRL_FRACTIONAL, c.fractional);
        EXPECT_EQ(reg(c.ctrl2), c.final_ctrl2);
        EXPECT_EQ(reg(c.ctrl3), c.final_ctrl3);
    }
}

TEST_F(PllTest, OnlyTheCorePllIdsReapplyTheDividers) {
    const crv_pll_multiplier_entry table[] = {{18.0, setting(8, 1, 0, 1)}};
    use_table(table, 1);
    const std::pair<u32, u32> cases[] = {{6, 9}, {7, 9}, {8, 9}, {10, 9}, {0, 1}, {9, 1}};
    for (const auto& [id, sd_div] : cases) {
        board.rct.reset();
        ASSERT_EQ(crv_mini_set_sd_clock_frequency(48000000), 0u);
        // Spoils the divider behind the driver's back. It returns to 432 / 48 = 9 only if the call
        // reapplies the remembered SD frequency; for PLLs 0 and 9 it must stay at 1.
        set_reg(Rct::SD_DIV, 1);
        EXPECT_EQ(crv_set_pll_frequency(id, 430000000), 0) << id;
        EXPECT_EQ(reg(Rct::SD_DIV), sd_div) << id;
    }
}

TEST_F(PllTest, LockTimeOutAfter65535ReadsKeepsTheNewRegisters) {
    const crv_pll_multiplier_entry table[] = {{36.0, setting(17, 1, 0, 1)}};
    use_table(table, 1);
    // Clears bit 0, the lock bit of PLL 0, and leaves the others locked. The countdown falls from
    // 65535 to 1 and the read at 1 gives up, which makes 65535 reads.
    board.rct.lock_status = Rct::ALL_LOCKED & ~1u;
    EXPECT_EQ(crv_set_pll_frequency(0, 876000000), -1);
    EXPECT_EQ(board.rct.lock_reads, 65535u);
    EXPECT_EQ(crv_pll_state_table[0].lock_countdown, 1u);
    // The requested frequency is stored only after a lock, so a failed attempt does not become the
    // target of a later reapply, although the control register already holds the new setting.
    EXPECT_EQ(crv_pll_state_table[0].requested_hz, 0u);
    EXPECT_EQ(reg(P0_CTRL), 0x11101008u);
}

// An unlocked PLL returns -2 and lowers the countdown until it reaches 1; from then on it returns
// -1 and the countdown stays there. Starting from 0, the first call wraps to 0xffffffff, so a
// time-out needs the countdown set beforehand.
TEST_F(PllTest, LockStatusCountsDown) {
    board.rct.lock_status = 0;
    EXPECT_EQ(crv_get_core_pll_lock_status_func(0, 0, 0, 0), CRV_STATUS_UNLOCKED);
    EXPECT_EQ(crv_pll_state_table[6].lock_countdown, 0xffffffffu);
    EXPECT_EQ(crv_get_pll_lock_status(6), -2);
    EXPECT_EQ(crv_pll_state_table[6].lock_countdown, 0xfffffffeu);
    crv_pll_state_table[6].lock_countdown = 2;
    EXPECT_EQ(crv_get_pll_lock_status(6), -2);
    EXPECT_EQ(crv_get_pll_lock_status(6), -1);
    EXPECT_EQ(crv_get_pll_lock_status(6), -1);
    EXPECT_EQ(crv_pll_state_table[6].lock_countdown, 1u);
    // 0x40 is bit 6, the lock bit of id 6, so PLL 0 still reads as unlocked.
    board.rct.lock_status = 0x40;
    EXPECT_EQ(crv_get_pll_lock_status(6), 0);
    EXPECT_EQ(crv_get_pll_lock_status(0), -2);  // its own bit only
    EXPECT_EQ(crv_get_pll_lock_status(17), -1);
}

// One INTPROG step moves the output by reference x (SDIV + 1) / (pre x post x (SOUT + 1)), and the
// limit is half of that. With SOUT 2 this is 24 MHz x 2 / (1 x 1 x 3) / 2 = 8 MHz. A zero scaler
// gives 0 instead of a division by zero.
TEST_F(PllTest, FractionalChangeLimitIsHalfAMultiplierStep) {
    struct Case {
        crv_pll_register_set regs;
        u32 hz;
    };
    const Case cases[] = {
        {{0x11001000, 0, 0, 0, 1, 2}, 12000000},        // 24 MHz x 2 / (1 x 2 x 2)
        {{0x11021000, 0, 0, 0, 1, 1}, 8000000},         // SOUT 2
        {{0x11001000, 0, 0, 0, 0x30003, 0x10004}, 2000000},  // low 16 bits only
        {{0x11001000, 0, 0, 0, 0, 1}, 0},               // zero divisor
    };
    for (const Case& c : cases) {
        EXPECT_EQ(crv_calculate_pll_fractional_change_limit(6, &c.regs), c.hz);
    }
}

// The product of post-scaler and SOUT + 1 picks the code: 10 gives 0, 20 gives 2 and 40 gives 3.
// Post-scaler 3 with SOUT 1 makes 6, which has no code, so the register keeps 0x55. The return
// value is the post-scaler's low half, not the product.
TEST_F(PllTest, HdmiDividerFollowsPll1PostScalerTimesSout) {
    struct Case {
        u32 control, post;
        u32 hdmi;  // register afterwards, 0x55 when left alone
    };
    const Case cases[] = {
        {0x0a111000, 5, 0}, {0x0a111000, 10, 2}, {0x0a111000, 20, 3},
        {0x0a101000, 40, 3}, {0x0a111000, 3, 0x55}, {0x0a111000, 0x10005, 0},
    };
    for (const Case& c : cases) {
        set_reg(P1_CTRL, c.control);
        set_reg(P1_POST, c.post);
        set_reg(HDMI_DIV, 0x55);
        EXPECT_EQ(crv_set_hdmi_clk_div(), c.post & 0xffff);
        EXPECT_EQ(reg(HDMI_DIV), c.hdmi) << c.post;
    }
}

TEST_F(PllTest, ObservationWritesTheCodeOfTheId) {
    // The index is the id. Ids on the same PLL share a code, such as 16 for 6, 7, 8 and 10. Id 5
    // and ids from 17 on get 0, the same value that disabling writes.
    const u32 codes[] = {20, 17, 18, 21, 22, 0, 16, 16, 16, 19, 16, 17, 27, 27, 25, 25, 26, 0, 0};
    for (u32 id = 0; id < 19; ++id) {
        set_reg(OBSERVE, 0x99);
        EXPECT_EQ(crv_enable_pll_clock_observation(id), 0);
        EXPECT_EQ(reg(OBSERVE), codes[id]) << id;
    }
    set_reg(OBSERVE, 0x99);
    EXPECT_EQ(crv_enable_pll_clock_observation(0xffffffff), 0);
    EXPECT_EQ(reg(OBSERVE), 0u);
    crv_enable_core_clock_observation_func(0, 0, 0, 0);
    EXPECT_EQ(reg(OBSERVE), 16u);
    EXPECT_EQ(crv_disable_clock_observation_func(0, 0, 0, 0), 0u);
    EXPECT_EQ(reg(OBSERVE), 0u);
}

// Ids 6 and 7 share one register, and the value goes in as given, without the APB id's factor of
// 4.
TEST_F(PllTest, PostScalerWrittenOnlyWhereItExistsAndDiffers) {
    crv_set_post_scaler(6, 1);  // already 1
    crv_set_post_scaler(5, 3);  // no register
    crv_set_post_scaler(12, 3);
    EXPECT_TRUE(board.rct.writes.empty());
    crv_set_post_scaler(7, 3);
    EXPECT_EQ(writes(), (Writes{{CORE_POST, 3}}));
}

// All remembered dividers are reapplied, but only row 10 decides the status, so the first call
// fails while that row is empty. The registers are then spoiled with 1 and must return to 864 /
// 216 = 4 and 216 / 13.5 = 16.
TEST_F(PllTest, ReapplyingAllDividersReturnsTheStatusOfRow10) {
    EXPECT_EQ(crv_reset_all_clock_dividers(), -1);  // nothing remembered
    ASSERT_EQ(crv_set_clock_frequency(10, 216000000), 0);
    ASSERT_EQ(crv_set_clock_frequency(3, 13500000), 0);
    set_reg(0x1cc, 1);
    set_reg(Rct::SSI_DIV, 1);
    EXPECT_EQ(crv_reset_all_clock_dividers(), 0);
    EXPECT_EQ(reg(0x1cc), 4u);
    EXPECT_EQ(reg(Rct::SSI_DIV), 16u);
}

}  // namespace
