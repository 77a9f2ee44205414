// The bad-block table against the NAND model: the fresh scan and where it
// puts the two copies, recovery from stored copies, updates and their
// failures, the erase that clears a worn block, and parts with more dies
// than the table covers.
#include "nand/bbt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "engine/spare.h"
#include "nand/flnand.h"
#include "nand/nand.h"
#include "sim/dram.h"
#include "sim/fio.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Codes = std::map<uint32_t, unsigned>;  // block -> RAM code (1 worn, 3 factory bad)

constexpr unsigned WORN = 1;
constexpr unsigned FACTORY = 3;

struct Geometry {
    uint32_t main_size, spare_size, pages_per_block, blocks_per_die;
    unsigned dies;
};

constexpr Geometry LARGE = {2048, 64, 64, 1024, 1};
constexpr Geometry SMALL = {512, 16, 32, 1024, 1};

class BbtTest : public BoardTest {
protected:
    void attach(const Geometry& p) {
        part = p;
        board.dram = sim::map_dram_in_place();
        chip = &board.fio.attach(sim::NandChipConfig::make(
            0xecda1015, p.dies, p.blocks_per_die, p.pages_per_block, p.main_size, p.spare_size));
        flnand = nand_device{};
        flnand.banks = p.dies;
        flnand.blocks_per_bank = p.blocks_per_die;
        flnand.main_size = p.main_size;
        flnand.spare_size = p.spare_size;
        flnand.pages_per_block = p.pages_per_block;
        flnand.block_size = p.main_size * p.pages_per_block;
        nand_db_id = -1;
        nand_reset();
        nand_bbt_init();
    }

    void TearDown() override {
        for (const auto& v : board.violations) ADD_FAILURE() << v;
    }

    uint32_t top() const { return part.blocks_per_die - 1; }
    uint32_t marker() const { return part.main_size == 512 ? 5 : 0; }

    // Page 0 of `block` holds a copy with this pattern and version, the
    // image of `codes` in its main area, and the rest of the block erased.
    void expect_copy(uint32_t block, const char* pattern, uint8_t version, const Codes& codes) {
        SCOPED_TRACE("copy on block " + std::to_string(block));
        Bytes spare = chip->spare(block, 0);
        EXPECT_EQ(std::string(spare.begin() + 1, spare.begin() + 5), pattern);
        EXPECT_EQ(spare[13], version);
        EXPECT_EQ(spare[marker()], 0xff) << "the table block's marker stays clear";
        Bytes image(part.main_size, 0xff);
        for (auto [b, code] : codes) image[b / 4] &= static_cast<uint8_t>(~(code << (2 * (b % 4))));
        EXPECT_EQ(chip->main(block, 0), image);
        for (uint32_t page = 1; page < part.pages_per_block; ++page) {
            EXPECT_FALSE(chip->main_programmed(block, page)) << "page " << page;
            EXPECT_EQ(chip->spare(block, page), Bytes(part.spare_size, 0xff)) << "page " << page;
        }
    }

    void expect_classes(const Codes& codes) {
        for (auto [b, code] : codes) {
            EXPECT_EQ(nand_isbad_bbt(b), code == FACTORY ? BLOCK_FACTORY_BAD : BLOCK_WORN)
                << "block " << b;
        }
    }

    uint64_t flash_reads() const { return chip->spare_reads + chip->main_reads; }

    Geometry part{};
    sim::NandChip* chip = nullptr;
};

// ---- the fresh scan ----------------------------------------------------------

struct ScanCase {
    const char* name;
    Geometry part;
    std::vector<std::pair<uint32_t, uint32_t>> factory;  // block, page 0 or 1
    std::vector<std::pair<uint32_t, uint32_t>> worn;     // block, page 2 or 3
    Codes codes;
    int32_t main_from_top, mirror_from_top;  // copy blocks below B - 1
    const char* console;
};

const ScanCase SCAN_CASES[] = {
    {"Clean", LARGE, {}, {}, {}, 0, 1, "Scanning device for bad blocks\r\n"},
    {"BadBlocksAndFactoryBadTop", LARGE, {{5, 0}, {1023, 1}}, {{100, 3}},
     {{5, FACTORY}, {100, WORN}, {1023, FACTORY}}, 1, 2,
     "Scanning device for bad blocks\r\n"
     "Initial bad block found at 5\r\n"
     "Late developed bad block found at 100\r\n"
     "Initial bad block found at 1023\r\n"},
    {"WornTopStillTakesTheMain", LARGE, {}, {{1023, 2}}, {{1023, WORN}}, 0, 1,
     "Scanning device for bad blocks\r\n"
     "Late developed bad block found at 1023\r\n"},
    {"SmallPages", SMALL, {{0, 0}, {1022, 0}}, {}, {{0, FACTORY}, {1022, FACTORY}}, 0, 2,
     "Scanning device for bad blocks\r\n"
     "Initial bad block found at 0\r\n"
     "Initial bad block found at 1022\r\n"},
};

class BbtScan : public BbtTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(BbtScan, WritesMainAndMirrorWithPatternsAndVersion1) {
    const ScanCase& c = GetParam();
    attach(c.part);
    for (auto [b, page] : c.factory) chip->set_factory_bad(b, page);
    for (auto [b, page] : c.worn) chip->set_worn(b, page);

    EXPECT_EQ(nand_scan_bbt(), 0);
    EXPECT_EQ(board.uart.tx, c.console);
    expect_copy(top() - c.main_from_top, "Bbt0", 1, c.codes);
    expect_copy(top() - c.mirror_from_top, "1tbB", 1, c.codes);

    // In force from now on: answers come from RAM.
    const uint64_t reads = flash_reads();
    EXPECT_EQ(nand_has_bbt(), 1);
    expect_classes(c.codes);
    EXPECT_EQ(nand_is_bad_block(top() - 3), BLOCK_GOOD);
    EXPECT_EQ(flash_reads(), reads);

    board.uart.tx.clear();
    EXPECT_EQ(nand_show_bbt(), 0);
    std::string listed;
    for (auto [b, code] : c.codes) listed += "Bad block found at " + std::to_string(b) + "\r\n";
    EXPECT_EQ(board.uart.tx, listed);
}

INSTANTIATE_TEST_SUITE_P(Cases, BbtScan, ::testing::ValuesIn(SCAN_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BbtTest, ScanWithNoUsableTopBlockWritesNothingButStaysInForce) {
    attach(LARGE);
    for (uint32_t i = 0; i < 128; ++i) chip->set_factory_bad(top() - i);
    EXPECT_EQ(nand_scan_bbt(), -1);
    const std::string tail =
        "Initial bad block found at 1023\r\nNo space left to write bad block table\n";
    ASSERT_GE(board.uart.tx.size(), tail.size());
    EXPECT_EQ(board.uart.tx.substr(board.uart.tx.size() - tail.size()), tail);
    EXPECT_EQ(chip->main_programs, 0u);
    EXPECT_EQ(chip->erases, 0u);
    EXPECT_EQ(nand_has_bbt(), 1);
    EXPECT_EQ(nand_is_bad_block(900), BLOCK_FACTORY_BAD);
}

TEST_F(BbtTest, EraseBbtErasesBothCopies) {
    attach(LARGE);
    ASSERT_EQ(nand_scan_bbt(), 0);
    board.uart.tx.clear();
    EXPECT_EQ(nand_erase_bbt(), 0);
    EXPECT_EQ(board.uart.tx, "Erase BBT done!\n\r");
    EXPECT_TRUE(chip->block_erased(top()));
    EXPECT_TRUE(chip->block_erased(top() - 1));
}

// ---- stored copies found at start ----------------------------------------------

// A table on the flash at version 2 whose RAM content the markers do not
// show (block 77 recorded factory bad, its markers clear), then a fresh start.
class BbtRecovery : public BbtTest {
protected:
    void SetUp() override {
        attach(LARGE);
        chip->set_factory_bad(5);
        ASSERT_EQ(nand_scan_bbt(), 0);
        nand_update_bbt(77, 0, 0);
        expect_copy(top(), "Bbt0", 2, stored);
        expect_copy(top() - 1, "1tbB", 2, stored);
        nand_bbt_init();
        board.uart.tx.clear();
        main_erases = chip->erase_count(top());
        mirror_erases = chip->erase_count(top() - 1);
    }

    void lose_pattern(uint32_t block) { chip->poke_spare(block, 0, 1, {0xff, 0xff, 0xff, 0xff}); }
    void set_version(uint32_t block, uint8_t v) { chip->poke_spare(block, 0, 13, {v}); }

    const Codes stored = {{5, FACTORY}, {77, FACTORY}};
    unsigned main_erases = 0, mirror_erases = 0;
};

TEST_F(BbtRecovery, LostMirrorIsRewrittenFromTheMain) {
    lose_pattern(top() - 1);
    EXPECT_EQ(nand_has_bbt(), 1);
    EXPECT_EQ(board.uart.tx, "");
    expect_classes(stored);
    expect_copy(top() - 1, "1tbB", 2, stored);
    EXPECT_EQ(chip->erase_count(top()), main_erases);
}

TEST_F(BbtRecovery, LostMainIsRewrittenFromTheMirror) {
    lose_pattern(top());
    EXPECT_EQ(nand_has_bbt(), 1);
    EXPECT_EQ(board.uart.tx, "");
    expect_classes(stored);
    expect_copy(top(), "Bbt0", 2, stored);
    EXPECT_EQ(chip->erase_count(top() - 1), mirror_erases);
}

TEST_F(BbtRecovery, DifferentVersionsRewriteTheMirrorWithTheMainsVersion) {
    set_version(top(), 5);
    set_version(top() - 1, 9);
    EXPECT_EQ(nand_has_bbt(), 1);
    expect_copy(top(), "Bbt0", 5, stored);
    expect_copy(top() - 1, "1tbB", 5, stored);
    EXPECT_EQ(chip->erase_count(top()), main_erases);
    EXPECT_EQ(chip->erase_count(top() - 1), mirror_erases + 1);
}

TEST_F(BbtRecovery, EqualCopiesAreLoadedWithoutWriting) {
    EXPECT_EQ(nand_has_bbt(), 1);
    expect_classes(stored);
    EXPECT_EQ(chip->erase_count(top()), main_erases);
    EXPECT_EQ(chip->erase_count(top() - 1), mirror_erases);
    // A later update goes on from the stored version.
    nand_update_bbt(78, 0, BBT_OPT_WORN);
    Codes now = stored;
    now[78] = WORN;
    expect_copy(top(), "Bbt0", 3, now);
    expect_copy(top() - 1, "1tbB", 3, now);
}

// A block delivered bad that shows a copy's pattern (left-over data: no
// copy is placed on such a block) is passed over by the search, so that no
// later write erases it and its factory marker. The mirror is placed anew
// on the next usable block; the fixture's TearDown fails on the erase.
TEST_F(BbtRecovery, PatternOnABlockDeliveredBadIsNotTakenForACopy) {
    chip->set_factory_bad(top() - 1);  // its spare keeps the mirror's pattern
    EXPECT_EQ(nand_has_bbt(), 1);
    expect_classes(stored);
    expect_copy(top() - 2, "1tbB", 2, stored);
    nand_update_bbt(78, 0, BBT_OPT_WORN);
    Codes now = stored;
    now[78] = WORN;
    expect_copy(top(), "Bbt0", 3, now);
    expect_copy(top() - 2, "1tbB", 3, now);
    EXPECT_EQ(chip->erase_count(top() - 1), mirror_erases);
    EXPECT_EQ(chip->spare(top() - 1, 0)[0], 0x00) << "the factory marker stays";
}

TEST_F(BbtRecovery, NoCopyMeansNoTableAndMarkersDecide) {
    lose_pattern(top());
    lose_pattern(top() - 1);
    const uint64_t programs = chip->main_programs;
    EXPECT_EQ(nand_has_bbt(), 0);
    EXPECT_EQ(chip->main_programs, programs);
    EXPECT_EQ(nand_is_bad_block(77), BLOCK_GOOD);
    EXPECT_EQ(nand_is_bad_block(5), BLOCK_FACTORY_BAD);
}

// ---- updates -----------------------------------------------------------------

TEST_F(BbtTest, MarkingWornRaisesVersionsAndRewritesBothCopiesInPlace) {
    attach(LARGE);
    ASSERT_EQ(nand_scan_bbt(), 0);
    ASSERT_EQ(nand_mark_bad_block(57), 0);
    expect_copy(top(), "Bbt0", 2, {{57, WORN}});
    expect_copy(top() - 1, "1tbB", 2, {{57, WORN}});
    EXPECT_EQ(nand_isbad_bbt(57), BLOCK_WORN);

    ASSERT_EQ(nand_mark_bad_block(58), 0);
    expect_copy(top(), "Bbt0", 3, {{57, WORN}, {58, WORN}});
    expect_copy(top() - 1, "1tbB", 3, {{57, WORN}, {58, WORN}});

    // Bad block 0 means "none": it clears the good block's entry instead.
    nand_update_bbt(0, 57, 0);
    expect_copy(top(), "Bbt0", 4, {{58, WORN}});
    EXPECT_EQ(nand_isbad_bbt(57), BLOCK_GOOD);
}

TEST_F(BbtTest, WornBlockErasedForReuseLosesItsEntry) {
    attach(LARGE);
    chip->set_worn(300, 3);
    ASSERT_EQ(nand_scan_bbt(), 0);
    ASSERT_EQ(nand_is_bad_block(300), BLOCK_WORN);

    EXPECT_EQ(nand_erase_block(300), 0);
    EXPECT_EQ(nand_is_bad_block(300), BLOCK_GOOD);
    expect_copy(top(), "Bbt0", 2, {});
    expect_copy(top() - 1, "1tbB", 2, {});
    EXPECT_EQ(chip->spare(300, 3), Bytes(64, 0xff)) << "the erase wiped the worn mark";
}

// A worn block holds the main copy; rewriting it in place erases it, and
// that erase clears the block's entry. The write must program its page once,
// with the cleared entry in it.
TEST_F(BbtTest, RewritingACopyOnAWornBlockProgramsItsPageOnce) {
    attach(LARGE);
    chip->set_worn(top(), 2);
    ASSERT_EQ(nand_scan_bbt(), 0);
    expect_copy(top(), "Bbt0", 1, {{top(), WORN}});

    ASSERT_EQ(nand_mark_bad_block(57), 0);
    EXPECT_TRUE(board.violations.empty());
    EXPECT_EQ(chip->erase_count(top()), 2u);
    EXPECT_EQ(chip->erase_count(top() - 1), 2u);
    expect_copy(top(), "Bbt0", 2, {{57, WORN}});
    expect_copy(top() - 1, "1tbB", 2, {{57, WORN}});
    EXPECT_EQ(nand_isbad_bbt(top()), BLOCK_GOOD);
}

// Code 2 is in no scan's output; only a stored copy can carry it. Loaded,
// it counts as worn, and a worn mark ORed onto it leaves factory bad (3).
// A part without controller ECC, so that the poked table bytes read back as
// they stand.
TEST_F(BbtTest, LoadedCode2CountsWornAndAWornMarkMakesItFactoryBad) {
    attach(LARGE);
    nand_db_id = 42;  // mt29f1g08abada: main areas without controller ECC
    ASSERT_EQ(nand_scan_bbt(), 0);
    // Block 90: byte 22, bits 4-5; on the flash code 2 reads 01.
    for (uint32_t b : {top(), top() - 1}) chip->poke_main(b, 0, 22, {0xdf});
    nand_bbt_init();
    ASSERT_EQ(nand_has_bbt(), 1);
    EXPECT_EQ(nand_isbad_bbt(90), BLOCK_WORN);
    EXPECT_EQ(nand_isbad_bbt(91), BLOCK_GOOD);

    nand_update_bbt(90, 0, BBT_OPT_WORN);
    EXPECT_EQ(nand_isbad_bbt(90), BLOCK_FACTORY_BAD);
    expect_copy(top(), "Bbt0", 2, {{90, FACTORY}});
    expect_copy(top() - 1, "1tbB", 2, {{90, FACTORY}});
}

struct WriteFault {
    const char* step;
    void (*inject)(sim::NandChip& chip, uint32_t block);
};

const WriteFault WRITE_FAULTS[] = {
    {"program failed. <block ", [](sim::NandChip& c, uint32_t b) { c.fail_program(b, 0, 1); }},
    {"read failed. <block ",
     [](sim::NandChip& c, uint32_t b) { c.fail_transfer(b, 0, sim::NandChip::MAIN_READ); }},
    {"check failed. <block ", [](sim::NandChip& c, uint32_t b) { c.stick_bit(b, 0, 0, 0, false); }},
    {"program spare failed. <block ",
     [](sim::NandChip& c, uint32_t b) { c.fail_transfer(b, 0, sim::NandChip::SPARE_PROGRAM); }},
    {"read spare failed. <block ",
     [](sim::NandChip& c, uint32_t b) { c.fail_spare_read(b, 0); }},
    {"oob check failed. <block ",
     [](sim::NandChip& c, uint32_t b) { c.flip_spare_bit(b, 0, 2, 0); }},
};

TEST_F(BbtTest, FailedMainWriteNamesItsStepAndLeavesTheMirror) {
    attach(LARGE);
    for (const auto& f : WRITE_FAULTS) {
        SCOPED_TRACE(f.step);
        chip->clear_faults();
        ASSERT_EQ(nand_scan_bbt(), 0);
        const unsigned mirror_erases = chip->erase_count(top() - 1);
        f.inject(*chip, top());
        board.uart.tx.clear();
        nand_update_bbt(57, 0, BBT_OPT_WORN);
        EXPECT_EQ(board.uart.tx, std::string(f.step) + "1023, page 0 >\r\n"
                                 "nand_bbt: Error while writing bad block table.\n");
        EXPECT_EQ(chip->erase_count(top() - 1), mirror_erases);
        EXPECT_EQ(chip->spare(top() - 1, 0)[13], 1) << "the mirror keeps its version";
        EXPECT_EQ(nand_isbad_bbt(57), BLOCK_WORN) << "the RAM table stays in force";
    }
}

TEST_F(BbtTest, FailedEraseOfTheTableBlockMarksItWornAndIsRetriedThere) {
    attach(LARGE);
    ASSERT_EQ(nand_scan_bbt(), 0);
    chip->fail_erase(top(), 1);
    board.uart.tx.clear();
    nand_update_bbt(57, 0, BBT_OPT_WORN);
    EXPECT_EQ(board.uart.tx,
              "erase failed. <block 1023>\r\nnand_bbt: Error while writing bad block table.\n");
    EXPECT_EQ(nand_isbad_bbt(top()), BLOCK_WORN);
    expect_copy(top() - 1, "1tbB", 1, {});

    // The next update writes the same block again; its erase now succeeds
    // and clears the block's entry on the way.
    nand_update_bbt(58, 0, BBT_OPT_WORN);
    expect_copy(top(), "Bbt0", 3, {{57, WORN}, {58, WORN}});
    expect_copy(top() - 1, "1tbB", 3, {{57, WORN}, {58, WORN}});
}

// ---- parts with more blocks than the table covers -------------------------------

// Four dies of 8192 blocks (the largest part, 4 GiB): the table covers the
// first die; every other block is judged from its markers, and an update
// for one of them leaves the table and its copies alone.
TEST_F(BbtTest, FourDiePartJudgesLaterDiesByTheirMarkers) {
    attach({2048, 64, 64, 8192, 4});
    const uint32_t die = 8192;
    chip->set_factory_bad(die + 10);
    chip->set_worn(3 * die + 5, 3);
    chip->set_factory_bad(4095);
    ASSERT_EQ(nand_scan_bbt(), 0);
    EXPECT_EQ(board.uart.tx,
              "Scanning device for bad blocks\r\nInitial bad block found at 4095\r\n");
    expect_copy(die - 1, "Bbt0", 1, {{4095, FACTORY}});
    expect_copy(die - 2, "1tbB", 1, {{4095, FACTORY}});

    EXPECT_EQ(nand_is_bad_block(die + 10), BLOCK_FACTORY_BAD);
    EXPECT_EQ(nand_is_bad_block(3 * die + 5), BLOCK_WORN);
    EXPECT_EQ(nand_is_bad_block(2 * die + 7), BLOCK_GOOD);
    EXPECT_EQ(nand_is_bad_block(4095), BLOCK_FACTORY_BAD);

    const unsigned main_erases = chip->erase_count(die - 1);
    ASSERT_EQ(nand_mark_bad_block(2 * die + 7), 0);
    EXPECT_EQ(nand_is_bad_block(2 * die + 7), BLOCK_WORN);
    EXPECT_EQ(nand_erase_block(3 * die + 5), 0);
    EXPECT_EQ(nand_is_bad_block(3 * die + 5), BLOCK_GOOD);
    nand_update_bbt(0, 4 * die - 1, 0);
    nand_update_bbt(4 * die - 1, 0, 0);
    EXPECT_EQ(chip->erase_count(die - 1), main_erases) << "no table copy was rewritten";
    expect_copy(die - 1, "Bbt0", 1, {{4095, FACTORY}});

    board.uart.tx.clear();
    nand_show_bbt();
    EXPECT_EQ(board.uart.tx, "Bad block found at 4095\r\n");
}

// 512-byte pages and 4096 blocks: a copy stores the first 2048 blocks only.
// Loaded from the flash, the table covers those; the others are judged from
// their markers rather than from bytes the copy does not hold.
TEST_F(BbtTest, LoadedSmallPageCopyCoversOnlyWhatItStores) {
    attach({512, 16, 32, 4096, 1});
    chip->set_factory_bad(10);
    chip->set_factory_bad(3000);
    ASSERT_EQ(nand_scan_bbt(), 0);
    expect_copy(4095, "Bbt0", 1, {{10, FACTORY}});  // 512 bytes: blocks 0 to 2047

    nand_bbt_init();
    ASSERT_EQ(nand_has_bbt(), 1);
    const uint64_t reads = flash_reads();
    EXPECT_EQ(nand_is_bad_block(10), BLOCK_FACTORY_BAD);
    EXPECT_EQ(flash_reads(), reads) << "a stored block is answered from RAM";
    EXPECT_EQ(nand_is_bad_block(3000), BLOCK_FACTORY_BAD);
    EXPECT_EQ(nand_is_bad_block(3001), BLOCK_GOOD);
    EXPECT_GT(flash_reads(), reads);
}

}  // namespace
