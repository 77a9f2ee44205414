// Partition erase on the simulated NAND board and a small card: blocks
// passed over and marked, the emptied table entry, the unreadable and the
// unsound stored meta, the sector runs with their progress lines.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "sm_double.h"

namespace {

class Erase : public EngineTest {
protected:
    // A table and meta block on the flash, with an image in "hal".
    void store_table() {
        Bytes hal = make_image(5000);
        ASSERT_EQ(flprog_prog(PART_HAL, hal.data(), static_cast<int>(hal.size())), 0);
        ASSERT_EQ(entry_bytes(stored_ptb(), PART_HAL), want_entry(&hal));
        board.uart.tx.clear();
    }
};

TEST_F(Erase, NandPartitionPassesOverFactoryBadAndMarksAFailedErase) {
    chip->set_factory_bad(20);  // the last block of "hal" (grown by one)
    start();
    ASSERT_EQ(flnand.sblk[PART_HAL], 19u);
    ASSERT_EQ(flnand.nblk[PART_HAL], 3u);
    store_table();
    chip->fail_erase(19);
    EXPECT_EQ(flprog_erase_partition(PART_HAL), 0);
    EXPECT_EQ(board.uart.tx,
              "erase hal ... \r\n"
              " failed! <block 19>\r\n"
              "initial bad block. <block 20>\r\nTry next block...\r\n"
              "done\r\n");
    EXPECT_EQ(nand_isbad_bbt(19), BLOCK_WORN);
    EXPECT_EQ(chip->erase_count(20), 0u);
    EXPECT_TRUE(chip->block_erased(21));
    EXPECT_EQ(entry_bytes(stored_ptb(), PART_HAL), want_entry(nullptr));
}

TEST_F(Erase, PtbRangeIsErasedWithoutATableWrite) {
    start();
    store_table();
    EXPECT_EQ(flprog_erase_partition(PART_PTB), 0);
    EXPECT_EQ(board.uart.tx, "erase ptb ... \r\ndone\r\n");
    EXPECT_TRUE(chip->block_erased(flnand.sblk[PART_PTB]));
}

TEST_F(Erase, UnreadableMetaErasesNothing) {
    start();
    store_table();
    chip->fail_transfer(flnand.sblk[PART_PTB], 2, sim::NandChip::MAIN_READ);  // the meta page
    chip->fail_transfer(flnand.sblk[PART_PTB] + 1, 2, sim::NandChip::MAIN_READ);
    const uint64_t erases = chip->erases;
    EXPECT_EQ(flprog_erase_partition(PART_BLD), FLPROG_ERR_GET_META);
    EXPECT_EQ(board.uart.tx, "erase bld ... \r\nGet meta failed\r\n");
    EXPECT_EQ(chip->erases, erases);
}

// The media partitions' ranges come from the stored map only when it is
// sound; a damaged one is named and the current ranges used.
TEST_F(Erase, MediaPartitionTakesItsRangeFromASoundStoredMapOnly) {
    start();
    store_table();
    const uint32_t raw_first = flnand.sblk[PART_RAW], raw_count = flnand.nblk[PART_RAW];
    ASSERT_GT(raw_count, 0u);
    // The stored map says "raw" is blocks 1500-1501; with its CRC the
    // erase takes that range, without it the current one.
    const uint32_t meta_block = flnand.sblk[PART_PTB];
    Bytes page = chip->main(meta_block, 2);
    le32_put(page.data() + 16 * PART_RAW, 1500);
    le32_put(page.data() + 16 * PART_RAW + 4, 2);
    struct Case {
        bool crc;
        const char* line;
    };
    for (const Case c : {Case{true, ""}, Case{false, "stored block map not used (bad CRC), current ranges kept\r\n"}}) {
        SCOPED_TRACE(c.crc ? "sound map" : "bad CRC");
        Bytes p = page;
        if (c.crc) le32_put(p.data() + offsetof(part_meta, crc32), crc32(p.data(), 548));
        chip->poke_main(meta_block, 2, 0, p);
        for (uint32_t k = 0; k < 4; ++k) {  // the controller's code for the new bytes
            uint8_t code[3];
            sim::ecc_sector(p.data() + 512 * k, code);
            chip->poke_spare(meta_block, 2, 16 * k + 8, Bytes(code, code + 3));
        }
        for (uint32_t b : {1500u, 1501u, raw_first, raw_first + raw_count - 1})
            chip->poke_main(b, 9, 0, Bytes(4, 0));
        board.uart.tx.clear();
        EXPECT_EQ(flprog_erase_partition(PART_RAW), 0);
        EXPECT_EQ(board.uart.tx.find(std::string("erase raw ... \r\n") + c.line), 0u) << board.uart.tx;
        EXPECT_EQ(board.uart.tx.find("stored block map") == std::string::npos, c.crc);
        EXPECT_EQ(chip->block_erased(1500), c.crc);
        EXPECT_EQ(chip->block_erased(1501), c.crc);
        EXPECT_EQ(chip->block_erased(raw_first), !c.crc);
        EXPECT_EQ(chip->block_erased(raw_first + raw_count - 1), !c.crc);
    }
}

TEST_F(Erase, NoStoragePathForThePartition) {
    start();
    g_part_dev[PART_SWP] = MEDIA_NONE;
    EXPECT_EQ(flprog_erase_partition(PART_SWP), -1);
    EXPECT_EQ(board.uart.tx, "erase swp ... \r\n");
}

// ---- sector media ----------------------------------------------------------------

class EraseSectors : public EngineTest {
protected:
    EraseSectors() : card(sm_double::install()) {}
    ~EraseSectors() override { sm_double::uninstall(); }
    sm_double::Card& card;
};

TEST_F(EraseSectors, FailedRunIsReportedAndKeepsTheEntry) {
    card.dev.part[PART_SEC] = {5000, 600};
    start(SDMMC_BOOT);
    card.failing_erases = {0};
    EXPECT_EQ(flprog_erase_partition(PART_SEC), -1);
    EXPECT_EQ(board.uart.tx,
              "erase sec ... \r\nsector-media...\r\n"
              "failed!\r\nprogress: 42%\rprogress: 85%\rprogress: 100%\r\r\n");
    EXPECT_EQ(card.writes, 0u) << "no table write";
}

// Sector numbers are 32 bits: a partition whose range passes 2^32 would be
// zeroed on from sector 0, so it is refused before any erase and keeps its
// entry; one that ends exactly at 2^32 is erased like any other.
TEST_F(EraseSectors, RangePastTheLastSectorNumberIsRefusedBeforeAnyErase) {
    struct Case {
        sm_partition range;
        int result;
        const char* erases;  // "start count" of each run
        const char* tail;    // the console after the head lines
    };
    const Case cases[] = {
        {{0xffffff00u, 512}, -1, "", "sector range runs past the last sector number\r\n"},
        {{0xfffffe00u, 512}, 0, "4294966784 256 4294967040 256 ", "progress: 50%\rprogress: 100%\r\r\n"},
    };
    start(SDMMC_BOOT);
    card.dev.part[PART_PTB] = {10, 8};  // so that an emptied entry is written
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.range.start_sector) + " + " + std::to_string(c.range.sector_count));
        card.dev.part[PART_SEC] = c.range;
        card.calls.clear();
        board.uart.tx.clear();
        EXPECT_EQ(flprog_erase_partition(PART_SEC), c.result);
        std::string erases;
        for (const auto& call : card.calls) {
            if (call.op == "erase") erases += std::to_string(call.sector) + " " + std::to_string(call.count) + " ";
        }
        EXPECT_EQ(erases, c.erases);
        EXPECT_EQ(board.uart.tx.find(std::string("erase sec ... \r\nsector-media...\r\n") + c.tail), 0u)
            << board.uart.tx;
        EXPECT_EQ(card.writes != 0, c.result == 0) << "the table is written only after an erase";
        card.writes = 0;
    }
}

// The whole-card erase zeroes everything up to the sum of the counts of the
// ids before "stg", then "prf" and "cal": the ranges are summed in more than
// 32 bits, a run stops at the card's last sector (one that would start at or
// past it is left out), and the sectors of "stg" are kept out of both runs
// wherever a stored layout placed it. The percentages count the sectors
// zeroed.
TEST_F(EraseSectors, WholeCardRunsLeaveStgAndStopAtTheCardsEnd) {
    struct Case {
        const char* name;
        uint32_t bld_count;
        sm_partition raw, stg, prf, cal;
        const char* erases;  // "start count" of each run
        const char* progress;
    };
    const Case cases[] = {
        {"low run past the card", 1000, {0, 0}, {0, 0}, {0, 0}, {0, 0}, "0 256 256 256 512 88 ",
         "progress: 42%\rprogress: 85%\rprogress: 100%\r"},
        {"low sum past 2^32", 0xffffffffu, {0, 0}, {0, 0}, {0, 0}, {0, 0}, "0 256 256 256 512 88 ",
         "progress: 42%\rprogress: 85%\rprogress: 100%\r"},
        {"high run past the card", 96, {0, 0}, {0, 0}, {500, 512}, {1012, 4096}, "0 100 500 100 ",
         "progress: 50%\rprogress: 100%\r"},
        {"high run at the card's end", 96, {0, 0}, {0, 0}, {600, 512}, {1112, 4096}, "0 100 ",
         "progress: 100%\r"},
        {"high run past 2^32", 96, {0, 0}, {0, 0}, {0xffffff00u, 512}, {0x100u, 4096}, "0 100 ",
         "progress: 100%\r"},
        {"stg between the runs, as a layout from the sizes puts it", 96, {0, 0}, {104, 396}, {500, 50},
         {550, 50}, "0 100 500 100 ", "progress: 50%\rprogress: 100%\r"},
        // "raw" stored behind "stg": the low sum (154) reaches into "stg".
        {"stg ends the low run", 100, {404, 50}, {104, 300}, {0, 0}, {0, 0}, "0 104 ", "progress: 100%\r"},
        {"stg inside the low run", 500, {0, 0}, {200, 100}, {0, 0}, {0, 0}, "0 200 300 204 ",
         "progress: 49%\rprogress: 100%\r"},
        {"stg inside the high run", 96, {0, 0}, {420, 30}, {400, 50}, {450, 50}, "0 100 400 20 450 50 ",
         "progress: 58%\rprogress: 70%\rprogress: 100%\r"},
        {"stg over the whole card", 96, {0, 0}, {0, 0xffffffffu}, {400, 50}, {450, 50}, "", ""},
    };
    start(SDMMC_BOOT);
    card.dev.total_sectors = 600;
    card.dev.part[PART_BST] = {0, 4};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        card.dev.part[PART_BLD] = {4, c.bld_count};
        card.dev.part[PART_RAW] = c.raw;
        card.dev.part[PART_STG] = c.stg;
        card.dev.part[PART_PRF] = c.prf;
        card.dev.part[PART_CAL] = c.cal;
        card.calls.clear();
        board.uart.tx.clear();
        EXPECT_EQ(flprog_erase_partition(PART_ALL), 0);
        std::string erases;
        for (const auto& call : card.calls) {
            EXPECT_EQ(call.op, "erase");
            erases += std::to_string(call.sector) + " " + std::to_string(call.count) + " ";
        }
        EXPECT_EQ(erases, c.erases);
        EXPECT_EQ(board.uart.tx, std::string("erase all ... \r\nstage 2: sector-media...\r\n"
                                             "erase all partitions in sector-media except STG partition\r\n") +
                                     c.progress + "\r\ndone\r\n");
    }
}

}  // namespace
