/*
 * Checks the ADC driver against the simulated board by the values it hands back, the registers it
 * touches and the virtual time it takes. The driver's state is global, so the fixture zeroes it
 * around each test, and a test that wants readings must enable the converter first. Access hooks
 * see only what happens after they are set, which is why tests place them after the setup calls
 * they want left out.
 */
#include <vector>

#include "board_fixture.h"
#include "bus/adc.h"

namespace {

constexpr u32 ADC = 0x7000d000;
constexpr u32 ADC_POWER = 0x70170198;

class AdcTest : public BoardTest {
protected:
    AdcTest() { reset_driver(); }
    ~AdcTest() override { reset_driver(); }
    static void reset_driver() {
        G_adc_init = 0;
        G_adc_obj = adc_object{};
    }

    // Register writes to the ADC block and the power word from now on.
    std::vector<std::pair<u32, u32>> writes;
    void trace() {
        board.on_access = [this](const sim::Access& a) {
            // The subtraction is unsigned, so an address below ADC wraps to a huge value and fails
            // the same comparison that bounds the block from above.
            if (a.write && (a.addr - ADC < 0x1000 || a.addr == ADC_POWER)) {
                writes.push_back({a.addr, a.value});
            }
        };
    }
    // Virtual milliseconds a call takes.
    template <typename F>
    double ms(F f) {
        uint64_t t0 = board.time.now_ns();
        f();
        return (board.time.now_ns() - t0) / 1e6;
    }
};

using Writes = std::vector<std::pair<u32, u32>>;

TEST_F(AdcTest, FirstEnableRunsTheStartUpThenPowersOnAndASecondWritesNothing) {
    trace();
    adc_enable();
    EXPECT_EQ(writes, (Writes{{ADC + 0x18, 1}, {ADC + 0x00, 3}, {ADC + 0x00, 6}, {ADC_POWER, 0}}));
    EXPECT_EQ(G_adc_init, 1u);
    EXPECT_EQ(G_adc_obj.enabled, 1u);
    // After start-up each channel's maximum is the full 12-bit value, 4095.
    for (u32 m : G_adc_obj.max) EXPECT_EQ(m, 4095u);

    writes.clear();
    adc_enable();
    adc_enable_gyro();
    EXPECT_TRUE(writes.empty());
}

TEST_F(AdcTest, DisableAndEnableSwitchThePowerWithoutRepeatingTheStartUp) {
    // Starts at a value that is neither 0 nor 1, so the check proves the call wrote the status.
    u32 status = 7;
    adc_get_status(&status);
    EXPECT_EQ(status, 0u);
    adc_enable();
    adc_get_status(&status);
    EXPECT_EQ(status, 1u);
    // Tracing starts after the first enable, so the expected list holds just the switch off (2)
    // and on again (0), with no start-up writes.
    trace();
    adc_disable();
    adc_get_status(&status);
    EXPECT_EQ(status, 0u);
    adc_disable_gyro();  // already off: nothing
    adc_enable();
    EXPECT_EQ(writes, (Writes{{ADC_POWER, 2}, {ADC_POWER, 0}}));
}

TEST_F(AdcTest, SenseStoresTheChannelsRawReading) {
    // Gives each channel its own value, 7, 107 up to 707, so a reading taken from the wrong
    // channel shows.
    for (unsigned ch = 0; ch < 8; ++ch) board.adc.set_channel(ch, 100 * ch + 7);
    adc_init();
    adc_enable();
    for (u32 ch = 0; ch < 8; ++ch) {
        u32 r = 0xdead;
        adc_sense_chan(ch, &r);
        EXPECT_EQ(r, 100 * ch + 7) << "channel " << ch;
    }
    u32 all[8] = {};
    adc_sense_all_chan(all);
    for (u32 ch = 0; ch < 8; ++ch) EXPECT_EQ(all[ch], 100 * ch + 7);
    EXPECT_TRUE(board.violations.empty());
}

TEST_F(AdcTest, TwoReadsOfOneChannelCanDiffer) {
    // The last value of a sequence repeats once it is used up, so the third read gives 1900 again.
    board.adc.set_channel_sequence(3, {1200, 1900});
    adc_enable();
    u32 a = 0, b = 0, c = 0;
    adc_sense_chan(3, &a);
    adc_sense_chan(3, &b);
    adc_sense_chan(3, &c);
    EXPECT_EQ(a, 1200u);
    EXPECT_EQ(b, 1900u);
    EXPECT_EQ(c, 1900u);
}

TEST_F(AdcTest, ChannelAboveSevenWaitsForDataAndLeavesTheWord) {
    adc_enable();
    // Counts reads of the control register during the sense alone, to show that the driver polled
    // before giving up.
    unsigned control_reads = 0;
    board.on_access = [&](const sim::Access& a) {
        if (!a.write && a.addr == ADC) ++control_reads;
    };
    u32 r = 0xdead;
    adc_sense_chan(8, &r);
    EXPECT_EQ(r, 0xdeadu);
    EXPECT_GE(control_reads, 1u);
}

TEST_F(AdcTest, SenseWhileTheEnableRegisterReadsZeroReturnsAtOnce) {
    unsigned accesses = 0;
    // No enable has run, so the enable register still reads zero and both calls must leave their
    // outputs as seeded.
    board.on_access = [&](const sim::Access&) { ++accesses; };
    u32 r = 0xdead;
    adc_sense_chan(3, &r);
    u32 all[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    adc_sense_all_chan(all);
    EXPECT_EQ(r, 0xdeadu);
    EXPECT_EQ(all[7], 8u);
    EXPECT_EQ(accesses, 2u) << "one read of the enable register each";
}

// Data ready that never comes: each wait ends after 10 ms, the word stays.
TEST_F(AdcTest, WaitsForDataReadyEndAfterTenMilliseconds) {
    const struct {
        const char* why;
        bool never_ready;
        u32 power;
    } cases[] = {{"converter never ready", true, 0}, {"converter powered off", false, 2}};
    for (const auto& c : cases) {
        // Clears G_adc_init so that the next enable runs the start-up, with its wait, again for
        // this case.
        reset_driver();
        board.adc.never_ready = c.never_ready;
        board.rct.regs[0x198] = c.power;
        double startup = ms([] { adc_enable(); });
        EXPECT_GE(startup, 10.0) << c.why;
        EXPECT_LT(startup, 11.0) << c.why;
        // A timed-out start-up still counts as done, so later enables do not repeat it.
        EXPECT_EQ(G_adc_init, 1u) << c.why;

        board.rct.regs[0x198] = c.power;  // the enable powered it on
        u32 r = 0xdead;
        double sense = ms([&] { adc_sense_chan(3, &r); });
        EXPECT_GE(sense, 10.0) << c.why;
        EXPECT_LT(sense, 11.0) << c.why;
        EXPECT_EQ(r, 0xdeadu) << c.why;
    }
    EXPECT_TRUE(board.violations.empty()) << "no data register read before data was ready";
}

TEST_F(AdcTest, ThresholdsWriteTheirFormAndDisableKeepsTheValueBits) {
    // Mode 1 puts the value in the low bits with bit 30 set, at 0x44 + 4 * chan: channel 2 gives
    // 0x4c. The other modes listed shift it left by 15 and set bit 31, at 0x100 + 4 * chan:
    // channel 5 gives 0x114.
    const struct {
        u32 chan, mode, value, addr, word;
    } cases[] = {
        {2, 1, 100, ADC + 0x4c, 100 | 0x40000000},
        {5, 0, 100, ADC + 0x114, (100 << 15) | 0x80000000},
        {0, 0x101, 5, ADC + 0x44, 5 | 0x40000000},  // the mode is taken as a byte
        {7, 2, 3, ADC + 0x11c, (3 << 15) | 0x80000000},
    };
    for (const auto& c : cases) {
        adc_thr_enable(c.chan, c.mode, c.value);
        EXPECT_EQ(board.adc.regs[c.addr - ADC], c.word) << "channel " << c.chan;
        adc_thr_disable(c.chan);
        // Disabling clears just the top two bits: 0x40000064 becomes 0x64, and 0x80320000 becomes
        // 0x00320000.
        EXPECT_EQ(board.adc.regs[c.addr - ADC], c.word & 0x3fffffff) << "channel " << c.chan;
    }
    // Tracing begins after the table's writes, so the list can hold only what the channel 8 calls
    // do.
    trace();
    adc_thr_enable(8, 1, 1);
    adc_thr_disable(8);
    EXPECT_TRUE(writes.empty()) << "channel 8 names no register";
}

}  // namespace
