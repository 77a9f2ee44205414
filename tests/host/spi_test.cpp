#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "board_fixture.h"
#include "bus/spi.h"
#include "hal/rct.h"

namespace {

using sim::Spi;

// A device that answers every frame with the next value of a counter.
struct CountingDevice : sim::SpiDevice {
    uint16_t next = 0x40;
    std::vector<uint16_t> got;
    uint16_t transfer(uint16_t frame, const sim::SpiWire&) override {
        got.push_back(frame);
        return next++;
    }
};

class SpiTest : public BoardTest {
protected:
    SpiTest() {
        std::memset(spi_ctrl_info, 0, sizeof spi_ctrl_info);
        board.spi.attach(1, &dev);
    }
    ~SpiTest() override { spi_idle_wait_polls = 0x10000000; }

    // Every access to the SPI block from now on, as (offset, value, write).
    struct Op {
        u32 off;
        u32 value;
        bool write;
        bool operator==(const Op& o) const {
            return off == o.off && value == o.value && write == o.write;
        }
    };
    std::vector<Op> ops;
    void trace() {
        board.on_access = [this](const sim::Access& a) {
            if (a.addr - Spi::BASE < 0x1000) ops.push_back({a.addr - Spi::BASE, a.value, a.write});
        };
    }
    std::vector<Op> writes() const {
        std::vector<Op> w;
        for (const Op& o : ops) {
            if (o.write) w.push_back(o);
        }
        return w;
    }

    CountingDevice dev;  // on chip select 1
};

// ---- configuration ---------------------------------------------------------

TEST_F(SpiTest, ConfigDerivesClockModeFormatAndFlagsFromTheMode) {
    struct Case {
        u8 mode, cpol, cpha, format, handshake, sequential;
    };
    // Modes 0 to 4 keep the handshake and sequential flags (preset to 1 here).
    const Case cases[] = {
        {0, 0, 0, 0, 1, 1}, {1, 0, 1, 0, 1, 1}, {2, 1, 0, 0, 1, 1}, {3, 1, 1, 0, 1, 1},
        {4, 0, 0, 1, 1, 1}, {5, 0, 1, 2, 0, 0}, {6, 1, 0, 2, 0, 1}, {7, 1, 1, 2, 1, 0},
        {8, 0, 0, 2, 1, 1},
    };
    for (const Case& c : cases) {
        spi_ctrl_info[2].handshake = 1;
        spi_ctrl_info[2].sequential = 1;
        EXPECT_EQ(spi_master_config(0, 2, c.mode, 0x38, 4000000), 0);
        const spi_config& r = spi_ctrl_info[2];
        EXPECT_EQ(r.mode, c.mode);
        EXPECT_EQ(r.cpol, c.cpol) << "mode " << int{c.mode};
        EXPECT_EQ(r.cpha, c.cpha) << "mode " << int{c.mode};
        EXPECT_EQ(r.frm_format, c.format) << "mode " << int{c.mode};
        EXPECT_EQ(r.handshake, c.handshake) << "mode " << int{c.mode};
        EXPECT_EQ(r.sequential, c.sequential) << "mode " << int{c.mode};
        EXPECT_EQ(r.dfs, 8);
        EXPECT_EQ(r.cfs, 3);
        EXPECT_EQ(r.baud, 4000000u);
    }
}

TEST_F(SpiTest, PanelConfigHandsPinFiveToTheController) {
    EXPECT_EQ(spi_master_config(0, 0, 3, 8, 4000000), 0);
    EXPECT_TRUE((board.gpio.bank(0).afsel >> 5) & 1);
    EXPECT_FALSE((board.gpio.bank(0).mask >> 5) & 1);
}

TEST_F(SpiTest, DividerIsTheEvenQuotientAndNeverBelowTwo) {
    const u32 clock = get_ssi_freq_hz();
    ASSERT_GT(clock, 8000000u);
    const std::pair<u32, u16> cases[] = {
        {clock / 6, 6},     // even quotient
        {clock / 7, 8},     // odd quotient, raised
        {clock / 3, 4},     //
        {clock, 2},         // quotient 1
        {clock + 1, 2},     // quotient 0 would stop the clock
        {0, 2},             // no rate
        {0xffffffff, 2},    // would give 0
    };
    for (const auto& [baud, divider] : cases) {
        spi_master_config(0, 0, 3, 8, baud);
        EXPECT_EQ(spi_ctrl_info[0].divider, divider) << "baud " << baud;
    }
}

TEST_F(SpiTest, ConfigRefusesArgumentsOutsideTheRecordsAndChangesNothing) {
    const struct {
        u8 master, cs, mode;
    } cases[] = {{1, 0, 3}, {0x80, 0, 3}, {0, 8, 3}, {0, 0, 9}, {0, 0, 0xff}};
    for (const auto& c : cases) {
        EXPECT_EQ(spi_master_config(c.master, c.cs, c.mode, 8, 4000000), -1);
    }
    spi_config zero{};
    for (const spi_config& r : spi_ctrl_info) EXPECT_EQ(std::memcmp(&r, &zero, sizeof r), 0);
    EXPECT_EQ(board.gpio.bank(0).writes, 0u);
}

// ---- transmit ------------------------------------------------------------

TEST_F(SpiTest, OneFrameWriteProgramsTheControllerSelectsTheChipAndReleasesIt) {
    spi_master_config(0, 1, 3, 8, 4000000);
    const u16 frame = 0x1a5;
    trace();
    EXPECT_EQ(spi_master_write(0, 1, &frame, 1), 0);

    const u16 divider = spi_ctrl_info[1].divider;
    const std::vector<Op> want = {
        {Spi::ENR, 0, true},     {Spi::CTRLR0, 0x1c8, true}, {Spi::BAUDR, divider, true},
        {Spi::TXFTLR, 0, true},  {Spi::RXFTLR, 7, true},     {Spi::IMR, 3, true},
        {Spi::ENR, 1, true},     {Spi::DR, 0x1a5, true},     {Spi::SER, 1u << 1, true},
        {Spi::SER, 0, true},     {Spi::ENR, 0, true},
    };
    EXPECT_EQ(writes(), want);
    // The interrupt status is read and cleared between the last idle wait and
    // the release.
    ASSERT_GE(ops.size(), 4u);
    EXPECT_EQ(ops[ops.size() - 4].off, Spi::ISR);
    EXPECT_EQ(ops[ops.size() - 3].off, Spi::ICR);
    EXPECT_EQ(dev.got, std::vector<uint16_t>{0x1a5});
    EXPECT_TRUE(board.violations.empty());
}

TEST_F(SpiTest, SeventeenFramesFillTheFifoBeforeTheChipSelectAndFeedTheLastOnRoom) {
    spi_master_config(0, 1, 3, 8, 4000000);
    std::vector<u16> frames;
    for (u16 i = 0; i < 17; ++i) frames.push_back(static_cast<u16>(0x100 | i));
    trace();
    EXPECT_EQ(spi_master_write(0, 1, frames.data(), 17), 0);

    std::vector<Op> w = writes();
    size_t select = 0, data_before = 0, data_after = 0;
    for (size_t i = 0; i < w.size(); ++i) {
        if (w[i].off == Spi::SER && w[i].value) select = i;
        if (w[i].off == Spi::DR) (select ? data_after : data_before)++;
    }
    EXPECT_EQ(data_before, 16u);
    EXPECT_EQ(data_after, 1u);
    EXPECT_EQ(std::vector<uint16_t>(frames.begin(), frames.end()), dev.got);
    EXPECT_TRUE(board.violations.empty());
}

TEST_F(SpiTest, EmptyWriteSelectsAndReleasesTheChipWithoutFrames) {
    spi_master_config(0, 1, 3, 8, 4000000);
    trace();
    EXPECT_EQ(spi_master_write(0, 1, nullptr, 0), 0);
    std::vector<Op> w = writes();
    EXPECT_TRUE(std::count(w.begin(), w.end(), Op{Spi::TXFTLR, 255, true}));
    EXPECT_TRUE(std::count(w.begin(), w.end(), Op{Spi::SER, 2, true}));
    EXPECT_EQ(w.back(), (Op{Spi::ENR, 0, true}));
    EXPECT_TRUE(dev.got.empty());
    ASSERT_EQ(board.spi.transfers.size(), 1u);
    EXPECT_TRUE(board.spi.transfers[0].frames.empty());
}

TEST_F(SpiTest, FifoOverflowFailsTheWriteAndTheClearLetsTheNextSucceed) {
    spi_master_config(0, 1, 3, 8, 4000000);
    std::vector<u16> frames(20);
    for (u16 i = 0; i < 20; ++i) frames[i] = static_cast<u16>(0x100 + i);
    board.spi.overflow_on_write(18);  // after the chip select, while topping up

    EXPECT_EQ(spi_master_write(0, 1, frames.data(), 20), -1);
    std::vector<uint16_t> sent(frames.begin(), frames.end());
    sent.erase(sent.begin() + 18);
    EXPECT_EQ(dev.got, sent) << "the overflowing frame is lost";
    EXPECT_EQ(board.spi.ser, 0u);
    EXPECT_EQ(board.spi.enr, 0u);

    EXPECT_EQ(spi_master_write(0, 1, frames.data(), 2), 0) << "reading 0x48 cleared the flag";
}

TEST_F(SpiTest, ControllerBusyThroughTheIdleWaitEndsTheTransferAsFailed) {
    spi_master_config(0, 1, 3, 8, 4000000);
    spi_idle_wait_polls = 100;
    board.spi.stuck_busy = true;
    const u16 frames[2] = {0x101, 0x102};
    trace();
    EXPECT_EQ(spi_master_write(0, 1, frames, 2), -1);
    EXPECT_EQ(board.spi.ser, 0u);
    EXPECT_EQ(board.spi.enr, 0u);
    EXPECT_TRUE(dev.got.empty()) << "nothing is sent after a busy first wait";
}

TEST_F(SpiTest, TransfersWithArgumentsOutsideTheRecordsTouchNothing) {
    u16 buf[2] = {0, 0};
    trace();
    EXPECT_EQ(spi_master_write(1, 0, buf, 2), -1);
    EXPECT_EQ(spi_master_write(0, 8, buf, 2), -1);
    EXPECT_EQ(spi_master_read(0, 8, buf, 2), -1);
    EXPECT_EQ(spi_master_write_read(1, 0, buf, buf, 2, 2), -1);
    EXPECT_TRUE(ops.empty());
}

TEST_F(SpiTest, WriteReadRefusesFrameFormatTwoWithoutTouchingTheController) {
    u16 buf[2] = {0, 0};
    for (u8 mode = 5; mode <= 8; ++mode) {
        spi_master_config(0, 1, mode, 8, 4000000);
        trace();
        EXPECT_EQ(spi_master_write_read(0, 1, buf, buf, 2, 2), -1) << "mode " << int{mode};
        EXPECT_TRUE(ops.empty());
    }
}

// ---- receive ---------------------------------------------------------------

TEST_F(SpiTest, ReadStoresExactlyCountFrames) {
    spi_master_config(0, 1, 0, 7, 4000000);
    u16 buf[7];
    std::fill(std::begin(buf), std::end(buf), 0xdead);
    EXPECT_EQ(spi_master_read(0, 1, buf, 5), 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(buf[i], 0x40 + i);
    EXPECT_EQ(buf[5], 0xdead);
    EXPECT_EQ(buf[6], 0xdead);
    EXPECT_TRUE(board.violations.empty());
}

TEST_F(SpiTest, FrameFormatTwoReadSendsControlWordsAndStoresTheFramesOverThem) {
    const struct {
        u8 mode;
        std::vector<uint16_t> sent;  // control words (4 bits) and the frames of 0
    } cases[] = {
        {5, {0x1, 0, 0x2, 0, 0x3, 0}},  // one control word per frame
        {6, {0x1, 0, 0, 0}},            // sequential: the first control word only
    };
    for (const auto& c : cases) {
        dev = CountingDevice{};
        spi_master_config(0, 1, c.mode, 0x37, 4000000);  // 4-bit control, 8-bit data
        u16 buf[4] = {0x1, 0x2, 0x3, 0xdead};
        EXPECT_EQ(spi_master_read(0, 1, buf, 3), 0) << "mode " << int{c.mode};
        EXPECT_EQ(dev.got, c.sent) << "mode " << int{c.mode};
        // The device answers every frame; the control words' answers are not received.
        std::vector<u16> want;
        for (size_t i = 0; i < c.sent.size(); ++i) {
            if (c.sent[i] == 0) want.push_back(static_cast<u16>(0x40 + i));
        }
        EXPECT_EQ(std::vector<u16>(buf, buf + 3), want) << "mode " << int{c.mode};
        EXPECT_EQ(buf[3], 0xdead);
    }
    EXPECT_TRUE(board.violations.empty());
}

TEST_F(SpiTest, WriteReadSendsTxPaddedWithZerosAndStoresAtMostRxCount) {
    spi_master_config(0, 1, 0, 7, 4000000);
    const struct {
        u16 tx_count, rx_count;
    } cases[] = {{3, 5}, {5, 2}, {20, 20}};
    for (const auto& c : cases) {
        dev = CountingDevice{};
        std::vector<u16> tx(c.tx_count);
        for (u16 i = 0; i < c.tx_count; ++i) tx[i] = static_cast<u16>(0x10 + i);
        std::vector<u16> rx(c.rx_count + 2, 0xdead);
        EXPECT_EQ(spi_master_write_read(0, 1, tx.data(), rx.data(), c.tx_count, c.rx_count), 0);
        u16 total = std::max(c.tx_count, c.rx_count);
        std::vector<uint16_t> want(tx.begin(), tx.end());
        want.resize(total, 0);
        EXPECT_EQ(dev.got, want);
        for (u16 i = 0; i < c.rx_count; ++i) EXPECT_EQ(rx[i], 0x40 + i) << i;
        EXPECT_EQ(rx[c.rx_count], 0xdead);
        EXPECT_EQ(rx[c.rx_count + 1], 0xdead);
    }
    EXPECT_TRUE(board.violations.empty());
}

}  // namespace
