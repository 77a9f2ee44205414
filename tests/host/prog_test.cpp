// One-partition programming on the simulated NAND board (the sector-media
// road is in engine_card_test.cpp): target choice, refusals that write nothing,
// the partition-table entry and log after success and after a failed
// programming, spare-data images, and the erase of "add" and "adc".
#include <gtest/gtest.h>

#include "engine/prog_loops.h"
#include "engine_fixture.h"

namespace {

constexpr uint32_t BLOCK = 64 * 2048;

class Prog : public EngineTest {};

// On a blank flash: the table reads as all 0xff, is rebuilt from zero,
// gets the entry and the command line, and is stored with the meta block
// behind it.
TEST_F(Prog, FirstImageOnABlankFlashIsProgrammedAndEntered) {
    start();
    Bytes img = make_image(3 * BLOCK + 5000);
    std::strcpy(cmdline_buffer, "console=ttyS0 fwupdate_done=0");
    EXPECT_EQ(prog(PART_BLD, img), 0);
    EXPECT_EQ(board.uart.tx,
              "program bld to NAND flash ...\r\n"
              "verifying image crc ... done\r\n"
              "progress: 32%\rprogress: 65%\rprogress: 98%\rprogress: 100%\r"
              "PTB on flash is outdated, sanitizing ...\r\n");
    EXPECT_EQ(stored(flnand.sblk[PART_BLD], 3 * BLOCK + 5000), body(img));
    EXPECT_TRUE(chip->block_erased(flnand.sblk[PART_BLD] + 4)) << "the rest of the partition";

    const part_table t = stored_ptb();
    EXPECT_EQ(entry_bytes(t, PART_BLD), want_entry(&img));
    EXPECT_EQ(entry_bytes(t, PART_HAL), want_entry(nullptr));
    EXPECT_EQ(t.dev.cmdline_flag, 1);
    EXPECT_STREQ(t.dev.cmdline, "console=ttyS0 fwupdate_done=0");
    EXPECT_EQ(le32_get(t.dev.magic), PTB_MAGIC);
    part_meta meta;
    EXPECT_EQ(flprog_get_meta(&meta), 0);
    EXPECT_EQ(flprog_meta_map_fault(meta), nullptr);

    EXPECT_EQ(log_word(PART_BLD, 0), 1u);  // last_prog
    EXPECT_EQ(log_word(PART_BLD, 4), 0u);
    EXPECT_EQ(log_word(PART_BLD, 8), 0u);

    // A second image finds the table in order and keeps the first entry.
    board.uart.tx.clear();
    Bytes hal = make_image(1000, 0, 2);
    EXPECT_EQ(prog(PART_HAL, hal), 0);
    EXPECT_EQ(board.uart.tx,
              "program hal to NAND flash ...\r\nverifying image crc ... done\r\nprogress: 100%\r");
    const part_table t2 = stored_ptb();
    EXPECT_EQ(entry_bytes(t2, PART_BLD), want_entry(&img));
    EXPECT_EQ(entry_bytes(t2, PART_HAL), want_entry(&hal));
    EXPECT_EQ(log_word(PART_HAL, 4), 0u);
}

// A read-back failure in both blocks of "hal": the loop runs out of blocks,
// the entry is emptied (it no longer describes what is on the flash) and
// the failure counted in the log.
TEST_F(Prog, FailedProgrammingEmptiesTheEntryAndCountsTheFailure) {
    start();
    Bytes old = make_image(500, 0, 3);
    ASSERT_EQ(prog(PART_HAL, old), 0);
    ASSERT_EQ(entry_bytes(stored_ptb(), PART_HAL), want_entry(&old));
    chip->fail_program(19, 0);
    chip->fail_program(20, 5);
    board.uart.tx.clear();
    le32_put(fw_prog_log.entry[PART_HAL].failed_count, 2);

    Bytes img = make_image(BLOCK + 10);
    EXPECT_EQ(prog(PART_HAL, img), FLPROG_ERR_PROG);
    EXPECT_EQ(board.uart.tx,
              "program hal to NAND flash ...\r\n"
              "verifying image crc ... done\r\n"
              "program failed. <block 19, page 0>\r\n"
              "late developed bad block. <block 19>\r\nTry next block...\r\n"
              "program failed. <block 20, page 5>\r\n"
              "late developed bad block. <block 20>\r\nTry next block...\r\n"
              "Not enough space for programming this partition!\r\n");
    const part_table t = stored_ptb();
    EXPECT_EQ(entry_bytes(t, PART_HAL), want_entry(nullptr));
    EXPECT_EQ(log_word(PART_HAL, 4), static_cast<uint32_t>(FLPROG_ERR_PROG));
    EXPECT_EQ(log_word(PART_HAL, 8), 3u);
}

TEST_F(Prog, FailedProgrammingWithoutAReadableTableWritesNothing) {
    chip->fail_program(19, 0);
    chip->fail_program(20, 0);
    start();
    for (uint32_t b = 0; b < flnand.nblk[PART_PTB]; ++b)
        chip->fail_transfer(flnand.sblk[PART_PTB] + b, 0, sim::NandChip::MAIN_READ);
    Bytes img = make_image(100);
    EXPECT_EQ(prog(PART_HAL, img), FLPROG_ERR_GET_PTB);
    EXPECT_NE(board.uart.tx.find("Not enough space for programming this partition!\r\nGet ptb failed\r\n"),
              std::string::npos);
    for (uint32_t b = 0; b < flnand.nblk[PART_PTB]; ++b)
        EXPECT_TRUE(chip->block_erased(flnand.sblk[PART_PTB] + b)) << "no table written";
    EXPECT_EQ(log_word(PART_HAL, 0), 1u);
    EXPECT_EQ(log_word(PART_HAL, 8), 0u);
}

// No die answered the identification: the partition fails through the
// loop and the table read, without a walk over the device.
TEST_F(Prog, NoDieAnsweringFailsEachPartitionAtOnce) {
    chip->zero_id_reads(100, 1);  // the bank probe finds no die
    start();
    const uint64_t accesses = chip->erases + chip->main_reads + chip->spare_reads;
    Bytes img = make_image(3000);
    EXPECT_EQ(prog(PART_LNX, img), FLPROG_ERR_GET_PTB);
    EXPECT_EQ(board.uart.tx,
              "program lnx to NAND flash ...\r\n"
              "verifying image crc ... done\r\n"
              "Not enough space for programming this partition!\r\n"
              "Get ptb failed\r\n");
    EXPECT_EQ(chip->erases + chip->main_reads + chip->spare_reads, accesses);
}

TEST_F(Prog, RefusalsWriteNothingAndLeaveTheLogCounts) {
    struct Case {
        const char* name;
        uint32_t straps;
        int id;
        Bytes img;
        int result;
        const char* console;
    };
    Bytes bad_crc = make_image(100);
    bad_crc[IMAGE_HEADER_SIZE] ^= 1;
    const Case cases[] = {
        {"ptb", NAND_BOOT, PART_PTB, make_image(10), -1, ""},
        {"media partition", NAND_BOOT, PART_RAW, make_image(10), -1, ""},
        {"bad CRC", NAND_BOOT, PART_BLD, bad_crc, FLPROG_ERR_CRC, "program bld to NAND flash ...\r\n"},
        {"bootstrap of 2049 bytes", NAND_BOOT, PART_BST, make_image(2049), FLPROG_ERR_LENGTH,
         "program bst to NAND flash ...\r\nverifying image crc ... done\r\n"
         "bst length is bigger than 2048\r\n"
         "It may be caused by nand and nor drivers compiled into bst at the same time\r\n"},
        {"size-0 partition", NAND_BOOT, PART_PBA, make_image(1), FLPROG_ERR_LENGTH,
         "program pba to NAND flash ...\r\nverifying image crc ... done\r\n"
         "pba length is bigger than partition\r\n"},
        {"hal over its size", NAND_BOOT, PART_HAL, make_image(0x40001), FLPROG_ERR_LENGTH,
         "program hal to NAND flash ...\r\nverifying image crc ... done\r\n"
         "hal length is bigger than partition\r\n"},
        {"no target", PROM_BOOT, PART_BLD, make_image(10), -1, "program bld"},
        {"bootstrap to the PROM", PROM_BOOT, PART_BST, make_image(10), -1,
         "program bst to PROM ...\r\nverifying image crc ... done\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board.rct.sys_config = c.straps;
        if (c.straps == NAND_BOOT) start();
        board.uart.tx.clear();
        std::memset(&fw_prog_log, 0, sizeof fw_prog_log);
        if (c.id < RECORDED_PARTS) le32_put(fw_prog_log.entry[c.id].failed_count, 4);
        Bytes img = c.img;
        le32_put(img.data() + IH_FLAG, IMAGE_FLAG_SPARE_DATA);
        flnand.spare_data = 0;
        const uint64_t programs = chip->main_programs + chip->spare_programs + chip->erases;
        EXPECT_EQ(prog(c.id, img), c.result);
        EXPECT_NE(board.uart.tx.find(c.console), std::string::npos) << board.uart.tx;
        if (std::string(c.console).empty()) {
            EXPECT_EQ(board.uart.tx, "");
        }
        EXPECT_EQ(chip->main_programs + chip->spare_programs + chip->erases, programs);
        if (c.id == PART_PTB || c.id == PART_RAW) {
            EXPECT_EQ(log_word(c.id, 0), 0u);
            EXPECT_EQ(flnand.spare_data, 0u);
        } else {
            EXPECT_EQ(log_word(c.id, 0), 1u);
            EXPECT_EQ(flnand.spare_data, 1u) << "set from the header before validation";
        }
        EXPECT_EQ(log_word(c.id, 8), 4u);
    }
}

// The table goes through the loop: a worn first "ptb" block is erased and
// used again, one whose erase fails is marked and the table and the meta
// block behind it move to the next block.
TEST_F(Prog, TableAndMetaFollowTheLoopInThePtbRange) {
    struct Case {
        const char* name;
        bool worn;  // else: the erase fails
        uint32_t block;
    };
    for (const Case c : {Case{"worn block reused", true, 1}, Case{"erase failure", false, 2}}) {
        SCOPED_TRACE(c.name);
        board.fio.attach(sim::NandChipConfig::board_default());
        chip = board.fio.chip();
        if (c.worn) chip->set_worn(1);
        start();
        if (!c.worn) chip->fail_erase(1);
        Bytes img = make_image(700);
        EXPECT_EQ(prog(PART_HAL, img), 0);
        const Bytes table = chip->main(c.block, 0);
        EXPECT_EQ(Bytes(table.begin() + 28 * PART_HAL, table.begin() + 28 * PART_HAL + 28),
                  want_entry(&img));
        EXPECT_EQ(le32_get(chip->main(c.block, 2).data() + offsetof(part_meta, magic)), META_MAGIC);
        EXPECT_EQ(nand_isbad_bbt(1), c.worn ? BLOCK_GOOD : BLOCK_WORN);
        EXPECT_EQ(entry_bytes(stored_ptb(), PART_HAL), want_entry(&img));
    }
}

// Bit 3: every page takes 2112 source bytes; the table written behind it
// carries no spare data, and the flag stays set after the call.
TEST_F(Prog, SpareDataImageFillsTheFreeSpareBytes) {
    start();
    Bytes img = make_image(2 * 2112, IMAGE_FLAG_SPARE_DATA);
    EXPECT_EQ(prog(PART_HAL, img), 0);
    const uint32_t hal = flnand.sblk[PART_HAL];
    EXPECT_EQ(chip->main(hal, 1), Bytes(img.begin() + 256 + 2112, img.begin() + 256 + 2112 + 2048));
    const Bytes spare = chip->spare(hal, 1);
    EXPECT_EQ(Bytes(spare.begin() + 1, spare.begin() + 8),
              Bytes(img.begin() + 256 + 2112 + 2048, img.begin() + 256 + 2112 + 2055));
    EXPECT_EQ(spare[0], 0xff);
    uint8_t ecc[3];
    sim::ecc_sector(chip->main(hal, 1).data() + 512, ecc);
    EXPECT_EQ(Bytes(spare.begin() + 24, spare.begin() + 27), Bytes(ecc, ecc + 3)) << "sector 1's ECC";
    EXPECT_EQ(flnand.spare_data, 1u);
    const uint32_t ptb = flnand.sblk[PART_PTB];
    const Bytes ptb_spare = chip->spare(ptb, 0);
    for (uint32_t i : {1u, 7u, 13u, 61u}) EXPECT_EQ(ptb_spare[i], 0xff) << "ptb spare byte " << i;
    EXPECT_EQ(entry_bytes(stored_ptb(), PART_HAL), want_entry(&img));
}

// Bit 4 erases "add" and "adc" after success, but never the partition just
// programmed.
TEST_F(Prog, EraseFlagClearsTheBackupPartitionsButNotItself) {
    start();
    Bytes add = make_image(3000, 0, 5);
    Bytes adc = make_image(3000, 0, 6);
    ASSERT_EQ(prog(PART_ADD, add), 0);
    ASSERT_EQ(prog(PART_ADC, adc), 0);

    board.uart.tx.clear();
    Bytes again = make_image(4000, IMAGE_FLAG_ERASE_BACKUPS, 7);
    EXPECT_EQ(prog(PART_ADD, again), 0);
    EXPECT_EQ(board.uart.tx.find("erase add"), std::string::npos);
    EXPECT_NE(board.uart.tx.find("erase adc ... \r\n"), std::string::npos);
    EXPECT_EQ(stored(flnand.sblk[PART_ADD], 4000), body(again));
    EXPECT_TRUE(chip->block_erased(flnand.sblk[PART_ADC]));
    const part_table t = stored_ptb();
    EXPECT_EQ(entry_bytes(t, PART_ADD), want_entry(&again));
    EXPECT_EQ(entry_bytes(t, PART_ADC), want_entry(nullptr));

    board.uart.tx.clear();
    Bytes bld = make_image(100, IMAGE_FLAG_ERASE_BACKUPS, 8);
    EXPECT_EQ(prog(PART_BLD, bld), 0);
    EXPECT_NE(board.uart.tx.find("erase add ... \r\n"), std::string::npos);
    EXPECT_TRUE(chip->block_erased(flnand.sblk[PART_ADD]));
    EXPECT_EQ(entry_bytes(stored_ptb(), PART_ADD), want_entry(nullptr));
}

}  // namespace
