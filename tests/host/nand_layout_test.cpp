// The start-up block layout of the firmware partitions and its growth past
// factory-bad blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "board_fixture.h"
#include "engine/board_ops.h"
#include "engine/flprog.h"
#include "engine/partition.h"
#include "nand/bbt.h"
#include "nand/flnand.h"
#include "nand/nand.h"
#include "nand/nand_dev.h"
#include "sim/dram.h"
#include "sim/fio.h"

namespace {

// An empty partition is {0, 0}: its first block is cleared too, not left at the running position.
// The other ranges in CLEAN follow one another without gaps, so {21, 160} ends at block 180 and
// {181, 64} starts at 181.
struct Range {
    u32 sblk, nblk;
};
using Layout = std::vector<Range>;  // part_id 0 to 14

// 2048-byte pages, 64 pages per block, 2048 blocks, no bad block.
const Layout CLEAN = {{0, 1},     {1, 2},     {3, 16},   {19, 2},   {0, 0},
                      {21, 160},  {181, 64},  {245, 160}, {0, 0},   {405, 288},
                      {693, 64},  {757, 480}, {1237, 240}, {1477, 2}, {1479, 64}};

// Every partition on NAND, the device state as at start-up, the bad-block
// table unit in its start state.
class NandLayoutBase : public BoardTest {
protected:
    // The media table, the device record and the bad-block table are globals that outlive a test,
    // so they are set to a known start here. The old media codes have to be copied before the loop
    // overwrites them.
    NandLayoutBase() {
        std::memcpy(saved_part_dev_, g_part_dev, sizeof saved_part_dev_);
        for (u32& code : g_part_dev) code = MEDIA_NAND;
        flnand = nand_device{};
        nand_db_id = -1;
        nand_bbt_init();
    }
    // Puts the media codes back so that later tests in the same process find the table as it was.
    // The message calls front() on a vector that is empty when the check passes; gtest evaluates
    // the streamed operands only when the expectation fails.
    ~NandLayoutBase() override {
        std::memcpy(g_part_dev, saved_part_dev_, sizeof saved_part_dev_);
        EXPECT_TRUE(board.violations.empty()) << board.violations.front();
    }

    static Layout firmware_layout() {
        Layout l;
        for (u32 id = 0; id < FIRMWARE_PARTS; ++id) l.push_back({flnand.sblk[id], flnand.nblk[id]});
        return l;
    }

    // want is indexed without a bounds check and needs FIRMWARE_PARTS entries. The checks are
    // non-fatal, so one run lists every partition that differs and shows whether a single range
    // moved or all those behind it as well.
    static void expect_layout(const Layout& want) {
        Layout got = firmware_layout();
        for (u32 id = 0; id < FIRMWARE_PARTS; ++id) {
            EXPECT_EQ(got[id].sblk, want[id].sblk) << g_part_str[id] << " first block";
            EXPECT_EQ(got[id].nblk, want[id].nblk) << g_part_str[id] << " block count";
        }
    }

private:
    // The size of this copy drives both memcpy calls, so RECORDED_PARTS must not exceed the length
    // of g_part_dev.
    u32 saved_part_dev_[RECORDED_PARTS];
};

// ---- layout from the geometry ------------------------------------------------------

class NandLayout : public NandLayoutBase {
protected:
    // A page size of 2048 gives 64 spare bytes, 64 pages and blocks of 128 KiB; 512 gives 16 spare
    // bytes, 32 pages and blocks of 16 KiB. Fields not named here keep their values.
    static void geometry(u32 banks, u32 blocks, u32 main_size) {
        flnand.banks = banks;
        flnand.blocks_per_bank = blocks;
        flnand.main_size = main_size;
        flnand.spare_size = main_size / 32;
        flnand.pages_per_block = main_size == 512 ? 32 : 64;
        flnand.block_size = flnand.main_size * flnand.pages_per_block;
    }
};

// Block counts follow from byte sizes: 20 MiB takes 160 blocks of 128 KiB but 1280 of 16 KiB. A
// partition that reaches past the device end keeps the blocks before it: with 1024 blocks, lnx
// starts at 757 and gets 1024 - 757 = 267.
TEST_F(NandLayout, LaysTheNandPartitionsBackToBackAndCutsThemAtTheDeviceEnd) {
    struct Case {
        const char* what;
        u32 banks, blocks, main_size;
        Layout want;
    };
    const Case cases[] = {
        {"2048 blocks of 128 KiB", 1, 2048, 2048, CLEAN},
        {"two dies of 1024 blocks: the device end counts both", 2, 1024, 2048, CLEAN},
        {"1024 blocks: lnx is cut, the partitions after it are empty", 1, 1024, 2048,
         {{0, 1}, {1, 2}, {3, 16}, {19, 2}, {0, 0}, {21, 160}, {181, 64}, {245, 160}, {0, 0},
          {405, 288}, {693, 64}, {757, 267}, {0, 0}, {0, 0}, {0, 0}}},
        {"512-byte pages, 4096 blocks of 16 KiB: rom is cut", 1, 4096, 512,
         {{0, 1}, {1, 16}, {17, 128}, {145, 16}, {0, 0}, {161, 1280}, {1441, 512}, {1953, 1280},
          {0, 0}, {3233, 863}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
        {"no die answered: no partition has blocks", 0, 2048, 2048, Layout(15, Range{0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the ranges left by the previous case. It has to run before geometry(), whose
        // values it would wipe.
        flnand = nand_device{};
        geometry(c.banks, c.blocks, c.main_size);
        nand_layout_firmware_parts();
        expect_layout(c.want);
    }
}

// A partition off NAND does not advance the running position. The range after PART_SEC starts at
// 181, where PART_SEC itself would have started, and the one after PART_ROM starts at 341 = 181 +
// 160.
TEST_F(NandLayout, PartitionsOffNandKeepTheirRangesAndTakeNoRoom) {
    geometry(1, 2048, 2048);
    g_part_dev[PART_SEC] = MEDIA_SECTOR;
    g_part_dev[PART_ROM] = MEDIA_NAND_NO_BLOCKS;
    flnand.sblk[PART_SEC] = 7;
    flnand.nblk[PART_SEC] = 9;
    // Ids from FIRMWARE_PARTS on lie outside the start-up layout. A different value per id reveals
    // a mix-up of entries as well as an overwrite.
    for (u32 id = FIRMWARE_PARTS; id < NAND_PARTS; ++id) {
        flnand.sblk[id] = 100 + id;
        flnand.nblk[id] = 200 + id;
    }
    nand_layout_firmware_parts();
    expect_layout({{0, 1}, {1, 2}, {3, 16}, {19, 2}, {0, 0}, {21, 160}, {7, 9}, {181, 160},
                   {0, 0}, {0, 0}, {341, 64}, {405, 480}, {885, 240}, {1125, 2}, {1127, 64}});
    for (u32 id = FIRMWARE_PARTS; id < NAND_PARTS; ++id) {
        EXPECT_EQ(flnand.sblk[id], 100 + id);
        EXPECT_EQ(flnand.nblk[id], 200 + id);
    }
}

// ---- start-up on the NAND model ------------------------------------------------------

class NandStartUp : public NandLayoutBase {
protected:
    NandStartUp() { board.dram = sim::map_dram_in_place(); }

    // A part of one die with 2048-byte pages.
    sim::NandChip& attach(u32 id, u32 blocks) {
        return board.fio.attach(sim::NandChipConfig::make(id, 1, blocks, 64, 2048, 64));
    }
};

struct GrowthCase {
    const char* what;
    std::vector<u32> factory_bad;
    // These blocks do not make a partition grow, as the case with block 100 inside pri shows.
    std::vector<u32> worn;
    Layout want;
};

// A factory-bad block inside a range adds one block to it and moves the ranges behind it. With 180
// and 181 bad, pri first covers 21 to 180, grows over 181, meets a bad block again and ends with
// 162 blocks, so the next range starts at 183.
TEST_F(NandStartUp, GrowsAndShiftsHalToAdcPastFactoryBadBlocks) {
    const GrowthCase cases[] = {
        {"clean part", {}, {}, CLEAN},
        {"factory bad inside pri and inside bak", {30, 200}, {},
         {{0, 1}, {1, 2}, {3, 16}, {19, 2}, {0, 0}, {21, 161}, {182, 65}, {247, 160}, {0, 0},
          {407, 288}, {695, 64}, {759, 480}, {1239, 240}, {1479, 2}, {1481, 64}}},
        {"factory bad at the first block of hal", {19}, {},
         {{0, 1}, {1, 2}, {3, 16}, {19, 3}, {0, 0}, {22, 160}, {182, 64}, {246, 160}, {0, 0},
          {406, 288}, {694, 64}, {758, 480}, {1238, 240}, {1478, 2}, {1480, 64}}},
        {"factory bad in the last block of pri and in its grown tail", {180, 181}, {},
         {{0, 1}, {1, 2}, {3, 16}, {19, 2}, {0, 0}, {21, 162}, {183, 64}, {247, 160}, {0, 0},
          {407, 288}, {695, 64}, {759, 480}, {1239, 240}, {1479, 2}, {1481, 64}}},
        {"factory bad inside bst and bld, worn inside pri, bad behind adc", {0, 10, 1600}, {100},
         CLEAN},
    };
    for (const GrowthCase& c : cases) {
        SCOPED_TRACE(c.what);
        sim::NandChip& chip = attach(0xECDA1015, 2048);
        for (u32 b : c.factory_bad) chip.set_factory_bad(b);
        for (u32 b : c.worn) chip.set_worn(b);
        // Puts the table unit back in its start state, so that no table from the previous case's
        // chip is in force. The markers must be on the chip before nand_dev_init looks for them.
        nand_bbt_init();
        flnand = nand_device{};
        EXPECT_EQ(nand_dev_init(), 0);
        EXPECT_EQ(flnand.banks, 1u);
        expect_layout(c.want);
        EXPECT_EQ(nand_has_bbt(), 1);
    }
}

TEST_F(NandStartUp, GrowthStopsAtTheDeviceEnd) {
    // 1024 blocks: lnx is cut at block 1024 by the layout. A factory-bad
    // block inside it cannot grow it past the end; one before it shifts it
    // and shortens it.
    const GrowthCase cases[] = {
        {"bad block inside the cut lnx", {1000}, {},
         {{0, 1}, {1, 2}, {3, 16}, {19, 2}, {0, 0}, {21, 160}, {181, 64}, {245, 160}, {0, 0},
          {405, 288}, {693, 64}, {757, 267}, {0, 0}, {0, 0}, {0, 0}}},
        {"bad block inside pri", {30}, {},
         {{0, 1}, {1, 2}, {3, 16}, {19, 2}, {0, 0}, {21, 161}, {182, 64}, {246, 160}, {0, 0},
          {406, 288}, {694, 64}, {758, 266}, {0, 0}, {0, 0}, {0, 0}}},
    };
    for (const GrowthCase& c : cases) {
        SCOPED_TRACE(c.what);
        sim::NandChip& chip = attach(0xADF1801D, 1024);
        for (u32 b : c.factory_bad) chip.set_factory_bad(b);
        nand_bbt_init();
        flnand = nand_device{};
        EXPECT_EQ(nand_dev_init(), 0);
        expect_layout(c.want);
    }

}

TEST_F(NandStartUp, ChipWithoutAnsweringDieIsReportedAndNotWritten) {
    // The identification read answers, the bank probe does not.
    sim::NandChip& chip = attach(0xECDA1015, 2048);
    // A bad block inside pri would give a growth walk something to change, so the empty layout
    // below also shows that no walk took place.
    chip.set_factory_bad(30);
    chip.zero_id_reads(100, 1);
    EXPECT_EQ(nand_dev_init(), -1);
    EXPECT_EQ(board.uart.tx, "nand init failed >> no die answered the ID read, NAND not used.\r\n");
    EXPECT_EQ(flnand.banks, 0u);
    expect_layout(Layout(15, Range{0, 0}));
    EXPECT_EQ(chip.erases + chip.main_programs + chip.spare_programs, 0u);
    EXPECT_EQ(chip.spare_reads, 0u);  // no table scan, no growth walk
    EXPECT_EQ(nand_is_init(), 0);
}

TEST_F(NandStartUp, GrowthWithoutATableClassesFromTheMarkers) {
    // The layout alone, then the growth: no table is in force, so each
    // block of the walk is judged by its spare markers.
    attach(0xECDA1015, 2048).set_factory_bad(30);
    // nand_dev_init is not called here, so the geometry has to be entered by hand before the
    // layout divides the device into blocks.
    flnand.banks = 1;
    flnand.blocks_per_bank = 2048;
    flnand.main_size = 2048;
    flnand.spare_size = 64;
    flnand.pages_per_block = 64;
    flnand.block_size = 2048 * 64;
    nand_reset();
    // The layout comes first because growth extends the ranges it wrote: pri goes from 160 to 161
    // blocks, and adc moves from block 1479 to 1480.
    nand_layout_firmware_parts();
    EXPECT_EQ(nand_update_bb_info(), 0);
    EXPECT_EQ(flnand.sblk[PART_PRI], 21u);
    EXPECT_EQ(flnand.nblk[PART_PRI], 161u);
    EXPECT_EQ(flnand.sblk[PART_ADC], 1480u);
}

}  // namespace
