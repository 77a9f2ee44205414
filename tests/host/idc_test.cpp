/*
 * Drives the I2C master functions against simulated controllers and checks what reaches the
 * registers and the bus. The fixture attaches four register-file slaves to controller 0, covering
 * 7-bit and 10-bit addresses with one and two sub-address bytes, and runs the initialization
 * before each test body. Register accesses are observed through the board's access hook, bus
 * traffic through the controller's trace, and stored data through the slaves' registers. Because
 * the write functions return 0 even when no slave answers, the trace and the slaves are the real
 * evidence of what happened.
 */
#include <string>
#include <vector>

#include "board_fixture.h"
#include "bus/idc.h"
#include "hal/rct.h"

namespace {

using sim::I2c;
using sim::RegFileSlave;
using Data = std::vector<u16>;

// Base addresses of the two controllers; the tests add register offsets to them, such as 0x10 and
// 0x14 for the low and high prescaler.
constexpr u32 IDC0 = 0x70003000;
constexpr u32 IDC1 = 0x70007000;

class IdcTest : public BoardTest {
protected:
    IdcTest() {
        board.idc0.attach(&seven);
        board.idc0.attach(&seven_wide);
        board.idc0.attach(&ten);
        board.idc0.attach(&ten_narrow);
        idc_init();
        // The expected reads come from these patterns: register 0x20 of the first slave holds
        // 0x31, and register 0x30 of the narrow 10-bit slave holds 0xff - 0x30 = 0xcf. The cast
        // wraps the first pattern to 0 at index 0xef.
        for (unsigned i = 0; i < 0x100; ++i) {
            seven.regs[i] = static_cast<uint8_t>(i + 0x11);
            ten_narrow.regs[i] = static_cast<uint8_t>(0xff - i);
        }
        ten.regs[0x0304] = 0x77;
        ten.regs[0x0305] = 0x78;
    }

    // Bus forms: 7-bit 0x50 is 0xa0 / 0xa1; 10-bit 0x2a5 is 0x4a5 / 0x5a5
    // (first byte 0xf4 / 0xf5); 10-bit 0x150 is 0x250 / 0x350 (0xf2 / 0xf3).
    RegFileSlave seven{0x50, false, 1};
    // The second value selects 10-bit addressing and the third is the number of sub-address bytes
    // the slave takes before data; it has to agree with the mode used to reach it.
    RegFileSlave seven_wide{0x51, false, 2};
    RegFileSlave ten{0x2a5, true, 2};
    RegFileSlave ten_narrow{0x150, true, 1};
};

// The expected prescalers hold for a 216 MHz bus only, hence the assertion first. The function
// returns just the low part: type 1 gives 0x1b although 0x02 goes to the high register. Type 7
// gets the same values as type 0.
TEST_F(IdcTest, PrescalerForEachRateType) {
    ASSERT_EQ(get_apb_bus_freq_hz(), 216000000u);
    const struct {
        u8 idc;
        u32 type;
        u32 low, high;
    } cases[] = {{0, 1, 0x1b, 0x02}, {1, 2, 0x17, 0x15}, {0, 0, 0x86, 0x00}, {1, 7, 0x86, 0x00}};
    for (const auto& c : cases) {
        EXPECT_EQ(idc_dclk_config(c.idc, c.type), c.low);
        I2c& ctl = c.idc ? board.idc1 : board.idc0;
        EXPECT_EQ(ctl.prescale_low, c.low) << "type " << c.type;
        EXPECT_EQ(ctl.prescale_high, c.high) << "type " << c.type;
    }
}

TEST_F(IdcTest, InitSetsUpControllerZeroThenOneDisabledWhileTheRateIsWritten) {
    std::vector<std::pair<u32, u32>> writes;
    // Installed after the fixture's own initialization, so the list holds only the writes of the
    // call below.
    board.on_access = [&](const sim::Access& a) {
        if (a.write) writes.push_back({a.addr, a.value});
    };
    idc_init();
    const std::vector<std::pair<u32, u32>> want = {
        {IDC0, 0}, {IDC0 + 0x10, 0x1b}, {IDC0 + 0x14, 0x02}, {IDC0, 1},
        {IDC1, 0}, {IDC1 + 0x10, 0x1b}, {IDC1 + 0x14, 0x02}, {IDC1, 1},
    };
    EXPECT_EQ(writes, want);
}

TEST_F(IdcTest, RateForAControllerAboveOneWritesNothing) {
    unsigned accesses = 0;
    // Counts reads as well as writes, so even a look at a register of a controller that does not
    // exist would fail the test.
    board.on_access = [&](const sim::Access&) { ++accesses; };
    EXPECT_EQ(idc_dclk_config(2, 1), 0);
    EXPECT_EQ(accesses, 0u);
}

// In the trace S is a start, Sr a repeated start and P a stop; each byte is in hex with a for
// acknowledged or n for not, and < marks a byte sent by the slave. A master read ends with n on
// its last byte, which tells the slave to stop sending.
struct TraceCase {
    const char* name;
    enum { WRITE, READ, DIRECT, BURST } op;
    // In these cases modes 2, 3 and 8 go with a one-byte sub-address, 5 and 10 with two bytes, and
    // 0 and 6 with direct reads. Modes 3 and 5 move 16-bit elements, high byte first: 0x1234 goes
    // out as 12 34.
    u16 mode, addr, sub;
    Data data;  // sent, or the elements expected back
    const char* trace;
};

TEST_F(IdcTest, BusTraces) {
    const TraceCase cases[] = {
        {"7-bit, 1-byte sub-address, write", TraceCase::WRITE, 2, 0xa0, 0x10, {0x12, 0x34},
         "S a0a 10a 12a 34a P"},
        {"7-bit, 1-byte sub-address, read back", TraceCase::READ, 2, 0xa1, 0x10, {0x12, 0x34},
         "S a0a 10a Sr a1a <12a <34n P"},
        {"7-bit, one byte read", TraceCase::READ, 2, 0xa1, 0x00, {0x11}, "S a0a 00a Sr a1a <11n P"},
        {"7-bit, 1-byte sub-address, words read", TraceCase::READ, 3, 0xa1, 0x20, {0x3132, 0x3334},
         "S a0a 20a Sr a1a <31a <32a <33a <34n P"},
        {"7-bit, 2-byte sub-address, words write", TraceCase::WRITE, 5, 0xa2, 0x0102, {0x1234},
         "S a2a 01a 02a 12a 34a P"},
        {"7-bit, direct read", TraceCase::DIRECT, 0, 0xa1, 0, {0x12, 0x13},
         "S a1a <12a <13n P"},
        {"10-bit, 2-byte sub-address, write", TraceCase::WRITE, 10, 0x4a5, 0x0400, {0x99},
         "S f4a a5a 04a 00a 99a P"},
        {"10-bit, 2-byte sub-address, read", TraceCase::READ, 10, 0x5a5, 0x0304, {0x77, 0x78},
         "S f4a a5a 03a 04a Sr f5a <77a <78n P"},
        {"10-bit, 1-byte sub-address, write", TraceCase::WRITE, 8, 0x250, 0x20, {0x42},
         "S f2a 50a 20a 42a P"},
        {"10-bit, 1-byte sub-address, read", TraceCase::READ, 8, 0x350, 0x30, {0xcf},
         "S f2a 50a 30a Sr f3a <cfn P"},
        {"10-bit, direct read", TraceCase::DIRECT, 6, 0x5a5, 0, {0x77},
         "S f4a a5a Sr f5a <77n P"},
        {"7-bit, FIFO write", TraceCase::BURST, 2, 0xa0, 0x40, {1, 2, 3},
         "S a0a 40a 01a 02a 03a P"},
        {"no such slave, write", TraceCase::WRITE, 2, 0xb0, 0x10, {0x12}, "S b0n P"},
        {"no such slave, FIFO write", TraceCase::BURST, 2, 0xb0, 0x10, {1, 2}, "S b0n P"},
        {"no such slave, read", TraceCase::READ, 8, 0x3f3, 0x10, {}, "S f2a f3n P"},  // another slave shares the first byte
    };
    for (const TraceCase& c : cases) {
        board.idc0.trace.clear();
        ten.pointer = 0x0304;  // where the direct read starts
        seven.pointer = 0x01;
        // The case without expected data still asks for one element, because a count of zero would
        // cause no bus activity and leave nothing to trace. The filler shows up if a read stores
        // nothing.
        Data got(c.data.size() ? c.data.size() : 1, 0xbeef);
        switch (c.op) {
        case TraceCase::WRITE:
            // The result is 0 for the absent slave too, so only the trace tells that case from a
            // successful write.
            EXPECT_EQ(idc_master_write(0, c.mode, c.addr, c.sub, c.data.data(), c.data.size()), 0);
            break;
        case TraceCase::READ:
            idc_master_read(0, c.mode, c.addr, c.sub, got.data(), static_cast<u16>(got.size()));
            break;
        case TraceCase::DIRECT:
            EXPECT_EQ(idc_master_direct_read(0, c.mode, c.addr, got.data(), got.size()), 0);
            break;
        case TraceCase::BURST:
            idc_master_burst_write(0, c.mode, c.addr, c.sub, c.data.data(), c.data.size());
            break;
        }
        if ((c.op == TraceCase::READ || c.op == TraceCase::DIRECT) && !c.data.empty()) {
            EXPECT_EQ(got, c.data) << c.name;
        }
        EXPECT_EQ(board.idc0.trace, c.trace) << c.name;
    }
    // Checks that the bytes landed, not just that they were sent. The word written to the wide
    // slave lies high byte first, and the FIFO write from 0x40 on puts its third byte at 0x42.
    EXPECT_EQ(seven.regs[0x10], 0x12);
    EXPECT_EQ(seven.regs[0x11], 0x34);
    EXPECT_EQ(seven_wide.regs[0x0102], 0x12);
    EXPECT_EQ(seven_wide.regs[0x0103], 0x34);
    EXPECT_EQ(ten.regs[0x0400], 0x99);
    EXPECT_EQ(ten_narrow.regs[0x20], 0x42);
    EXPECT_EQ(seven.regs[0x42], 0x03);
    EXPECT_TRUE(board.violations.empty());
}

TEST_F(IdcTest, SlaveThatDoesNotAcknowledgeMakesEveryWaitRunItsPolls) {
    seven.answers = false;
    const u16 data[2] = {1, 2};
    // Cleared here so that polls made earlier, during set-up, do not count.
    board.idc0.control_reads = 0;
    // The write still returns 0 and goes through all its waits: 4 * 24000 = 96000 reads of the
    // control register, although the bus shows only the refused address.
    EXPECT_EQ(idc_master_write(0, 2, 0xa0, 0x10, data, 2), 0);
    EXPECT_EQ(board.idc0.trace, "S a0n P");
    // Waits after the start, the sub-address and two bytes.
    EXPECT_EQ(board.idc0.control_reads, 4u * 24000);
}

TEST_F(IdcTest, CountOfZeroMakesNoBusActivityAndStoresNothing) {
    unsigned accesses = 0;
    board.on_access = [&](const sim::Access&) { ++accesses; };
    u16 data[1] = {0xbeef};
    EXPECT_EQ(idc_master_write(0, 2, 0xa0, 0x10, data, 0), 0);
    idc_master_read(0, 2, 0xa1, 0x10, data, 0);
    EXPECT_EQ(idc_master_direct_read(0, 0, 0xa1, data, 0), 0);
    idc_master_burst_write(0, 2, 0xa0, 0x10, data, 0);
    EXPECT_EQ(accesses, 0u);
    EXPECT_EQ(data[0], 0xbeef);
}

// The initialization sets up controller 1 as well, yet transactions accept only controller 0; any
// other number must hang before the first register access.
TEST_F(IdcTest, TransactionOnAnotherControllerStopsBeforeTouchingARegister) {
    unsigned accesses = 0;
    board.on_access = [&](const sim::Access&) { ++accesses; };
    u16 data[1] = {0};
    EXPECT_HANGS(idc_master_write(1, 2, 0xa0, 0x10, data, 1));
    EXPECT_HANGS(idc_master_read(1, 2, 0xa1, 0x10, data, 1));
    EXPECT_HANGS(idc_master_direct_read(2, 0, 0xa1, data, 1));
    EXPECT_HANGS(idc_master_burst_write(1, 2, 0xa0, 0x10, data, 1));
    EXPECT_EQ(accesses, 0u);
}

TEST_F(IdcTest, FifoWriteGoesOutInChunks) {
    const struct {
        u16 mode, addr, sub, count;
        // The first chunk comes to 61 bytes in each case: 1 + 60, 1 + 2 * 30 and 4 + 57. Later
        // chunks carry no address, so words go 31 at a time, 62 bytes. For 70 words that is 30 +
        // 31 + 9.
        std::vector<unsigned> chunks;  // bytes queued per chunk, address bytes included
    } cases[] = {
        {0, 0xa0, 0, 100, {1 + 60, 40}},
        {1, 0xa0, 0, 70, {1 + 2 * 30, 2 * 31, 2 * 9}},
        {0, 0xa0, 0, 60, {1 + 60}},               // exactly the first chunk
        {10, 0x4a5, 0x0100, 80, {4 + 57, 23}},    // 10-bit, 2-byte sub-address
    };
    for (const auto& c : cases) {
        std::vector<unsigned> chunks;
        unsigned queued = 0;
        std::vector<u32> sends;
        board.on_access = [&](const sim::Access& a) {
            if (!a.write) return;
            if (a.addr == IDC0 + I2c::FIFO_DATA) ++queued;
            // A control write other than 4 closes a chunk, and the bytes queued since the last one
            // are its size.
            if (a.addr == IDC0 + I2c::FIFO_CONTROL && a.value != 4) {
                chunks.push_back(queued);
                sends.push_back(a.value);
                queued = 0;
            }
        };
        Data data(c.count);
        // Every element has a high byte of 1 that byte modes must drop: element 79 is 0x14f and
        // arrives as 0x4f, which is 79.
        for (u16 i = 0; i < c.count; ++i) data[i] = static_cast<u16>(0x100 + i);
        idc_master_burst_write(0, c.mode, c.addr, c.sub, data.data(), c.count);
        // The hook refers to variables of this loop pass, so it has to go before they do.
        board.on_access = nullptr;
        EXPECT_EQ(chunks, c.chunks) << "mode " << c.mode << ", " << c.count << " items";
        ASSERT_FALSE(sends.empty());
        EXPECT_EQ(sends.back(), 10u) << "the last chunk ends with the stop";
        for (size_t i = 0; i + 1 < sends.size(); ++i) EXPECT_EQ(sends[i], 2u);
    }
    EXPECT_EQ(ten.regs[0x0100], 0x00);
    EXPECT_EQ(ten.regs[0x0100 + 79], 79);
    EXPECT_TRUE(board.violations.empty());
}

}  // namespace
