// The simulated SD hosts and cards themselves: what the driver relies on and
// what they refuse.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

#include "sim/board.h"
#include "sim/dram.h"

namespace {

using sim::SdHost;

// Exercises the register interface of one simulated SD host, and the card model behind it, through
// board reads and writes at that host's base address. A fixture brings the clock and power up,
// issues commands through one helper and can take an SDHC card to the transfer state. The tests
// then look at the status bits, the card's state and the board's list of violations. Simulated
// time moves with register accesses and explicit advances, so polling loops finish and busy
// periods can be stepped over exactly. The last two tests check card sizes and image files without
// going through the registers.
constexpr uint32_t H = SdHost::BASE0;

class SimSd : public ::testing::Test {
protected:
    // DRAM is mapped at its own addresses, so a buffer address given to the DMA register can also
    // be cast to a pointer and compared directly.
    SimSd() { board.dram = sim::map_dram_in_place(); }

    void power_up() {
        rct_sd_clock();
        board.write(H + SdHost::POWER_CTL, 1, 0x09);
        board.write(H + SdHost::CLOCK_CTL, 2, 0x0005);
    }
    // An SD clock from the controller's default divider.
    void rct_sd_clock() { ASSERT_NE(board.rct.sd_hz(), 0u); }

    // One command; waits for it and returns the normal status.
    uint16_t command(unsigned index, uint32_t arg, unsigned flags) {
        // The argument has to be in place first, because writing the command register starts the
        // command. The index sits in the upper byte: command 18 with flags 0x3a is written as
        // 0x123a.
        board.write(H + SdHost::ARGUMENT, 4, arg);
        board.write(H + SdHost::COMMAND, 2, (index << 8) | flags);
        while (board.read(H + SdHost::PRESENT, 4) & 1) {
        }
        uint16_t n = uint16_t(board.read(H + SdHost::NORMAL_STATUS, 2));
        // The four-byte write covers the normal and the error status together, so the next command
        // starts from a clear status. A caller that wants to see bits raised later must poll for
        // them itself.
        board.write(H + SdHost::NORMAL_STATUS, 4, 0xffffffff);
        return n;
    }

    // SDHC card in slot 3 brought to the transfer state with a 1-bit bus.
    sim::SdCard& selected_card() {
        sim::CardConfig c;
        c.type = sim::CardType::SDHC;
        c.sectors = 4096;
        // With no delay before the card reports ready, one CMD55 and CMD41 pair is enough and
        // needs no retry loop.
        c.ready_after = 0;
        sim::SdCard& card = board.insert_card(3, c);
        power_up();
        command(0, 0, 0);
        command(55, 0, 0x1a);
        command(41, 0x40ff0000, 0x02);
        command(2, 0, 0x09);
        command(3, 0, 0x1a);
        // The card's address arrives in the upper half of the response and CMD7 expects it in the
        // same place, so the low half is masked off and nothing is shifted.
        uint32_t rca = board.read(H + SdHost::RESPONSE, 4) & 0xffff0000;
        command(7, rca, 0x1b);
        EXPECT_EQ(card.state(), sim::SdCard::TRAN);
        return card;
    }

    sim::Board board;
};

TEST_F(SimSd, ReadAcrossADmaBoundaryPausesUntilTheAddressIsRewritten) {
    sim::SdCard& card = selected_card();
    std::vector<uint8_t> data(4 * 512);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 3);
    for (uint32_t s = 0; s < 4; ++s) card.write_sector(8 + s, data.data() + s * 512);

    // The buffer starts at 0xc2000c00. Two of the four blocks bring the address to 0xc2001000, and
    // the other two end at 0xc2001400, short of another boundary.
    const uint32_t buf = 0xc2001000 - 1024;  // two blocks before a 4 KiB boundary
    board.write(H + SdHost::SDMA_ADDR, 4, buf);
    board.write(H + SdHost::BLK_SIZE, 2, 0x0200);  // 512 bytes, 4 KiB boundary
    board.write(H + SdHost::BLK_COUNT, 2, 4);
    // Under the SDHCI layout these bits select DMA, a counted multi-block read and an automatic
    // CMD12 at the end.
    board.write(H + SdHost::XFER_MODE, 2, 0x37);
    EXPECT_EQ(command(18, 8, 0x3a) & 1, 1);
    uint16_t n;
    // Waiting for either bit means that a transfer which ran on without a pause fails the next
    // check instead of hanging here.
    do {
        n = uint16_t(board.read(H + SdHost::NORMAL_STATUS, 2));
    } while (!(n & (SdHost::DMA_INT | SdHost::XFER_COMPLETE)));
    EXPECT_EQ(n & (SdHost::DMA_INT | SdHost::XFER_COMPLETE), SdHost::DMA_INT);
    // Ten more milliseconds show that the transfer does not resume by itself.
    board.time.advance(10000000);
    EXPECT_EQ(board.read(H + SdHost::SDMA_ADDR, 4), 0xc2001000u) << "stopped at the boundary";
    EXPECT_FALSE(board.read(H + SdHost::NORMAL_STATUS, 2) & SdHost::XFER_COMPLETE);

    // The pause bit is cleared before the transfer resumes, so finding it set after the loop would
    // mean a second pause. Writing back the address just read is what restarts the DMA.
    board.write(H + SdHost::NORMAL_STATUS, 2, SdHost::DMA_INT);
    board.write(H + SdHost::SDMA_ADDR, 4, board.read(H + SdHost::SDMA_ADDR, 4));
    do {
        n = uint16_t(board.read(H + SdHost::NORMAL_STATUS, 2));
    } while (!(n & SdHost::XFER_COMPLETE));
    EXPECT_FALSE(n & SdHost::DMA_INT) << "no pause once the last block is in";
    EXPECT_EQ(0, std::memcmp(reinterpret_cast<uint8_t*>(uintptr_t{buf}), data.data(), data.size()));
    EXPECT_EQ(card.state(), sim::SdCard::TRAN) << "the automatic CMD12 ended the run";
    EXPECT_TRUE(board.violations.empty());
}

TEST_F(SimSd, StatusIsWriteOneToClearWithBitFifteenTheErrorSummary) {
    power_up();  // no card: every answer is a command time-out
    board.write(H + SdHost::COMMAND, 2, 0x0d1a);
    board.time.advance(1000000);
    EXPECT_EQ(board.read(H + SdHost::NORMAL_STATUS, 2), 0x8000u);
    EXPECT_EQ(board.read(H + SdHost::ERROR_STATUS, 2), SdHost::CMD_TIMEOUT);
    // A 32-bit read joins both registers, the error status in the upper half and the normal status
    // in the lower.
    EXPECT_EQ(board.read(H + SdHost::NORMAL_STATUS, 4), 0x00018000u);
    // Clearing the error bit also drops bit 15, though no 1 is written to it: the summary follows
    // the error register.
    board.write(H + SdHost::NORMAL_STATUS, 4, 0x00010000);
    EXPECT_EQ(board.read(H + SdHost::NORMAL_STATUS, 4), 0u);
    EXPECT_TRUE(board.violations.empty());
}

TEST_F(SimSd, R1bCommandRaisesTransferCompleteWhenItsBusyEndsAndAWriteOfOneClearsIt) {
    sim::SdCard& card = selected_card();  // erase busy of 2 ms
    command(32, 0, 0x1a);
    command(33, 7, 0x1a);
    // Command 38 (0x26) with flags 0x1b starts the erase of sectors 0 to 7. It bypasses the
    // helper, which would clear the status bits examined below.
    board.write(H + SdHost::COMMAND, 2, 0x261b);
    while (board.read(H + SdHost::PRESENT, 4) & 1) {
    }
    EXPECT_EQ(board.read(H + SdHost::NORMAL_STATUS, 2), SdHost::CMD_COMPLETE);
    EXPECT_EQ(board.read(H + SdHost::PRESENT, 4) & 2, 2u) << "data line busy while the card erases";
    board.time.advance(card.config().erase_busy_ns);
    EXPECT_EQ(board.read(H + SdHost::NORMAL_STATUS, 2), SdHost::CMD_COMPLETE | SdHost::XFER_COMPLETE);
    EXPECT_EQ(board.read(H + SdHost::PRESENT, 4) & 2, 0u);
    board.write(H + SdHost::NORMAL_STATUS, 2, SdHost::XFER_COMPLETE);
    EXPECT_EQ(board.read(H + SdHost::NORMAL_STATUS, 2), SdHost::CMD_COMPLETE) << "only the bit written 1";

    // CMD7 to the selected card: R1b without any busy.
    board.write(H + SdHost::NORMAL_STATUS, 2, SdHost::CMD_COMPLETE);
    EXPECT_EQ(command(7, uint32_t(card.rca()) << 16, 0x1b), SdHost::CMD_COMPLETE | SdHost::XFER_COMPLETE);
    EXPECT_TRUE(board.violations.empty());
}

TEST_F(SimSd, WrongWidthsAndSecondCommandsAreViolations) {
    board.read(H + SdHost::PRESENT, 2);
    board.write(H + SdHost::HOST_CTL, 2, 0);
    ASSERT_EQ(board.violations.size(), 2u);
    EXPECT_EQ(board.violations[0], "SD host 0: 16-bit read at offset 0x24");
    power_up();
    board.insert_card(3, sim::CardConfig{});
    // The second write comes while the first command is still in progress. That adds one violation
    // to the two wrong widths, so power-up and the first command must add none.
    board.write(H + SdHost::COMMAND, 2, 0x0000);
    board.write(H + SdHost::COMMAND, 2, 0x0000);
    EXPECT_EQ(board.violations.size(), 3u);
}

TEST_F(SimSd, SoftwareResetsClearThemselves) {
    board.write(H + SdHost::SOFT_RESET, 1, 1);
    EXPECT_EQ(board.read(H + SdHost::SOFT_RESET, 1), 1u);
    board.time.advance(SdHost::RESET_NS);
    EXPECT_EQ(board.read(H + SdHost::SOFT_RESET, 1), 0u);
}

TEST_F(SimSd, CardSizesMustFitTheirKindAndSlotsMustExist) {
    sim::CardConfig c;
    c.type = sim::CardType::SDHC;
    // An SDHC card states its capacity in units of 512 KiB, or 1024 sectors, so 1000 sectors
    // cannot be expressed.
    c.sectors = 1000;
    EXPECT_THROW(board.insert_card(3, c), std::invalid_argument);
    c.type = sim::CardType::MMC_V3;
    c.sectors = 8388608;
    EXPECT_THROW(board.insert_card(3, c), std::invalid_argument);
    c.type = sim::CardType::SD_V1;
    c.sectors = 1000;  // 125 x 8: C_SIZE 124, C_SIZE_MULT 1
    EXPECT_NO_THROW(board.insert_card(3, c));
    // The same card was just accepted in slot 3, so the refusal can come from the slot number
    // alone.
    EXPECT_THROW(board.insert_card(5, c), std::invalid_argument);
    sim::CardType t;
    EXPECT_TRUE(sim::card_type_from_name("mmc4", &t));
    EXPECT_EQ(t, sim::CardType::MMC_V4);
    EXPECT_FALSE(sim::card_type_from_name("sdxc", &t));
}

TEST_F(SimSd, CardImageSavesAtomicallyAndLoadsBack) {
    sim::CardConfig c;
    c.type = sim::CardType::SDHC;
    c.sectors = 8192;
    sim::SdCard a(c);
    uint8_t s[512];
    for (int i = 0; i < 512; ++i) s[i] = uint8_t(i ^ 0x5a);
    a.write_sector(3, s);
    a.write_sector(8191, s);
    char path[] = "/tmp/sdcardXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(a.save(path), "");
    FILE* f = std::fopen(path, "rb");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_END);
    // Two sectors were written, yet the image has the length of the whole card.
    EXPECT_EQ(std::ftell(f), 8192L * 512);
    std::fclose(f);
    EXPECT_NE(access((std::string(path) + ".tmp").c_str(), F_OK), 0);

    sim::SdCard b(c);
    ASSERT_EQ(b.load(path), "");
    uint8_t r[512];
    b.read_sector(8191, r);
    EXPECT_EQ(0, std::memcmp(r, s, 512));
    // The buffer still holds the pattern from sector 8191, so zeros here must come from reading a
    // sector that was never written.
    b.read_sector(4, r);
    EXPECT_EQ(r[0] | r[511], 0);

    c.sectors = 4096;
    sim::SdCard small(c);
    EXPECT_NE(small.load(path), "") << "an image larger than the card";
    EXPECT_EQ(small.load("/nonexistent/card.img"),
              "/nonexistent/card.img: cannot open: No such file or directory");
    std::remove(path);
}

}  // namespace
