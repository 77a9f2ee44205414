/*
 * Checks the boot-medium, clock, timing and reset functions on a simulated board, along the two
 * roads they can take. RctTest drives the mini HAL, which works on the board's registers, and
 * looks at results and recorded register writes. ResidentHalTest maps a page at 0xfee00000 and
 * fills its slots with functions that log each call and return a preset value. The word g_haladdr
 * chooses the road for the dispatching functions, while a second group goes to the resident slots
 * whatever it holds. The call log and the preset results are globals, so they have to be set up
 * again before each case.
 */
#include <sys/mman.h>

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "bld/reg.h"
#include "bld/uart.h"
#include "clock_fixture.h"

namespace {

using sim::Rct;

class RctTest : public ClockTest {
protected:
    // Core clocks from the core PLL's registers.
    void core_200mhz() { set_core_pll(0x18021000, 0, 1); }  // 24 MHz x 25 x 2 / (2 x 3)
    // The top byte of the control word is the multiplier less one: 0x11 gives 18, as 0x18 gives 25
    // above. 24 x 18 x 2 = 864, and 864 / 4 = 216 MHz.
    void core_216mhz() { set_core_pll(0x11101000, 0, 2); }  // 24 MHz x 18 x 2 / (2 x 2)
};

// ---- boot medium ----------------------------------------------------------

TEST_F(RctTest, BootFromBitsByTheBootStraps) {
    // The result 0 means that no medium bit is set. Boot types 5 to 8 all have bits 10 and 16 and
    // differ by one more bit: 19, 23, 29 or 30.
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
    // The same straps give BOOT_FROM_SDMMC through rct_boot_from, which turns the code 4 into the
    // medium bit.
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
    // No access went to an address without a model, so every call stayed within the simulated
    // registers.
    EXPECT_TRUE(board.unowned.empty());
}

// ---- clocks ---------------------------------------------------------------

TEST_F(RctTest, BusClocksFromTheCorePll) {
    EXPECT_EQ(get_core_bus_freq_hz(), 432000000u);
    EXPECT_EQ(get_ahb_bus_freq_hz(), 432000000u);
    // The APB clock is half the core clock, 432 / 2 = 216 MHz.
    EXPECT_EQ(get_apb_bus_freq_hz(), 216000000u);

    // The fraction adds 12,000,000 x 358 / 2^32, just over 1 Hz, to 216 MHz. It makes the core
    // clock odd, so halving it to 108,000,000 shows the APB result being truncated.
    set_core_pll(0x11101008, 358, 2);  // 12 MHz x (18 + 358 / 2^32): 216,000,001 Hz
    EXPECT_EQ(get_core_bus_freq_hz(), 216000001u);
    EXPECT_EQ(get_apb_bus_freq_hz(), 108000000u);
    EXPECT_EQ(board.rct.core_hz(), 216000001u);

    // Post-scaler 0x4000: x2 still fits 16 bits, x4 (PLL 7) does not. The
    // bus clock is the core clock halved, not PLL 7's read-out of 0 Hz.
    set_core_pll(0x11101000, 0, 0x4000);
    EXPECT_EQ(get_core_bus_freq_hz(), 26367u);  // 864 MHz / 0x8000
    // 26367 / 2 = 13183.5, again cut to the whole number.
    EXPECT_EQ(get_apb_bus_freq_hz(), 13183u);
}

TEST_F(RctTest, UartClockIs24MHzAndGivesDivisor13) {
    EXPECT_EQ(get_uart_freq_hz(), 12000000u);  // the divider's reset value
    EXPECT_EQ(rct_set_uart_pll(), 0);
    EXPECT_EQ(get_uart_freq_hz(), 24000000u);
    EXPECT_EQ(board.rct.uart_hz(), 24000000u);

    // Runs after the clock setter, so that the divisor is worked out for 24 MHz and not for the 12
    // MHz found at the start.
    uart_init();
    EXPECT_EQ(board.uart.divisor(), 13u);
}

TEST_F(RctTest, SdClockSetterAndQuery) {
    EXPECT_EQ(rct_set_sd_pll(48000000), 0);
    // 18 x 48 MHz gives a source of 864 MHz, and from this source 400 kHz needs 864,000 / 400 =
    // 2160.
    EXPECT_EQ(reg(Rct::SD_DIV), 18u);
    EXPECT_EQ(get_sd_freq_hz(), 48000000u);
    EXPECT_EQ(board.rct.sd_hz(), 48000000u);

    EXPECT_EQ(rct_set_sd_pll(400000), 0);
    EXPECT_EQ(reg(Rct::SD_DIV), 2160u);
    // A frequency of 0 has no divider, and 86,400 does not fit 16 bits. Both requests are refused
    // before the register is written, so 2160 stays in force.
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
    // 100 MHz / 13.5 MHz is 7.4, cut to 7. The real clock is then 100 / 7 = 14.29 MHz, above the
    // 13.5 MHz asked for.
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
    // The time is divided by the period and rounded up, one cycle is taken off if minus_one is
    // set, and the result is never below 1. For example, 16 ns / 5 ns rounds up to 4, or 3 with
    // minus_one; 100 ns gives 20 - 1 = 19. The pairs {1, 0} and {1, 5} check that taking one off
    // does not run below the minimum.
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
    // 15 ns / 4 ns rounds up to 4. The pair {7, 100} gives 25 - 1 = 24 like {1, 100}: minus_one is
    // a yes-or-no value, not the number of cycles to take off.
    const TimingCase cases[] = {{0, 15, 4}, {1, 15, 3}, {0, 60, 15}, {1, 100, 24}, {7, 100, 24}};
    for (const TimingCase& c : cases) {
        EXPECT_EQ(flash_timing(c.minus_one, c.ns), c.cycles) << c.minus_one << ", " << c.ns;
    }
}

TEST_F(RctTest, FlashTimingWithAZeroPeriodGivesOne) {
    // Both settings give a period of 0 ns, the second because 24 x 128 x 2 / 2 = 3072 MHz is less
    // than 1 ns a cycle. The function must return the minimum instead of dividing by that period.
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
    // The reset is raised at once: at most two register accesses of simulated time pass before it.
    EXPECT_LE(w[0].ns - start, 2 * sim::Board::ACCESS_NS);
    // 3 ms of the 24 MHz timer are 72,000 ticks, with two spare for the accesses around the wait.
    // The same wait follows the release, so the blocks have 3 ms to come up before the function
    // returns.
    EXPECT_GE(ticks_between(w[0].ns, w[1].ns), 72000u);
    EXPECT_LE(ticks_between(w[0].ns, w[1].ns), 72002u);
    EXPECT_GE(ticks_between(w[1].ns, end), 72000u);
    EXPECT_LE(ticks_between(w[1].ns, end), 72002u);
}

TEST_F(RctTest, ClockSourceSelectWritesOnlyAChange) {
    clock_source_select(0);  // already 0
    EXPECT_TRUE(board.rct.writes_to(Rct::CLOCK_SOURCE).empty());
    // The first call changes 0 to 3 and writes; the second finds 3 in place and leaves the
    // register alone.
    clock_source_select(3);
    clock_source_select(3);
    auto w = board.rct.writes_to(Rct::CLOCK_SOURCE);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].value, 3u);
}

TEST_F(RctTest, PllInitRawSetUp) {
    set_reg(Rct::CLOCK_SOURCE, 5);
    // The first four writes expected below need two conditions: bit 31 of 0x014 set and 0x078
    // equal to 1.
    set_reg(0x014, 0x80000000);
    set_reg(0x078, 1);
    set_reg(0x0fc, 0x00001234);
    set_reg(0x054, 0x07100001);
    rct_pll_init();
    // Order matters here: 0x260 goes to 1 before 0x078 is written and back to 0 after it, and bit
    // 0 of 0x054 is written as 0 and then as 1. In 0x0fc the top four bits are set and the rest,
    // 0x1234, is kept.
    const std::vector<std::pair<u32, u32>> expected = {
        {Rct::CLOCK_SOURCE, 0}, {0x260, 1}, {0x078, 1}, {0x260, 0},
        {0x0fc, 0xf0001234}, {0x054, 0x07100000}, {0x054, 0x07100001 | 0x100000},
    };
    std::vector<std::pair<u32, u32>> got;
    for (const auto& x : board.rct.writes) got.push_back({x.off, x.value});
    // Comparing the whole list catches a wrong order and an extra write as well as a wrong value.
    EXPECT_EQ(got, expected);

    // With either condition missing only the common steps run.
    const std::pair<u32, u32> partial[] = {{0x80000000, 2}, {0x7fffffff, 1}};
    // Each pair breaks one condition: 0x078 is 2, or bit 31 of 0x014 is clear although all its
    // other bits are set.
    for (const auto& [status, v78] : partial) {
        board.rct.writes.clear();
        set_reg(0x014, status);
        set_reg(0x078, v78);
        rct_pll_init();
        for (const auto& x : board.rct.writes) {
            EXPECT_NE(x.off, 0x260u) << std::hex << status << " " << v78;
            EXPECT_NE(x.off, 0x078u);
            EXPECT_NE(x.off, static_cast<u32>(Rct::CLOCK_SOURCE));
        }
        // The three left are the write to 0x0fc and the two to 0x054.
        EXPECT_EQ(board.rct.writes.size(), 3u);
    }
}

TEST_F(RctTest, FlashIoSettingsOfStartUp) {
    constexpr u32 FIO_CTRL = 0x60001000;
    reg_write32(FIO_CTRL, 0x13);
    fio_exit_random_mode();
    EXPECT_EQ(reg_read32(FIO_CTRL), 0x11u);  // bit 1 only

    // The two DMA set-up registers have no model: check the accesses.
    board.unowned.clear();
    enable_fio_dma();
    ASSERT_EQ(board.unowned.size(), 4u);
    // Each register is read before it is written, and 0x6000b054 is finished before 0x6000a050 is
    // touched. The flag in each pair is true for a write.
    const std::pair<u32, bool> order[] = {
        {0x6000b054, false}, {0x6000b054, true}, {0x6000a050, false}, {0x6000a050, true}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(board.unowned[i].addr, order[i].first) << i;
        EXPECT_EQ(board.unowned[i].write, order[i].second) << i;
    }
}

// Plain TEST, because the check only compares two addresses and needs no board.
TEST(RctMemory, CheckMemAccessAcceptsOnlyDram) {
    struct Case {
        u32 a, b;
        int result;
    };
    // Both addresses must lie from 0xc0000000 to 0xcfffffff, both ends included. Each of the pairs
    // just outside has one good address, so checking only one of the two would let a pair through.
    const Case cases[] = {
        {0xc0000000, 0xcfffffff, 0}, {0xc8000000, 0xc8000000, 0},
        {0xbfffffff, 0xc0000000, -1}, {0xc0000000, 0xd0000000, -1},
        {0x00000000, 0xc0000000, -1}, {0xffffffff, 0xffffffff, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_mem_access(c.a, c.b), c.result) << std::hex << c.a << " " << c.b;
    }
}

// ---- resident HAL road ----------------------------------------------------

// A stand-in resident HAL image at 0xfee00000: each slot word points (as an
// offset from the base) at a host function that records the slot and the
// four argument words and returns the result set for the slot.
struct ResidentCall {
    u32 slot;
    u32 a0, a1, a2, a3;
    // Needed by EXPECT_EQ, which compares single calls and whole vectors of them.
    bool operator==(const ResidentCall& o) const {
        return slot == o.slot && a0 == o.a0 && a1 == o.a1 && a2 == o.a2 && a3 == o.a3;
    }
};
// Globals, because the slots hold plain function addresses and a call through them carries no
// fixture object.
std::vector<ResidentCall> g_resident_calls;
std::map<u32, u32> g_resident_results;

// Every SLOT value makes a function with its own address, which is how a call without any slot
// argument can still record the slot it came through.
template <u32 SLOT>
u32 resident_stub(u32 a0, u32 a1, u32 a2, u32 a3) {
    g_resident_calls.push_back({SLOT, a0, a1, a2, a3});
    // A slot without a preset result returns 0, as the map adds a zero entry for it. The "set SSI"
    // and "set SD" cases rely on this.
    return g_resident_results[SLOT];
}

constexpr u32 RESIDENT_BASE = 0xfee00000;

class ResidentHalTest : public ClockTest {
protected:
    void SetUp() override {
        void* want = reinterpret_cast<void*>(RESIDENT_BASE);
        // MAP_FIXED_NOREPLACE refuses an address range already in use instead of replacing its
        // mapping. The comparison after it also catches a kernel that ignores the flag and maps
        // elsewhere.
        void* p = mmap(want, 0x1000, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        ASSERT_EQ(p, want) << "cannot map the resident HAL page";
        mapped_ = true;
        typedef u32 (*entry)(u32, u32, u32, u32);
        const std::pair<u32, entry> slots[] = {
            {0x218, resident_stub<0x218>}, {0x230, resident_stub<0x230>},
            {0x238, resident_stub<0x238>}, {0x258, resident_stub<0x258>},
            {0x278, resident_stub<0x278>}, {0x298, resident_stub<0x298>},
            {0x2b8, resident_stub<0x2b8>}, {0x2c0, resident_stub<0x2c0>},
            {0x350, resident_stub<0x350>}, {0x368, resident_stub<0x368>},
            {0x390, resident_stub<0x390>}, {0x3a8, resident_stub<0x3a8>},
            {0x3b0, resident_stub<0x3b0>}, {0x3e0, resident_stub<0x3e0>},
            {0x3e8, resident_stub<0x3e8>}, {0x3f8, resident_stub<0x3f8>},
            {0x400, resident_stub<0x400>}, {0x410, resident_stub<0x410>},
            {0x418, resident_stub<0x418>}, {0x428, resident_stub<0x428>},
            {0x430, resident_stub<0x430>}, {0x440, resident_stub<0x440>},
            {0x460, resident_stub<0x460>}, {0x470, resident_stub<0x470>},
            {0x478, resident_stub<0x478>}, {0x500, resident_stub<0x500>},
            {0x518, resident_stub<0x518>}, {0x650, resident_stub<0x650>},
        };
        // Each word holds the function's address less the base, in 32 bits. For a function below
        // the base the difference wraps, and adding the base again wraps it back to the right
        // address.
        for (const auto& [slot, fn] : slots) {
            *reinterpret_cast<u32*>(RESIDENT_BASE + slot) = reinterpret_cast<u32>(fn) - RESIDENT_BASE;
        }
        g_resident_calls.clear();
        g_resident_results.clear();
    }
    void TearDown() override {
        // gtest runs TearDown even after a failed SetUp; the flag keeps it from unmapping a range
        // this fixture never got.
        if (mapped_) munmap(reinterpret_cast<void*>(RESIDENT_BASE), 0x1000);
    }

private:
    bool mapped_ = false;
};

// One row of the two tables below: the operation, the values its slots return, the calls expected
// with their four argument words, and the result the caller must see. Arguments an operation does
// not use are expected as 0.
struct ResidentCase {
    const char* name;
    std::function<u32()> op;
    std::map<u32, u32> results;  // slot results
    std::vector<ResidentCall> calls;
    u32 result;
};

TEST_F(ResidentHalTest, DispatchingOperationsCallTheirSlotsOnlyWhenTheImageIsThere) {
    // The results are picked to show what is done with a slot's value. "APB" halves 216,000,001
    // and truncates, "set UART" passes 0xffffffff through, "reset" returns 0 although its slot
    // gives 5, and "timing" asks the core clock slot and computes 20 - 1 = 19 from 200 MHz.
    const ResidentCase cases[] = {
        {"boot medium", [] { return rct_boot_from(); }, {{0x238, 4}}, {{0x238, 0, 0, 0, 0}},
         BOOT_FROM_SDMMC},
        {"core", [] { return get_core_bus_freq_hz(); }, {{0x278, 7}}, {{0x278, 0, 0, 0, 0}}, 7},
        {"AHB", [] { return get_ahb_bus_freq_hz(); }, {{0x278, 7}}, {{0x278, 0, 0, 0, 0}}, 7},
        {"APB", [] { return get_apb_bus_freq_hz(); }, {{0x278, 216000001}},
         {{0x278, 0, 0, 0, 0}}, 108000000},
        {"UART", [] { return get_uart_freq_hz(); }, {{0x3b0, 9}}, {{0x3b0, 0, 0, 0, 0}}, 9},
        {"set UART", [] { return static_cast<u32>(rct_set_uart_pll()); }, {{0x3a8, 0xffffffff}},
         {{0x3a8, 24000000, 0, 0, 0}}, 0xffffffff},
        {"SSI", [] { return get_ssi_freq_hz(); }, {{0x418, 9}}, {{0x418, 0, 0, 0, 0}}, 9},
        {"set SSI", [] { return static_cast<u32>(rct_set_ssi_pll()); }, {},
         {{0x410, 13500000, 0, 0, 0}}, 0},
        {"SSI2", [] { return get_ssi2_freq_hz(); }, {{0x430, 9}}, {{0x430, 0, 0, 0, 0}}, 9},
        {"set SSI2", [] { return static_cast<u32>(rct_set_ssi2_pll()); }, {},
         {{0x428, 13500000, 0, 0, 0}}, 0},
        {"SD", [] { return get_sd_freq_hz(); }, {{0x478, 9}}, {{0x478, 0, 0, 0, 0}}, 9},
        {"set SD", [] { return static_cast<u32>(rct_set_sd_pll(48000000)); }, {},
         {{0x470, 48000000, 0, 0, 0}}, 0},
        {"reset", [] { return static_cast<u32>(rct_reset_fio()); }, {{0x500, 5}},
         {{0x500, 3000, 0, 0, 0}}, 0},
        {"timing", [] { return flash_timing(1, 100); }, {{0x278, 200000000}},
         {{0x278, 0, 0, 0, 0}}, 19},
    };
    for (const ResidentCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_resident_results = c.results;

        g_resident_calls.clear();
        g_haladdr = RESIDENT_BASE;
        board.rct.writes.clear();
        size_t accesses = 0;
        // Counts every access to the simulated registers; with the image in place there must be
        // none.
        board.on_access = [&](const sim::Access&) { ++accesses; };
        EXPECT_EQ(c.op(), c.result);
        // Removed before the second half: the lambda holds a reference to a local of this pass,
        // and the mini HAL run below does access registers.
        board.on_access = nullptr;
        EXPECT_EQ(g_resident_calls, c.calls);
        EXPECT_EQ(accesses, 0u) << "the mini HAL was used";

        g_resident_calls.clear();
        g_haladdr = 0;
        // Only the road matters here, so the result is dropped; the mini HAL's values are checked
        // in the RctTest cases.
        c.op();
        EXPECT_TRUE(g_resident_calls.empty());
    }
}

TEST_F(ResidentHalTest, ResidentOnlyOperationsCallTheirSlotsWhateverTheAddressWord) {
    // The Ethernet results 0xffffff80 and 0xffffff7f differ in bit 7 and in every bit below it,
    // and the answer is cut to 1 or 0. USB suspend and enable share slot 0x390 and differ only in
    // the argument, 2 or 1.
    const ResidentCase cases[] = {
        {"operating mode", [] { return rct_set_operating_mode(5); }, {{0x218, 3}},
         {{0x218, 5, 0, 0, 0}}, 3},
        {"ethernet on", [] { return rct_is_eth_enabled(); }, {{0x230, 0xffffff80}},
         {{0x230, 0, 0, 0, 0}}, 1},
        {"ethernet off", [] { return rct_is_eth_enabled(); }, {{0x230, 0xffffff7f}},
         {{0x230, 0, 0, 0, 0}}, 0},
        {"IDSP", [] { return get_idsp_freq_hz(); }, {{0x258, 3}}, {{0x258, 0, 0, 0, 0}}, 3},
        {"DDR", [] { return get_ddr_freq_hz(); }, {{0x298, 3}}, {{0x298, 0, 0, 0, 0}}, 3},
        {"audio", [] { return get_audio_freq_hz(); }, {{0x350, 3}}, {{0x350, 0, 0, 0, 0}}, 3},
        {"USB reset", [] { return rct_usb_reset(); }, {{0x368, 3}}, {{0x368, 0, 0, 0, 0}}, 3},
        {"USB suspend", [] { return rct_suspend_usb(); }, {{0x390, 3}}, {{0x390, 2, 0, 0, 0}}, 3},
        {"USB enable", [] { return rct_enable_usb(); }, {{0x390, 3}}, {{0x390, 1, 0, 0, 0}}, 3},
        {"set motor", [] { return rct_set_motor_freq_hz(1234); }, {{0x3e0, 3}},
         {{0x3e0, 1234, 0, 0, 0}}, 3},
        {"motor", [] { return get_motor_freq_hz(); }, {{0x3e8, 3}}, {{0x3e8, 0, 0, 0, 0}}, 3},
        {"set IR", [] { return rct_set_ir_pll(); }, {{0x3f8, 3}}, {{0x3f8, 13000, 0, 0, 0}}, 3},
        {"IR", [] { return get_ir_freq_hz(); }, {{0x400, 3}}, {{0x400, 0, 0, 0, 0}}, 3},
        {"set PWM", [] { return rct_set_pwm_freq_hz(99); }, {{0x440, 3}},
         {{0x440, 99, 0, 0, 0}}, 3},
        {"ADC", [] { return get_adc_freq_hz(); }, {{0x460, 3}}, {{0x460, 0, 0, 0, 0}}, 3},
        {"ARM", [] { return get_arm_bus_freq_hz(); }, {{0x650, 3}}, {{0x650, 0, 0, 0, 0}}, 3},
        {"chip reset", [] { return rct_reset_chip(); }, {{0x518, 3}}, {{0x518, 0, 0, 0, 0}}, 3},
    };
    // With address 0 these operations must still reach the page at 0xfee00000, since they do not
    // look at g_haladdr.
    const u32 addresses[] = {0, RESIDENT_BASE};
    for (u32 address : addresses) {
        g_haladdr = address;
        for (const ResidentCase& c : cases) {
            SCOPED_TRACE(c.name);
            g_resident_results = c.results;
            g_resident_calls.clear();
            EXPECT_EQ(c.op(), c.result);
            EXPECT_EQ(g_resident_calls, c.calls);
        }
    }
}

TEST_F(ResidentHalTest, SoFrequencyIsAskedFirstThenAScratchRecordIsFilled) {
    // Two different values show which call supplies the result: the 27,000,000 of the first is
    // returned and the 5 of the second is ignored.
    g_resident_results = {{0x2c0, 27000000}, {0x2b8, 5}};
    EXPECT_EQ(get_so_freq_hz(), 27000000u);
    ASSERT_EQ(g_resident_calls.size(), 2u);
    EXPECT_EQ(g_resident_calls[0], (ResidentCall{0x2c0, 0, 0, 0, 0}));
    EXPECT_EQ(g_resident_calls[1].slot, 0x2b8u);
    // The record's address is not known beforehand, so it is only checked to be non-zero, and this
    // call is not compared as a whole.
    EXPECT_NE(g_resident_calls[1].a0, 0u);  // the record's address
    EXPECT_EQ(g_resident_calls[1].a1, 0u);
}

}  // namespace
