// The SD/MMC host driver against the simulated hosts and cards.
#include <gtest/gtest.h>

#include "hal/rct.h"
#include "sdmmc_fixture.h"

namespace {

using sim::CardType;

// Puts a space behind every item, the last one too. The expected strings end in a space for that
// reason, and "2:0 " cannot match the start of a longer argument.
std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += x + " ";
    return s;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// One card model with everything a full identification should leave behind: the commands sent, the
// address mode, the bus width and the console text.
struct IdentCase {
    const char* name;
    CardType type;
    uint32_t sectors;
    // Commands as "index:argument " in hex; R stands for the card's RCA << 16.
    std::string commands;
    // 1 when commands carry sector numbers, 0 when they carry byte addresses.
    uint32_t sector_mode;
    unsigned width;
    std::string console;
};

// What follows once an SD card is ready: it is identified and selected, then switched to four bits
// (55 and 6:2), given 512-byte blocks (16:200) and tried with a single and a multiple read. These
// strings must stay above the case tables, because objects in one source file are initialised in
// order of definition.
const std::string SD_TAIL = "2:0 3:0 9:R 13:R 7:R 55:R 42:0 55:R 6:2 16:200 17:0 18:0 ";
// An MMC card answers neither CMD8 nor CMD55, and each failed probe is followed by a reset. CMD3
// carries an address here, as the host assigns it, while an SD card is sent 0 and chooses its own.
const std::string MMC_HEAD = "0:0 8:1aa 0:0 55:0 0:0 " + repeat("1:40ff0000 ", 4) + "2:0 3:R 9:R 13:R 7:R ";
// The second byte of the printed command word is the command index: 0x08 is CMD8 here, and 0x37 is
// CMD55 in the next string.
const std::string CMD8_FAILED = "sdmmc_command( 0x0000081a ) [ 0x00000001 , 0x00008000 ] failed\r\n";
const std::string CMD55_FAILED = "sdmmc_command( 0x0000371a ) [ 0x00000001 , 0x00008000 ] failed\r\n";

// Power-up is asked four times for each card, once and then three polls. A 2 GiB SDSC card still
// uses byte addresses. The MMCv4 row ends with a data-carrying CMD8, which reads the EXT_CSD, not
// the probe of the same number at the start.
const IdentCase IDENT_CASES[] = {
    {"SDHC", CardType::SDHC, 2097152,
     "0:0 8:1aa 55:0 41:40ff0000 " + repeat("55:0 41:40ff8000 ", 3) + SD_TAIL, 1, 4, ""},
    {"SDSCv2", CardType::SDSC_V2, 4194304,
     "0:0 8:1aa 55:0 41:40ff0000 " + repeat("55:0 41:40ff8000 ", 3) + SD_TAIL, 0, 4, ""},
    {"SDv1", CardType::SD_V1, 524288,
     "0:0 8:1aa 0:0 55:0 41:ff0000 " + repeat("55:0 41:ff8000 ", 3) + SD_TAIL, 0, 4, CMD8_FAILED},
    {"MMCv3", CardType::MMC_V3, 262144, MMC_HEAD + "16:200 17:0 18:0 ", 0, 1,
     CMD8_FAILED + CMD55_FAILED},
    {"MMCv4", CardType::MMC_V4, 8388608,
     MMC_HEAD + "6:3b90101 6:3b70200 16:200 17:0 18:0 8:0 ", 1, 8, CMD8_FAILED + CMD55_FAILED},
};

class Identification : public SdmmcTest, public ::testing::WithParamInterface<IdentCase> {};

TEST_P(Identification, SendsTheCommandsOfItsKindAndEndsReady) {
    const IdentCase& c = GetParam();
    sim::SdCard& card = insert(c.type, c.sectors);
    ASSERT_EQ(sdmmc_init(3, 0), 0) << board.uart.tx;

    // The relative address is only known after identification, so the placeholder is filled in
    // here, in the upper 16 bits as the commands carry it.
    char rca[16];
    std::snprintf(rca, sizeof rca, "%x", uint32_t(card.rca()) << 16);
    std::string expected = c.commands;
    // The loop ends because the hex text put in is lower case and brings no new 'R'.
    for (size_t p; (p = expected.find('R')) != std::string::npos;) expected.replace(p, 1, rca);
    EXPECT_EQ(join(trace(board.sd0)), expected);
    EXPECT_EQ(board.uart.tx, c.console);
    EXPECT_EQ(sector_mode, c.sector_mode);
    EXPECT_EQ(sdmmc_get_total_sectors(), c.sectors);
    // Host and card are checked separately, because a switch made on one side only would break
    // every later transfer.
    EXPECT_EQ(board.sd0.bus_width(), c.width);
    EXPECT_EQ(card.bus_width(), c.width);
    EXPECT_EQ(card.state(), sim::SdCard::TRAN);
}

INSTANTIATE_TEST_SUITE_P(EachCardModel, Identification, ::testing::ValuesIn(IDENT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Like IdentCase, but the caller names the kind of card instead of leaving it to the probes.
struct KindCase {
    const char* name;
    int kind;
    CardType type;
    uint32_t sectors;
    std::string head;  // the commands up to CMD2
    uint32_t sector_mode;
};

// Compared with kind 0, the SD standard kind skips CMD8, so that even a version 2 card is asked
// without the high-capacity bit. Both MMC kinds skip CMD8 and CMD55 and go straight to CMD1.
const KindCase KIND_CASES[] = {
    {"SdStandard", 1, CardType::SDSC_V2, 262144, "0:0 " + repeat("55:0 41:ff0000 ", 4) + "2:0 ", 0},
    {"Sdhc", 2, CardType::SDHC, 1048576,
     "0:0 8:1aa 55:0 41:40ff0000 " + repeat("55:0 41:40ff8000 ", 3) + "2:0 ", 1},
    {"Mmc", 3, CardType::MMC_V3, 262144, "0:0 0:0 " + repeat("1:40ff0000 ", 4) + "2:0 ", 0},
    {"MmcHighCapacity", 4, CardType::MMC_V4, 8388608, "0:0 0:0 " + repeat("1:40ff0000 ", 4) + "2:0 ", 1},
};

class IdentificationKind : public SdmmcTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(IdentificationKind, SkipsTheProbesItsKindMakesNeedless) {
    const KindCase& c = GetParam();
    insert(c.type, c.sectors);
    ASSERT_EQ(sdmmc_init(3, c.kind), 0) << board.uart.tx;
    // Only the start is compared; what follows CMD2 is covered by the full sequences above.
    EXPECT_EQ(join(trace(board.sd0)).substr(0, c.head.size()), c.head);
    EXPECT_EQ(sector_mode, c.sector_mode);
    EXPECT_EQ(sdmmc_get_total_sectors(), c.sectors);
    // Unlike a probing identification, no probe fails here, so there are no error lines even for
    // MMC.
    EXPECT_EQ(board.uart.tx, "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, IdentificationKind, ::testing::ValuesIn(KIND_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The next address is driver state that outlives an identification and may have been advanced by
// earlier tests, so the second is compared with the first and not with a fixed number.
TEST_F(SdmmcTest, MmcCardsGetConsecutiveAddresses) {
    insert(CardType::MMC_V3, 262144);
    ASSERT_EQ(sdmmc_init(3, 0), 0);
    uint32_t first = sdmmc_get_card()->rca;
    ASSERT_EQ(sdmmc_init(3, 0), 0);
    EXPECT_EQ(sdmmc_get_card()->rca, first + 1);
    EXPECT_EQ(board.card_in(3)->rca(), first + 1);
}

TEST_F(SdmmcTest, SlotElevenSetsTheFlashIoBitAndSlotFourUsesTheSecondHost) {
    insert(CardType::SDHC, 1048576, 11);
    ASSERT_EQ(sdmmc_init(11, 0), 0);
    EXPECT_EQ(board.fio.reg(0) & 1, 1u);
    // The slot is taken from the last command, which shows that the slot choice still held at the
    // end of identification.
    EXPECT_EQ(board.sd0.commands.back().slot, 11u);

    insert(CardType::SDSC_V2, 262144, 4);
    ASSERT_EQ(sdmmc_init(4, 0), 0);
    // Slot 4 must also undo what slot 11 set, since the bit would otherwise stay on from the first
    // half of the test.
    EXPECT_EQ(board.fio.reg(0) & 1, 0u);
    EXPECT_EQ(sd_base, 0x6000c000u);
    // CMD18, the second test read, is the last command of an SD identification, so finding it on
    // the second host means that the whole sequence ran there.
    EXPECT_EQ(board.sd1.commands.back().index, 18u);
    EXPECT_EQ(sdmmc_get_total_sectors(), 262144u);
    EXPECT_EQ(board.fio.reg(0x80) & 0x30000000u, 0x30000000u);
}

// The slot is checked before any command is sent, but not before the timer is started, as the
// control bits show.
TEST_F(SdmmcTest, AnUnknownSlotFailsBeforeTouchingAHost) {
    EXPECT_EQ(sdmmc_init(5, 0), -1);
    EXPECT_TRUE(board.sd0.commands.empty());
    EXPECT_EQ(board.timers.control & 0xf00, 0x500u) << "the timer is restarted first";
    EXPECT_EQ(board.uart.tx, "");
}

// A failed test read lowers the data clock by 2 MHz for the next attempt.
struct ClockCase {
    const char* name;
    CardType type;
    uint32_t sectors;
    // The clocks asked for in attempts 0 to 3, in Hz.
    uint32_t requested[4];
};

const ClockCase CLOCK_CASES[] = {
    {"SD", CardType::SDHC, 1048576, {24000000, 22000000, 20000000, 18000000}},
    {"MMC", CardType::MMC_V3, 262144, {48000000, 46000000, 44000000, 42000000}},
};

class ClockSteps : public SdmmcTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(ClockSteps, EachFailedTestReadRetriesTwoMegahertzLower) {
    const ClockCase& c = GetParam();
    // The card clock the clock/reset controller gives for each request.
    uint32_t actual[4];
    // Measured before the card is inserted, because the controller may not reach the requested
    // frequency exactly. The card's limit and the expected transfers both use the clock really
    // given.
    for (int i = 0; i < 4; ++i) {
        rct_set_sd_pll(c.requested[i]);
        actual[i] = board.rct.sd_hz();
    }
    sim::SdCard& card = insert(c.type, c.sectors);
    card.faults.max_hz = actual[3];  // only the last clock is slow enough
    ASSERT_EQ(sdmmc_init(3, 0), 0) << board.uart.tx;

    // The first test read of each attempt (sector 0, one block).
    std::vector<uint32_t> clocks;
    // The multiple-block test read is left out by the block count. A failing attempt ends at its
    // first read, so each attempt adds one entry.
    for (const auto& t : board.sd0.transfers) {
        if (t.arg == 0 && t.blocks == 1) clocks.push_back(t.clock_hz);
    }
    EXPECT_EQ(clocks, std::vector<uint32_t>(actual, actual + 4));
    EXPECT_EQ(sdmmc_get_card()->clock_hz, c.requested[3]);
    // Attempts count from 0, so 3 is the fourth and last one.
    EXPECT_EQ(sdmmc_get_card()->attempt, 3);
    EXPECT_EQ(board.uart.tx.find("sdmmc init fail"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(SdAndMmc, ClockSteps, ::testing::ValuesIn(CLOCK_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SdmmcTest, FourFailedAttemptsPrintInitFailOnce) {
    sim::SdCard& card = insert(CardType::SDHC, 1048576);
    // Far below the 18 MHz of the last attempt, so lowering the clock cannot help.
    card.faults.max_hz = 1000000;
    EXPECT_EQ(sdmmc_init(3, 0), -1);
    const std::string& tx = board.uart.tx;
    size_t at = tx.find("sdmmc init fail\r\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(tx.find("sdmmc init fail", at + 1), std::string::npos);
    // The line has 15 characters and its line end 2, so nothing may be printed after it.
    EXPECT_EQ(at + 17, tx.size());
}

TEST_F(SdmmcTest, MmcV4RejectedEightBitBusStaysAtOneBitThenLaterAttemptAsksFourBits) {
    sim::SdCard& card = insert(CardType::MMC_V4, 8388608);
    card.faults.reject_bus_width = true;
    ASSERT_EQ(sdmmc_init(3, 0), 0);
    // A refused switch is not an error. Identification succeeds on the one-bit bus, and the host
    // must not widen its side alone.
    EXPECT_EQ(board.sd0.bus_width(), 1u);
    EXPECT_EQ(card.bus_width(), 1u);

    // The EXT_CSD read of the first attempt fails: the second asks 4 bits.
    card.faults = {};
    // Counted from the transfers the card has already done: the two test reads come first and the
    // EXT_CSD read is the third.
    card.faults.crc_error_on = card.data_transfers + 3;
    board.sd0.commands.clear();
    ASSERT_EQ(sdmmc_init(3, 0), 0) << board.uart.tx;
    std::string t = join(trace(board.sd0));
    EXPECT_NE(t.find("6:3b70200"), std::string::npos);
    // The two arguments differ only in the width value: 2 asks for eight bits, 1 for four. Both
    // must appear, one from each attempt.
    EXPECT_NE(t.find("6:3b70100"), std::string::npos);
    EXPECT_EQ(board.sd0.bus_width(), 4u);
    EXPECT_EQ(sdmmc_get_total_sectors(), 8388608u);
}

// A sector count of zero in the EXT_CSD means that it gives no capacity, so the value from the CSD
// stays and the card keeps byte addresses.
TEST_F(SdmmcTest, MmcV4WithoutSecCountKeepsTheCsdCapacity) {
    sim::SdCard& card = insert(CardType::MMC_V4, 1048576);
    card.faults.zero_sec_count = true;
    ASSERT_EQ(sdmmc_init(3, 0), 0);
    EXPECT_EQ(sdmmc_get_total_sectors(), 1048576u);
    EXPECT_EQ(sector_mode, 0u);
}

TEST_F(SdmmcTest, MmcAfterSdhcTakesByteAddresses) {
    identify(CardType::SDHC, 1048576);
    // The setting that could leak into the next card; without it the rest of the test would prove
    // nothing.
    EXPECT_EQ(sector_mode, 1u);
    insert(CardType::MMC_V3, 262144);
    ASSERT_EQ(sdmmc_init(3, 0), 0);
    EXPECT_EQ(sector_mode, 0u);
    std::vector<uint8_t> data = pattern(512, 9), back(512);
    ASSERT_EQ(sdmmc_write_sector(5, 1, data.data()), 0);
    // Sector 5 goes out as byte 2560. With the mode left over from the SDHC card it would go out
    // as 5.
    EXPECT_EQ(board.sd0.commands.back().arg, 5u * 512);
    uint8_t raw[512];
    board.card_in(3)->read_sector(5, raw);
    EXPECT_EQ(0, std::memcmp(raw, data.data(), 512));
}

TEST_F(SdmmcTest, ReadyAtTheFirstReplyPollsNoFurther) {
    sim::CardConfig c;
    c.type = CardType::SDHC;
    c.sectors = 1048576;
    // The card reports ready in its first reply, so the address mode must be taken from that reply
    // and not from a later poll.
    c.ready_after = 0;
    sim::SdCard& card = board.insert_card(3, c);
    ASSERT_EQ(sdmmc_init(3, 0), 0);
    EXPECT_EQ(card.power_up_args.size(), 1u);
    EXPECT_EQ(sector_mode, 1u);
    EXPECT_EQ(sdmmc_get_card()->sector_addressed, 1u);
}

TEST_F(SdmmcTest, HighCapacityCsdGivesItsCapacity) {
    // C_SIZE 0xed: (0xed + 1) x 512 KiB.
    insert(CardType::SDHC, (0xed + 1) * 1024);
    ASSERT_EQ(sdmmc_init(3, 0), 0);
    // 0xed + 1 is 238, and 238 x 1024 gives 243712 sectors of 512 bytes.
    EXPECT_EQ(sdmmc_get_card()->c_size, 0xedu);
    EXPECT_EQ(sdmmc_get_total_sectors(), (0xedu + 1) * 1024);
}

// 134217728 sectors are 131072 units of 512 KiB, so C_SIZE is 131071, which needs 17 bits. The
// capacity must read 0 afterwards, and not a value cut down to 16 bits.
TEST_F(SdmmcTest, CardAboveSixteenBitsOfCSizeIsRefused) {
    insert(CardType::SDHC, 65536u * 2048);  // 64 GiB: C_SIZE 0x1ffff
    EXPECT_EQ(sdmmc_init(3, 0), -1);
    EXPECT_EQ(board.uart.tx, "sdmmc: card too large (C_SIZE 0x0001ffff)\r\nsdmmc init fail\r\n");
    EXPECT_EQ(sdmmc_get_total_sectors(), 0u);
}

// ---- transfers --------------------------------------------------------------------------

TEST_F(SdmmcTest, TwoThousandSectorsAcrossAWindowGoInPiecesWithStraddlersThroughSafeBuf) {
    identify(CardType::SDHC, 1048576);
    // Starts 256 bytes ahead of a 512 KB boundary, so one sector lies across each boundary the
    // buffer passes.
    uint8_t* buf = before_window(256);
    std::vector<uint8_t> data = pattern(2048 * 512, 1);
    std::memcpy(buf, data.data(), data.size());
    ASSERT_EQ(sdmmc_write_sector(100, 2048, buf), 0) << board.uart.tx;

    const uint32_t b = reinterpret_cast<uint32_t>(buf);
    // Shared by the write and the read, which must be split alike. An ASSERT in a lambda leaves
    // only the lambda, so the test itself goes on after a failure here.
    auto check_pieces = [&](bool read) {
        const auto& t = board.sd0.transfers;
        ASSERT_EQ(t.size(), 4u);
        // Sector 100 crosses the first boundary and goes alone. The next starts 256 bytes into a
        // window of 1024 sectors, where 1023 fit whole. Sector 1124 crosses the second boundary,
        // and 2048 - 1025 = 1023 sectors remain.
        uint32_t expect_arg[4] = {100, 101, 1124, 1125};
        uint32_t expect_blocks[4] = {1, 1023, 1, 1023};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(t[i].read, read);
            EXPECT_EQ(t[i].arg, expect_arg[i]);
            EXPECT_EQ(t[i].blocks, expect_blocks[i]);
            // The address this piece has in the caller's buffer. Whole pieces must use it
            // directly, while straddling sectors must not.
            uint32_t inside = b + (expect_arg[i] - 100) * 512;
            if (expect_blocks[i] == 1) {
                EXPECT_TRUE(t[i].sdma < b || t[i].sdma >= b + 2048 * 512) << "through safe_buf";
            } else {
                EXPECT_EQ(t[i].sdma, inside);
            }
        }
    };
    check_pieces(false);
    // Samples sectors 0, 511, 1022, 1533 and 2044, which lie in the first straddling sector and in
    // both long pieces. The read-back below compares every byte.
    for (uint32_t s = 0; s < 2048; s += 511) {
        uint8_t raw[512];
        board.card_in(3)->read_sector(100 + s, raw);
        EXPECT_EQ(0, std::memcmp(raw, data.data() + s * 512, 512)) << "sector " << s;
    }

    board.sd0.transfers.clear();
    // Cleared so that the comparison can only succeed with data that came from the card.
    std::memset(buf, 0, data.size());
    ASSERT_EQ(sdmmc_read_sector(100, 2048, buf), 0) << board.uart.tx;
    check_pieces(true);
    EXPECT_EQ(0, std::memcmp(buf, data.data(), data.size()));
    // No piece crosses a boundary, so the host never had to stop its DMA and wait for a new
    // address.
    EXPECT_EQ(board.sd0.dma_pauses, 0u);
}

TEST_F(SdmmcTest, OneSectorStraddlingAWindowGoesThroughSafeBuf) {
    identify(CardType::SDSC_V2, 262144);
    uint8_t* buf = before_window(100);
    std::vector<uint8_t> data = pattern(512, 3);
    std::memcpy(buf, data.data(), 512);
    ASSERT_EQ(sdmmc_write_sector(7, 1, buf), 0);
    std::memset(buf, 0, 512);
    ASSERT_EQ(sdmmc_read_sector(7, 1, buf), 0);
    EXPECT_EQ(0, std::memcmp(buf, data.data(), 512));
    const uint32_t b = reinterpret_cast<uint32_t>(buf);
    for (const auto& t : board.sd0.transfers) {
        // The transfer's 512 bytes must not overlap the caller's buffer at either end.
        EXPECT_TRUE(t.sdma + 512 <= b || t.sdma >= b + 512);
        EXPECT_EQ(t.arg, 7u * 512) << "byte address";
    }
}

TEST_F(SdmmcTest, ReadBeforeAnyIdentificationReportsTheHostsError) {
    insert(CardType::SDHC, 1048576);  // never identified: no clock, no power
    // Sets the flash I/O bit by hand, to see at the end that a read without a chosen slot does not
    // clear it.
    board.write(0x60001000, 4, board.fio.reg(0) | 1);
    uint8_t buf[512];
    EXPECT_EQ(sdmmc_read_sector(3, 1, buf), -1);
    ASSERT_EQ(board.sd0.commands.size(), 1u);
    EXPECT_EQ(board.sd0.commands[0].index, 17u);
    // Address mode is still 0 at this point, so even an SDHC card is sent a byte address.
    EXPECT_EQ(board.sd0.commands[0].arg, 3u * 512);
    EXPECT_EQ(board.uart.tx, "sdmmc_read_sector() failed (0x00000001)\r\n");
    EXPECT_EQ(board.fio.reg(0) & 1, 1u) << "slot 0 leaves the flash I/O bit alone";
}

struct FaultCase {
    const char* name;
    bool write;
    uint32_t sector;          // from the card's end when `from_end`
    bool from_end;
    // Called after identification, so that the fault hits the transfer under test. A plain
    // function pointer is enough because the lambdas capture nothing.
    void (*arm)(sim::SdCard&);
    std::string line;
};

// The number in each line is the host's error status. A stalled transfer prints 0 because nothing
// was flagged and only the wait ran out. The cases past the end start two sectors before it and
// ask for four.
const FaultCase FAULT_CASES[] = {
    {"ReadCrcError", false, 10, false, [](sim::SdCard& c) { c.faults.crc_error_on = c.data_transfers + 1; },
     "sdmmc_read_sector() failed (0x00000020)\r\n"},
    {"WriteCrcError", true, 10, false, [](sim::SdCard& c) { c.faults.crc_error_on = c.data_transfers + 1; },
     "sdmmc_write_sector() failed (0x00000020)\r\n"},
    {"ReadPastTheEnd", false, 2, true, [](sim::SdCard&) {},
     "sdmmc_read_sector() failed (0x00000010)\r\n"},
    {"WritePastTheEnd", true, 2, true, [](sim::SdCard&) {},
     "sdmmc_write_sector() failed (0x00000010)\r\n"},
    {"ReadStalled", false, 10, false, [](sim::SdCard& c) { c.faults.stall_data = true; },
     "sdmmc_read_sector() failed (0x00000000)\r\n"},
    {"WriteStalled", true, 10, false, [](sim::SdCard& c) { c.faults.stall_data = true; },
     "sdmmc_write_sector() failed (0x00000000)\r\n"},
};

class TransferFault : public SdmmcTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(TransferFault, FailsWithItsLineWithinTheBoundAndLeavesTheHostUsable) {
    const FaultCase& c = GetParam();
    identify(CardType::SDHC, 1048576);
    sim::SdCard& card = *board.card_in(3);
    c.arm(card);
    uint32_t sector = c.from_end ? 1048576 - c.sector : c.sector;
    uint8_t* buf = dram(0);
    uint64_t t0 = now_ms();
    int r = c.write ? sdmmc_write_sector(sector, 4, buf) : sdmmc_read_sector(sector, 4, buf);
    uint64_t took = now_ms() - t0;
    EXPECT_EQ(r, -1);
    EXPECT_EQ(board.uart.tx, c.line);
    // The upper bound holds for all cases and leaves 100 ms over the longest wait.
    EXPECT_LE(took, 5100u);
    if (card.faults.stall_data) {
        EXPECT_GE(took, 5000u) << "the data phase waits its 5000 ms";
    }

    // The second half shows that a failed data phase leaves neither the host nor the card stuck:
    // the same card takes a write and gives it back without a new identification.
    card.faults = {};
    board.uart.tx.clear();
    std::vector<uint8_t> data = pattern(4 * 512, 6), back(4 * 512);
    EXPECT_EQ(sdmmc_write_sector(20, 4, data.data()), 0) << board.uart.tx;
    EXPECT_EQ(sdmmc_read_sector(20, 4, back.data()), 0) << board.uart.tx;
    EXPECT_EQ(data, back);
}

INSTANTIATE_TEST_SUITE_P(Faults, TransferFault, ::testing::ValuesIn(FAULT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SdmmcTest, CardNeverReadyFailsEachAttemptAfterItsPolls) {
    sim::SdCard& card = insert(CardType::SDHC, 1048576);
    card.faults.never_ready = true;
    EXPECT_EQ(sdmmc_init(3, 0), -1);
    // Each of the four attempts asks 3001 times, 12004 in all, before it gives up.
    EXPECT_EQ(card.power_up_args.size(), 4u * 3001);
    EXPECT_EQ(board.uart.tx, "sdmmc init fail\r\n");
    // The same card is identified once the fault is gone, so the failed run leaves nothing that
    // blocks a new one.
    card.faults = {};
    board.uart.tx.clear();
    EXPECT_EQ(sdmmc_init(3, 0), 0) << board.uart.tx;
}

TEST_F(SdmmcTest, CommandWithoutAnyAnswerTimesOutAndFreesTheCommandLine) {
    identify(CardType::SDHC, 1048576);
    // One bit per command index, all set, so that no command gets an answer.
    board.sd0.hang_commands = ~uint64_t{0};
    uint64_t t0 = now_ms();
    EXPECT_EQ(sdmmc_erase_sector(0, 8), -1);
    uint64_t took = now_ms() - t0;
    EXPECT_GE(took, 5000u);
    // Just over one wait: the erase gives up after its first command and does not wait again for
    // the other two.
    EXPECT_LE(took, 5010u);
    EXPECT_EQ(board.uart.tx, "sdmmc_command( 0x0000201a ) timeout\r\n");
    board.sd0.hang_commands = 0;
    uint8_t buf[512];
    EXPECT_EQ(sdmmc_read_sector(0, 1, buf), 0) << "the command line was reset";
}

TEST_F(SdmmcTest, TimeOutAndErrorStatusInTheSameLookPrintBothLinesAndReturnMinusTwo) {
    identify(CardType::SDHC, 1048576);
    // Bit 32 selects CMD32, the first command of an SD erase.
    board.card_in(3)->faults.mute_commands = uint64_t{1} << 32;  // the host flags a command time-out
    // One look at the count takes past the 5000 ms bound: the look that finds
    // the error status finds the time-out reached as well.
    board.timers.poll_ns[2] = 6000000000ull;
    // An error status gives -2 even though the time-out was reached as well; a time-out alone
    // gives -1, as in the test above.
    EXPECT_EQ(sdmmc_erase_sector(0, 8), -2);
    EXPECT_EQ(board.uart.tx, "sdmmc_command( 0x0000201a ) timeout\r\n"
                             "sdmmc_command( 0x0000201a ) [ 0x00000001 , 0x00008000 ] failed\r\n");
    EXPECT_EQ(join(trace(board.sd0)), "32:0 ");
    // Back to a short look, or the read below would run into its own time-out.
    board.timers.poll_ns[2] = 10000;
    board.card_in(3)->faults = {};
    EXPECT_EQ(sdmmc_read_sector(0, 1, dram(0)), 0) << "the command line was reset";
}

TEST_F(SdmmcTest, ExtCsdReadThatNeverEndsFailsTheAttemptWithoutTakingACapacity) {
    sim::SdCard& card = insert(CardType::MMC_V4, 8388608);
    // The card is newly inserted, so its transfers count from 1 and the EXT_CSD read is the third.
    card.faults.stall_on = 3;  // after the two test reads of the first attempt
    uint64_t t0 = now_ms();
    ASSERT_EQ(sdmmc_init(3, 0), 0) << board.uart.tx;
    EXPECT_GE(now_ms() - t0, 5000u);
    // The probe lines appear twice, because the failed EXT_CSD read ends the first attempt and the
    // second begins again from the reset.
    EXPECT_EQ(board.uart.tx, CMD8_FAILED + CMD55_FAILED + "mmc_send_ext_csd() failed (0x00000000)\r\n" +
                                 CMD8_FAILED + CMD55_FAILED);
    EXPECT_EQ(sdmmc_get_card()->attempt, 1);
    EXPECT_EQ(sdmmc_get_total_sectors(), 8388608u);
    EXPECT_EQ(board.sd0.bus_width(), 4u) << "the second attempt's width";
}

// With no clock the timer cannot advance, so a wait that only watched its count would never end.
// It has to stop at once and report a time-out instead.
TEST_F(SdmmcTest, ClockOfZeroHertzEndsAWaitAtOnceWithItsTimeOutLine) {
    identify(CardType::SDHC, 1048576);
    set_core_pll(0x62030020, 0, 1);  // powered down: no APB clock
    ASSERT_EQ(get_apb_bus_freq_hz(), 0u);
    uint64_t t0 = board.time.now_ns();
    EXPECT_EQ(sdmmc_erase_sector(0, 8), -1);
    EXPECT_LT(board.time.now_ns() - t0, 100000000u) << "far below the 5000 ms bound";
    EXPECT_EQ(board.uart.tx, "sdmmc_command( 0x0000201a ) timeout\r\n");
}

TEST_F(SdmmcTest, TwentySecondWaitOutlastsTheCountersWrap) {
    // At the APB clock the 32-bit count wraps in under 20480 ms.
    ASSERT_GT(uint64_t{get_apb_bus_freq_hz()} / 1000 * 20480, uint64_t{1} << 32);
    board.timers.poll_ns[2] = 100000;  // fewer polls for the long waits
    insert(CardType::MMC_V4, 8388608);
    // Bit 6 is CMD6, which carries both the high-speed and the bus-width switch of an MMC card.
    board.sd0.hang_commands = uint64_t{1} << 6;  // both switches go unanswered
    uint64_t t0 = now_ms();
    ASSERT_EQ(sdmmc_init(3, 0), 0) << board.uart.tx;
    uint64_t took = now_ms() - t0;
    // The two waits add up to 32768 ms. Had the second ended when the 32-bit count wrapped, the
    // total would be shorter.
    EXPECT_GE(took, 12288u + 20480u);
    EXPECT_LE(took, 12288u + 20480u + 200u);
    EXPECT_EQ(board.uart.tx, CMD8_FAILED + CMD55_FAILED + repeat("sdmmc_command( 0x0000061b ) timeout\r\n", 2));
    // Both switches timed out, yet identification succeeds and the bus stays as it was.
    EXPECT_EQ(board.sd0.bus_width(), 1u);
}

TEST_F(SdmmcTest, CardStuckProgrammingFailsTheAttemptAfterASecond) {
    sim::SdCard& card = insert(CardType::SDHC, 1048576);
    card.faults.stuck_programming = true;
    uint64_t t0 = now_ms();
    EXPECT_EQ(sdmmc_init(3, 0), -1);
    uint64_t took = now_ms() - t0;
    // Four attempts, each giving up on the busy card after about a second.
    EXPECT_GE(took, 4u * 1000);
    EXPECT_LE(took, 4u * 1100);
}

// Data-cache lines by address: (crm, line address) of every line operation.
std::vector<std::pair<uint32_t, uint32_t>> line_ops(const sim::Cpu& cpu, uint32_t from, uint32_t to) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& op : cpu.ops) {
        // Keeps the cache operations by address whose line lies in [from, to). The crm value tells
        // them apart: 10 cleans a line, 14 cleans and invalidates it, 6 only invalidates it.
        if (op.write && op.crn == 7 && op.op2 == 1 && op.value >= from && op.value < to)
            out.push_back({op.crm, op.value});
    }
    return out;
}

TEST_F(SdmmcTest, CacheLinesAreCleanedBeforeAWriteAndCleanedAndInvalidatedBeforeARead) {
    identify(CardType::SDHC, 1048576);
    const uint32_t b = reinterpret_cast<uint32_t>(dram(0));
    board.cpu.ops.clear();
    ASSERT_EQ(sdmmc_write_sector(0, 2, dram(0)), 0);
    auto w = line_ops(board.cpu, b, b + 1024);
    // 1024 bytes are 32 lines of 32 bytes. Cleaning is enough for a write, since the card only
    // needs to see what the CPU stored.
    ASSERT_EQ(w.size(), 32u);
    EXPECT_EQ(w.front(), std::make_pair(10u, b));
    EXPECT_EQ(w.back(), std::make_pair(10u, b + 1024 - 32));

    board.cpu.ops.clear();
    ASSERT_EQ(sdmmc_read_sector(0, 2, dram(0)), 0);
    auto r = line_ops(board.cpu, b, b + 1024);
    ASSERT_EQ(r.size(), 32u) << "clean and invalidate before, nothing after";
    for (const auto& op : r) EXPECT_EQ(op.first, 14u);
}

TEST_F(SdmmcTest, ExtCsdLinesAreCleanedAndInvalidatedBeforeAndInvalidatedAfter) {
    insert(CardType::MMC_V4, 8388608);
    const uint32_t e = reinterpret_cast<uint32_t>(sdmmc_get_card()->ext_csd);
    // The buffer must start on a line of its own: invalidating a line shared with other data would
    // throw away that data's latest values.
    ASSERT_EQ(e % 32, 0u);
    ASSERT_EQ(sdmmc_init(3, 0), 0);
    auto ops = line_ops(board.cpu, e, e + 512);
    // 512 bytes are 16 lines, handled once before the read and once after it. The second pass
    // drops lines the CPU may have loaded while the DMA was running.
    ASSERT_EQ(ops.size(), 32u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(ops[i], std::make_pair(14u, e + 32u * i));
        EXPECT_EQ(ops[16 + i], std::make_pair(6u, e + 32u * i));
    }
    EXPECT_EQ(sdmmc_get_card()->ext_csd[212], 0x00) << "SEC_COUNT 0x00800000, little-endian";
    // 8388608 is 0x00800000, so in bytes 212 to 215 only the third one, 214, is not zero.
    EXPECT_EQ(sdmmc_get_card()->ext_csd[214], 0x80);
}

// ---- erase ------------------------------------------------------------------------------

TEST_F(SdmmcTest, EraseSendsTheCardsCommandsAndZeroesTheRange) {
    identify(CardType::SDSC_V2, 262144);
    std::vector<uint8_t> data = pattern(8 * 512, 2);
    ASSERT_EQ(sdmmc_write_sector(40, 8, data.data()), 0);
    board.sd0.commands.clear();
    EXPECT_EQ(sdmmc_erase_sector(41, 6), 0);
    // A card with byte addresses gets 41 x 512 = 0x5200 as the start and 46 x 512 = 0x5c00 as the
    // end. The end is the last sector erased, not the one behind it.
    EXPECT_EQ(join(trace(board.sd0)), "32:5200 33:5c00 38:0 ");
    uint8_t raw[512];
    board.card_in(3)->read_sector(41, raw);
    EXPECT_EQ(raw[0] | raw[100] | raw[511], 0);
    // Sector 47 is the first one behind the range and must still hold its data, which an end
    // address one too high would erase.
    board.card_in(3)->read_sector(47, raw);
    EXPECT_EQ(0, std::memcmp(raw, data.data() + 7 * 512, 512));
}

TEST_F(SdmmcTest, MmcEraseUsesEraseGroupCommands) {
    identify(CardType::MMC_V4, 8388608);
    EXPECT_EQ(sdmmc_erase_sector(1000, 24), 0);
    // Sector addresses this time: 1000 is 0x3e8, and the last of 24 sectors is 1023, or 0x3ff.
    EXPECT_EQ(join(trace(board.sd0)), "35:3e8 36:3ff 38:0 ");
}

// An erase whose busy ends before CMD38's status is written back, one whose
// busy outlasts many polls, and one that outlasts every command's and data
// phase's time-out: each returns 0 once the card is done, and not before
// (the wait has no bound of its own; the card's busy ends it). A busy that
// ends in an error status instead of transfer complete fails the erase.
struct EraseBusyCase {
    const char* name;
    uint64_t busy_ns;
    bool times_out;  // the busy ends in the host's data time-out error
};

// Eight seconds is longer than the 5000 ms allowed for a command or a data phase, so that case
// would fail if the erase used either bound.
const EraseBusyCase ERASE_BUSY_CASES[] = {
    {"NoBusy", 0, false},
    {"EndsWithinOnePoll", 1000, false},
    {"LastsManyPolls", 50000000, false},
    {"LastsEightSeconds", 8000000000ull, false},
    {"EndsInADataTimeOut", 50000000, true},
};

class EraseBusy : public SdmmcTest, public ::testing::WithParamInterface<EraseBusyCase> {};

TEST_P(EraseBusy, EndsAsSoonAsTheBusyHasEnded) {
    sim::CardConfig c;
    c.type = CardType::SDHC;
    c.sectors = 1048576;
    c.erase_busy_ns = GetParam().busy_ns;
    identify(c);
    // Set after identification, because inserting the card is what creates its fault settings.
    board.card_in(3)->faults.erase_times_out = GetParam().times_out;
    const uint64_t t0 = board.time.now_ns();
    EXPECT_EQ(sdmmc_erase_sector(16, 8), GetParam().times_out ? -1 : 0);
    const uint64_t took = board.time.now_ns() - t0;
    EXPECT_GE(took, GetParam().busy_ns);
    EXPECT_LE(took, GetParam().busy_ns + 1000000) << "within a millisecond of the busy's end";
    EXPECT_EQ(board.uart.tx, "");
    // The host's interrupt status. A completion bit left here would make the next command look
    // finished before it had run.
    EXPECT_EQ(board.read(0x60002030, 4), 0u) << "no status left for the next command";
    EXPECT_EQ(sdmmc_read_sector(16, 1, dram(0)), 0) << board.uart.tx;
}

INSTANTIATE_TEST_SUITE_P(Busy, EraseBusy, ::testing::ValuesIn(ERASE_BUSY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SdmmcTest, EraseArgumentsOutsideTheCardAreRefusedAndCountZeroSendsNothing) {
    identify(CardType::SDHC, 1048576);
    EXPECT_EQ(sdmmc_erase_sector(5, 0), 0);
    // 1048570 + 7 is one sector past the end. The last line of the test asks for 6, which ends
    // exactly at the end and is accepted.
    EXPECT_EQ(sdmmc_erase_sector(1048570, 7), -1);
    // The sum wraps to 0x10 in 32 bits, so a plain check of start + count would let it through.
    EXPECT_EQ(sdmmc_erase_sector(0xfffffff0u, 0x20), -1) << "no wrap of start + count";
    EXPECT_TRUE(board.sd0.commands.empty());
    EXPECT_EQ(board.uart.tx, "sdmmc_erase_sector() wrong argument"
                             "sdmmc_erase_sector() wrong argument");
    EXPECT_EQ(sdmmc_erase_sector(1048570, 6), 0);
}

// ---- power cut ---------------------------------------------------------------------------

TEST_F(SdmmcTest, CardSectorWritesAndErasesCountTowardsThePowerCut) {
    identify(CardType::SDHC, 1048576);
    // Later counts are compared with this one, so it does not matter what was counted before.
    const uint64_t before = board.flash_ops.count();
    std::vector<uint8_t> data = pattern(8 * 512, 3);
    ASSERT_EQ(sdmmc_write_sector(40, 8, data.data()), 0);
    EXPECT_EQ(board.flash_ops.count(), before + 8) << "one per sector written";
    uint8_t* buf = dram(0);
    ASSERT_EQ(sdmmc_read_sector(40, 8, buf), 0);
    EXPECT_EQ(board.flash_ops.count(), before + 8) << "reads do not count";
    ASSERT_EQ(sdmmc_erase_sector(44, 2), 0);
    // The erase covers two sectors but counts once, which makes 9 operations so far and puts the
    // cut at 12 after three more sectors.
    EXPECT_EQ(board.flash_ops.count(), before + 9) << "one per erase";

    // Cut after the third sector of the next write: that sector is the last
    // to reach the card, and the erase after the cut leaves it as it is.
    board.flash_ops.cut_after(before + 12);
    std::vector<uint8_t> next = pattern(8 * 512, 9);
    // The result is not checked, because what counts after a power cut is what reached the card.
    sdmmc_write_sector(100, 8, next.data());
    EXPECT_FALSE(board.flash_ops.powered());
    sdmmc_erase_sector(40, 8);
    uint8_t raw[512];
    for (uint32_t s = 0; s < 8; ++s) {
        board.card_in(3)->read_sector(100 + s, raw);
        if (s < 3) {
            EXPECT_EQ(0, std::memcmp(raw, next.data() + s * 512, 512)) << s;
        } else {
            // Sectors 103 to 107 were never written, so they still read as zero.
            EXPECT_EQ(raw[0] | raw[100] | raw[511], 0) << s;
        }
    }
    // Sector 40 lies outside the earlier erase of 44 and 45, so only the erase after the cut could
    // have cleared it.
    board.card_in(3)->read_sector(40, raw);
    EXPECT_EQ(0, std::memcmp(raw, data.data(), 512)) << "no erase once the power is cut";
}

}  // namespace
