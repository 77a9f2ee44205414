// The sector-media layer: layouts, byte ranges in sectors, the erase and the
// boot parameter block, on a simulated card.
#include <gtest/gtest.h>

#include <string>

#include "engine/bytes.h"
#include "engine/partition.h"
#include "sdmmc/sm.h"
#include "sdmmc_fixture.h"
#include "sector_runs.h"

namespace {

using sim::CardType;

// Checks how partition ranges are set up on a simulated card, either computed from the card size
// and the media codes or read from a stored meta block, and how sector reads, writes, erases and
// boot parameter blocks behave afterwards. The code under test shares two globals: the media code
// of each partition and the device record holding the ranges. The fixture saves the codes, marks
// each one as sector media and clears the record, then undoes this at the end. A test therefore
// changes codes after construction but before initialising the device. Derived fixtures add
// table-driven cases and a writer for the meta block.
class SectorMedia : public SdmmcTest {
protected:
    SectorMedia() {
        std::memcpy(saved_dev_, g_part_dev, sizeof saved_dev_);
        for (u32& code : g_part_dev) code = MEDIA_SECTOR;
        G_smdev = sm_device{};
    }
    ~SectorMedia() override {
        // The codes are global and outlive the test, so a case that moves partitions to other
        // media would otherwise affect the tests run after it.
        std::memcpy(g_part_dev, saved_dev_, sizeof saved_dev_);
        G_smdev = sm_device{};
    }

    void lay_out(uint32_t sectors, CardType type = CardType::SDHC) {
        insert(type, sectors);
        ASSERT_EQ(sm_dev_init_flprog(3), 0) << board.uart.tx;
        // Identification traffic and console output are dropped, so later counts of commands and
        // transfers cover just the operation under test.
        board.sd0.commands.clear();
        board.sd0.transfers.clear();
        board.uart.tx.clear();
    }

    std::vector<std::pair<uint32_t, uint32_t>> ranges() const {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const auto& p : G_smdev.part) out.push_back({p.start_sector, p.sector_count});
        return out;
    }

    u32 saved_dev_[RECORDED_PARTS];
};

TEST_F(SectorMedia, TwoGibCardTakesTheWorkedLayout) {
    lay_out(4194304);
    // Ranges follow one another: 4 + 512 = 516, 516 + 4096 = 4612, and so on up to 394756 + 40960
    // = 435716. The large range starts at 442368, which is 54 x 8192, the next multiple of 8192.
    // The last two ranges are placed from the card's end: 4194304 - 4096 = 4190208, less 512 =
    // 4189696, where the large range stops.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {0, 4},          {4, 512},       {516, 4096},     {4612, 512},    {5124, 0},
        {5124, 40960},   {46084, 16384}, {62468, 40960},  {103428, 0},    {103428, 73728},
        {177156, 16384}, {193540, 122880}, {316420, 61440}, {377860, 512}, {378372, 16384},
        {394756, 40960}, {0, 0},         {442368, 3747328}, {4189696, 512}, {4190208, 4096},
    };
    EXPECT_EQ(ranges(), expected);
    EXPECT_EQ(G_smdev.initialised, 1u);
    EXPECT_EQ(G_smdev.slot, 3u);
    EXPECT_EQ(G_smdev.sector_size, 512u);
    EXPECT_EQ(G_smdev.total_sectors, 4194304u);
    EXPECT_EQ(sm_is_init(), 1u);
    EXPECT_EQ(sm_get_dev(), &G_smdev);
    EXPECT_EQ(sm_get_part(19), &G_smdev.part[19]);
    // Twenty partitions give valid ids 0 to 19. Ids just outside either end yield null rather than
    // a pointer past the array.
    EXPECT_EQ(sm_get_part(20), nullptr);
    EXPECT_EQ(sm_get_part(-1), nullptr);
}

// One card size and set of media codes with the expected outcome. The start and count for PART_STG
// are compared when the result is 0; the start of PART_PTB is compared on failure too.
struct LayoutCase {
    const char* name;
    void (*codes)();  // changes the media codes from all-sector
    uint32_t sectors;
    int result;
    uint32_t ptb_start, stg_start, stg_count;
};

const LayoutCase LAYOUT_CASES[] = {
    {"CalWithoutPrfLaysOutNeither", [] { g_part_dev[PART_PRF] = MEDIA_NAND; }, 4194304, 0, 4,
     442368, 4194304 - 442368},
    {"NoFirmwareOnTheCard",
     [] {
         for (int id = 0; id < FIRMWARE_PARTS; ++id) g_part_dev[id] = MEDIA_NAND;
         // PART_RAW lies outside the loop's range and needs its own line. The next case leaves it
         // on the card, which moves the start of PART_STG from 8192 to 49152.
         g_part_dev[PART_RAW] = MEDIA_NAND;
     },
     1048576, 0, 0, 8192, 1048576 - 4608 - 8192},
    {"NoFirmwareButRaw",
     [] {
         for (int id = 0; id < FIRMWARE_PARTS; ++id) g_part_dev[id] = MEDIA_NAND;
     },
     1048576, 0, 0, 49152, 1048576 - 4608 - 49152},
    {"NoRoomForStg", [] {}, 436 * 1024, -1, 4, 0, 0},  // usable end 441856, below 442368
    {"TooSmallForCalAndPrf",
     [] {
         // The two ranges at the card's end need 512 + 4096 = 4608 sectors, more than the 4096
         // this card has.
         for (int id = 0; id < FIRMWARE_PARTS; ++id) g_part_dev[id] = MEDIA_NAND;
     },
     4096, -1, 0, 0, 0},
};

class Layout : public SectorMedia, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(Layout, PlacesPtbAndStg) {
    const LayoutCase& c = GetParam();
    // The codes must be changed before initialisation, which reads them to decide what gets a
    // range.
    c.codes();
    insert(CardType::SDHC, c.sectors);
    EXPECT_EQ(sm_dev_init_flprog(3), c.result);
    // This holds on failure as well: when there is no room for PART_STG, PART_PTB has already been
    // placed at 4 and stays there.
    EXPECT_EQ(G_smdev.part[PART_PTB].start_sector, c.ptb_start);
    if (c.result == 0) {
        EXPECT_EQ(G_smdev.part[PART_STG].start_sector, c.stg_start);
        EXPECT_EQ(G_smdev.part[PART_STG].sector_count, c.stg_count);
        EXPECT_EQ(board.uart.tx, "");
    } else {
        // The text is compared character by character, so its spelling here has to match what the
        // code prints.
        EXPECT_EQ(board.uart.tx, "Secotr-Media initial failure: 3\r\n");
        EXPECT_EQ(G_smdev.initialised, 0u);
        EXPECT_EQ(G_smdev.part[PART_STG].sector_count, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Layout, ::testing::ValuesIn(LAYOUT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SectorMedia, NegativeSlotChangesNothingAndPrintsNothing) {
    // A marker range shows that a negative slot returns before the device record is touched.
    G_smdev.part[3] = {7, 8};
    EXPECT_EQ(sm_dev_init_flprog(-1), -1);
    EXPECT_EQ(G_smdev.part[3].start_sector, 7u);
    EXPECT_EQ(board.uart.tx, "");
    EXPECT_TRUE(board.sd0.commands.empty());
}

TEST_F(SectorMedia, SlotElevenIdentifiesThenFailsForCapacity) {
    insert(CardType::SDHC, 1048576, 11);
    EXPECT_EQ(sm_dev_init_flprog(11), -1);
    EXPECT_EQ(board.uart.tx, "Secotr-Media initial failure: 11\r\n");
    // Commands did reach the host, so the failure comes after identification and not from refusing
    // the slot at once.
    EXPECT_FALSE(board.sd0.commands.empty());
    EXPECT_EQ(G_smdev.total_sectors, 0u);
}

TEST_F(SectorMedia, UnservedSlotAndFailedHostTakeTheFailureLine) {
    EXPECT_EQ(sm_dev_init_flprog(5), -1);
    EXPECT_EQ(board.uart.tx, "Secotr-Media initial failure: 5\r\n");
    // The sector size is set even though initialisation fails.
    EXPECT_EQ(G_smdev.sector_size, 512u);
    board.uart.tx.clear();
    // A card that never becomes ready adds a line from the host layer ahead of the general failure
    // line.
    insert(CardType::SDHC, 1048576).faults.never_ready = true;
    EXPECT_EQ(sm_dev_init_flprog(3), -1);
    EXPECT_EQ(board.uart.tx, "sdmmc init fail\r\nSecotr-Media initial failure: 3\r\n");
}

// ---- byte ranges ------------------------------------------------------------------------

struct RangeCase {
    int bytes;
    uint32_t calls;        // host transfers
    uint32_t blocks_first; // blocks of the first
};

class ByteRanges : public SectorMedia, public ::testing::WithParamInterface<RangeCase> {};

// Whole sectors go straight to the caller's buffer in one transfer and any remainder takes a
// second one. For 1000 bytes that is one block and then 488 bytes; for 1537 it is three blocks and
// then a single byte. With 100 bytes there is just the remainder.
TEST_P(ByteRanges, WholeSectorsInOneCallAndTheTailThroughABounceSector) {
    const RangeCase& c = GetParam();
    lay_out(1048576);
    // The sectors around hold something else; a write's tail sector is
    // zero-filled behind the caller's bytes.
    std::vector<uint8_t> old = pattern(8 * 512, 40);
    for (uint32_t s = 0; s < 8; ++s) board.card_in(3)->write_sector(200 + s, old.data() + s * 512);
    std::vector<uint8_t> data = pattern(size_t(c.bytes), 41);
    uint8_t* src = dram(0);
    std::memcpy(src, data.data(), data.size());
    EXPECT_EQ(sm_write_sector(200, src, c.bytes), 0);
    EXPECT_EQ(board.sd0.transfers.size(), c.calls);
    EXPECT_EQ(board.sd0.transfers[0].blocks, c.blocks_first);
    std::vector<uint8_t> card(8 * 512);
    for (uint32_t s = 0; s < 8; ++s) board.card_in(3)->read_sector(200 + s, card.data() + s * 512);
    EXPECT_EQ(0, std::memcmp(card.data(), data.data(), data.size()));
    // Rounds up to a sector boundary: 1000 bytes give 1511 / 512 = 2 sectors, or 1024. Bytes 1000
    // to 1023 must then be zero, so a write does not preserve what the card held in the rest of
    // its last sector.
    uint32_t end = (uint32_t(c.bytes) + 511) / 512 * 512;
    for (uint32_t i = uint32_t(c.bytes); i < end; ++i) ASSERT_EQ(card[i], 0) << i;
    EXPECT_EQ(card[end], old[end]) << "the next sector is untouched";

    board.sd0.transfers.clear();
    uint8_t* back = dram(0x100000);
    // The filler reaches 16 bytes beyond the range, so a remainder copied out as a full sector
    // would overwrite it and be noticed.
    std::memset(back, 0xee, size_t(c.bytes) + 16);
    EXPECT_EQ(sm_read_sector(200, back, c.bytes), 0);
    EXPECT_EQ(board.sd0.transfers.size(), c.calls);
    EXPECT_EQ(0, std::memcmp(back, data.data(), data.size()));
    EXPECT_EQ(back[size_t(c.bytes)], 0xee) << "nothing written past the range";
}

INSTANTIATE_TEST_SUITE_P(Sizes, ByteRanges,
                         ::testing::Values(RangeCase{2048, 1, 4}, RangeCase{100, 1, 1},
                                           RangeCase{1000, 2, 1}, RangeCase{512 * 3 + 1, 2, 3}),
                         [](const auto& info) { return std::to_string(info.param.bytes) + "Bytes"; });

TEST_F(SectorMedia, ZeroBytesTransferNothingAndFail) {
    lay_out(1048576);
    uint8_t buf[16];
    // Zero bytes is an error here, whereas erasing zero sectors succeeds.
    EXPECT_EQ(sm_read_sector(0, buf, 0), -1);
    EXPECT_EQ(sm_write_sector(0, buf, 0), -1);
    EXPECT_TRUE(board.sd0.commands.empty());
}

TEST_F(SectorMedia, FailedWholeSectorsAreNotHiddenByASuccessfulTail) {
    lay_out(1048576);
    uint8_t* buf = dram(0);
    // The fault is set by transfer number, so one more than the current count hits the next
    // transfer. That is the whole sector; the 488-byte remainder after it succeeds, and the call
    // must still return -1.
    board.card_in(3)->faults.crc_error_on = board.card_in(3)->data_transfers + 1;
    EXPECT_EQ(sm_read_sector(10, buf, 1000), -1);
    EXPECT_EQ(board.sd0.transfers.size(), 2u) << "the tail is still read";
    board.card_in(3)->faults.crc_error_on = board.card_in(3)->data_transfers + 1;
    EXPECT_EQ(sm_write_sector(10, buf, 1000), -1);
    // Without whole sectors the tail's result stands.
    board.card_in(3)->faults.crc_error_on = board.card_in(3)->data_transfers + 1;
    EXPECT_EQ(sm_read_sector(10, buf, 100), -1);
    // The fault struck one transfer, so the same read now succeeds.
    EXPECT_EQ(sm_read_sector(10, buf, 100), 0);
}

TEST_F(SectorMedia, EraseWritesZerosInChunksOf256) {
    lay_out(1048576);
    std::vector<uint8_t> ones(512, 0x5a);
    // The fill covers 999 to 1600, one sector more on each side than the erased 1000 to 1599, to
    // catch an erase that starts early or runs over.
    for (uint32_t s = 999; s < 1601; ++s) board.card_in(3)->write_sector(s, ones.data());
    EXPECT_EQ(sm_erase_sector(1000, 600), 0);
    std::vector<uint32_t> writes;
    for (const auto& t : board.sd0.transfers) writes.push_back(t.blocks);
    // 256-sector chunks are split at the scratch area's 512 KB window only
    // when it crosses one; here it lies in one window.
    EXPECT_EQ(writes, (std::vector<uint32_t>{256, 256, 88}));
    uint8_t raw[512];
    board.card_in(3)->read_sector(1000, raw);
    EXPECT_EQ(raw[0], 0);
    board.card_in(3)->read_sector(1599, raw);
    EXPECT_EQ(raw[511], 0);
    board.card_in(3)->read_sector(999, raw);
    EXPECT_EQ(raw[0], 0x5a);
    board.card_in(3)->read_sector(1600, raw);
    EXPECT_EQ(raw[0], 0x5a);
    board.sd0.transfers.clear();
    EXPECT_EQ(sm_erase_sector(5, 0), 0);
    EXPECT_TRUE(board.sd0.transfers.empty());
}

// ---- boot parameter block ---------------------------------------------------------------

TEST_F(SectorMedia, BootParameterBlockOfBldIsExact) {
    lay_out(4194304);
    uint8_t out[128];
    // A non-zero filler makes the full 128-byte comparison also prove that the unused bytes are
    // zeroed.
    std::memset(out, 0xcc, sizeof out);
    ASSERT_EQ(create_parameter(PART_BLD, out), 0);
    uint8_t expected[128] = {};
    const uint8_t head[] = {0x14, 0xc3, 0xab, 0x90, 0, 0, 0, 0, 0x00, 0x01, 0, 0};
    std::memcpy(expected, head, sizeof head);
    // Little-endian words: 0x0204 is start sector 516, 0x1000 is 4096 sectors, and the third is
    // the address 0xc0000000.
    const uint8_t tail[] = {0x04, 0x02, 0, 0,  0x00, 0x10, 0, 0,  0, 0, 0, 0xc0,  0, 0, 0, 0};
    std::memcpy(expected + 112, tail, sizeof tail);  // {516, 4096}, 0xc0000000
    EXPECT_EQ(0, std::memcmp(out, expected, 128));

    ASSERT_EQ(create_parameter(PART_PRI, out), 0);
    EXPECT_EQ(le32_get(out + 112), 5124u);
    EXPECT_EQ(le32_get(out + 116), 40960u);
    EXPECT_EQ(le32_get(out + 120), 0xc0100000u);
}

TEST_F(SectorMedia, BootParameterBlockRefusesOtherIdsAndEmptyRanges) {
    uint8_t out[128];
    EXPECT_EQ(create_parameter(PART_BLD, out), -1) << "never laid out";
    lay_out(4194304);
    std::memset(out, 0xcc, sizeof out);
    // Partition 3 does have sectors in this layout, {4612, 512}, so it is refused for its id. The
    // checks below show that the header is written and the rest zeroed even then.
    EXPECT_EQ(create_parameter(3, out), -1);
    EXPECT_EQ(le32_get(out), 0x90abc314u);
    EXPECT_EQ(le32_get(out + 8), 0x100u);
    EXPECT_EQ(out[4] | out[12] | out[112] | out[127], 0);
    EXPECT_EQ(create_parameter(PART_PBA, out), -1) << "\"pba\" has no sectors";
}

TEST_F(SectorMedia, ReadDataAndBootstrapHooksDoNothing) {
    EXPECT_EQ(sm_read_data(), -1);
    EXPECT_EQ(sdmmc_prog_bootp(), 0);
    EXPECT_EQ(sdmmc_prog_accp(), 0);
}

// ---- layout from the stored meta block --------------------------------------------------

class StoredMeta : public SectorMedia {
protected:
    // A meta block on a card of 1,048,576 sectors: part_id i at {1000 i,
    // 10 + i}, but `id` at {start, count}.
    void store(uint32_t magic, int id, uint32_t start, uint32_t count) {
        insert(CardType::SDHC, CARD_SECTORS);
        part_meta m{};
        // The filler ranges are small and lie well inside the card, so the one entry replaced
        // below decides whether a range check fails.
        for (int i = 0; i < RECORDED_PARTS; ++i) {
            le32_put(m.entry[i].sblk, 1000u * i);
            le32_put(m.entry[i].nblk, 10u + i);
        }
        le32_put(m.entry[id].sblk, start);
        le32_put(m.entry[id].nblk, count);
        le32_put(m.magic, magic);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&m);
        // The block occupies sectors 12 to 15, which is 8 sectors past sector 4, where the
        // computed layout puts PART_PTB.
        for (uint32_t s = 0; s < 4; ++s) board.card_in(3)->write_sector(4 + 8 + s, p + s * 512);
    }
    static constexpr uint32_t CARD_SECTORS = 1048576;
};

TEST_F(StoredMeta, RangesAreTakenFromTheCard) {
    // The stored block still gives this partition a non-empty range; its media code is what must
    // keep the range out of the device record.
    g_part_dev[PART_SEC] = MEDIA_NAND;
    store(META_MAGIC, PART_LNX, 500000, 4000);
    EXPECT_EQ(sm_dev_init(3), 0) << board.uart.tx;
    EXPECT_EQ(G_smdev.part[PART_LNX].start_sector, 500000u);
    EXPECT_EQ(G_smdev.part[PART_LNX].sector_count, 4000u);
    // The value comes from the stored entry, 1000 x 1, and not from the computed layout, which
    // would give 4.
    EXPECT_EQ(G_smdev.part[PART_PTB].start_sector, 1000u);
    EXPECT_EQ(G_smdev.part[PART_SEC].sector_count, 0u) << "not on the card";
    EXPECT_EQ(G_smdev.initialised, 1u);
    const std::vector<std::pair<uint32_t, uint32_t>> reads = sector_runs(board.sd0, true);
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.back(), std::make_pair(12u, 4u)) << "the block behind the partition table";
}

// A stored range may run up to the card's last sector and no further; an
// empty one may start just behind it, at the card's end, and no further.
TEST_F(StoredMeta, RangeMayEndAtTheCardsLastSector) {
    struct Case {
        int id;
        uint32_t start, count;
        int result;
    };
    // The card has 1048576 sectors. Starting at 1044576, 4000 sectors end exactly there and 4001
    // go one beyond. The empty ranges test the same limit on the start alone.
    const Case cases[] = {
        {PART_LNX, CARD_SECTORS - 4000, 4000, 0},
        {PART_LNX, CARD_SECTORS - 4000, 4001, FLPROG_ERR_GET_META},
        {PART_STG2, CARD_SECTORS, 0, 0},
        {PART_STG2, CARD_SECTORS + 1, 0, FLPROG_ERR_GET_META},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(g_part_str[c.id]) + " " + std::to_string(c.start) + " + " +
                     std::to_string(c.count));
        // Cleared on each pass, so ranges accepted in an earlier case cannot be mistaken for
        // results of this one.
        G_smdev = sm_device{};
        store(META_MAGIC, c.id, c.start, c.count);
        EXPECT_EQ(sm_dev_init(3), c.result) << board.uart.tx;
        EXPECT_EQ(G_smdev.initialised, c.result == 0 ? 1u : 0u);
        EXPECT_EQ(G_smdev.part[c.id].start_sector, c.result == 0 ? c.start : 0u);
        EXPECT_EQ(G_smdev.part[c.id].sector_count, c.result == 0 ? c.count : 0u);
    }
}

// Every recorded id on the card is checked, the partition table's (taken
// whatever its media code) and the media partitions' as well as the
// firmware partitions'.
struct BadMeta {
    const char* name;
    uint32_t magic;
    int id;
    uint32_t start, count;
};

class StoredMetaRejected : public StoredMeta, public ::testing::WithParamInterface<BadMeta> {};

TEST_P(StoredMetaRejected, FailsWithTheMetaLines) {
    const BadMeta& c = GetParam();
    // The table's own partition is marked as being on other media, yet the case with a bad range
    // for it must still fail.
    g_part_dev[PART_PTB] = MEDIA_NAND;
    store(c.magic, c.id, c.start, c.count);
    EXPECT_EQ(sm_dev_init(3), FLPROG_ERR_GET_META);
    EXPECT_EQ(board.uart.tx, "Secotr-Media get_meta fail\r\nSecotr-Media initial failure: 3\r\n");
    EXPECT_EQ(G_smdev.initialised, 0u);
    // In the cases where another id is bad this entry is valid, so a zero count shows that a
    // rejected block leaves no partial layout.
    EXPECT_EQ(G_smdev.part[PART_LNX].sector_count, 0u);
}

// 1048000 + 1000 is 1049000, beyond the card's 1048576 sectors. In the wrapping case 0xffffff00 +
// 0x200 becomes 0x100 in 32 bits, which would look like a valid end if the overflow went
// unnoticed. The wrong-magic case has a valid range, so the magic alone causes its failure.
INSTANTIATE_TEST_SUITE_P(Cases, StoredMetaRejected,
                         ::testing::Values(BadMeta{"WrongMagic", 0x12345678, PART_LNX, 10, 10},
                                           BadMeta{"PastTheCard", META_MAGIC, PART_LNX, 1048000, 1000},
                                           BadMeta{"Wrapping", META_MAGIC, PART_LNX, 0xffffff00u, 0x200},
                                           BadMeta{"PtbPastTheCard", META_MAGIC, PART_PTB, 1048000, 1000},
                                           BadMeta{"RawPastTheCard", META_MAGIC, PART_RAW, 1048000, 1000},
                                           BadMeta{"Stg2PastTheCard", META_MAGIC, PART_STG2, 1048000, 1000},
                                           BadMeta{"StgPastTheCard", META_MAGIC, PART_STG, 1048000, 1000},
                                           BadMeta{"PrfPastTheCard", META_MAGIC, PART_PRF, 1048000, 1000},
                                           BadMeta{"CalPastTheCard", META_MAGIC, PART_CAL, 1048000, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
