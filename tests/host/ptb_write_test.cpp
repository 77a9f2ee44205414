// The partition-table writer on NAND: sanitising, the bytes stored, the
// block it lands in when "ptb" blocks are worn or fail, and the command-line
// write on top of it; and on a card, through the sector-media layer.
#include <gtest/gtest.h>

#include <string>

#include "engine/quillon.h"
#include "engine/spare.h"
#include "card_fixture.h"
#include "nand/bbt.h"
#include "records_fixture.h"

namespace {

// Forty characters long, which the offsets in the rebuilt-table test below rely on.
constexpr char DEFAULT_TEXT[] = "lcd=td030thea2 app_ucode=q5tx q5txfreq=1";
// The magic in stored byte order, so that raw table bytes can be compared with memcmp without
// going through the engine's own constant or its byte-order helpers.
constexpr u8 PTB_MAGIC_BYTES[4] = {0xe6, 0xdf, 0x32, 0x87};

class PtbWrite : public RecordsTest {
protected:
    // Reads through the engine's reader and not from the chip, so each use also checks that the
    // reader finds the block the writer chose.
    part_table read_back() {
        part_table t;
        EXPECT_EQ(flprog_get_part_table(&t), 0);
        return t;
    }
    static const u8* bytes(const part_table& t) { return reinterpret_cast<const u8*>(&t); }
    static bool all(const u8* p, size_t n, u8 v) {
        for (size_t i = 0; i < n; ++i) {
            if (p[i] != v) return false;
        }
        return true;
    }
    // An entry is 28 bytes: 24 header bytes, all zero when it describes no image, then the magic
    // that marks it as valid all the same.
    static bool valid_empty_entry(const part_table& t, int id) {
        return all(t.entry[id].header, 24, 0) && std::memcmp(t.entry[id].magic, PTB_MAGIC_BYTES, 4) == 0;
    }
};

// Only the two damaged entries may change. Every other area gets its own fill pattern, so a byte
// that is moved, cleared or rebuilt by mistake shows up in the comparison of the whole table.
TEST_F(PtbWrite, KeepsValidEntriesAndDeviceBlockAndRepairsTheRest) {
    sim::NandChip& chip = part(2048);
    part_table t;
    std::memset(&t, 0, sizeof t);
    for (int id = 0; id < FIRMWARE_PARTS; ++id) {
        // The value depends on the partition as well as the byte, so entries that change places
        // would be noticed.
        for (int i = 0; i < 24; ++i) t.entry[id].header[i] = static_cast<u8>(id * 24 + i);
        std::memcpy(t.entry[id].magic, PTB_MAGIC_BYTES, 4);
    }
    // One wrong magic byte is enough for the entry to be rebuilt, although its header still looks
    // filled in.
    t.entry[PART_PBA].magic[3] = 0;                      // lacks the magic
    std::memset(&t.entry[PART_BAK], 0xff, sizeof(ptb_entry));  // as an erase leaves it
    std::memset(&t.dev, 0x44, sizeof t.dev);
    std::memcpy(t.dev.magic, PTB_MAGIC_BYTES, 4);
    std::memset(t.unused_slots, 0x99, sizeof t.unused_slots);
    std::memset(t.rest, 0x98, sizeof t.rest);
    // The expected table is copied before the write, because the writer sanitises t in place.
    part_table want = t;
    std::memset(&want.entry[PART_PBA], 0, 24);
    std::memset(&want.entry[PART_BAK], 0, 24);
    std::memcpy(want.entry[PART_PBA].magic, PTB_MAGIC_BYTES, 4);
    std::memcpy(want.entry[PART_BAK].magic, PTB_MAGIC_BYTES, 4);

    // Set beforehand to show that the writer switches spare data off for the table and puts the
    // caller's value back.
    flnand.spare_data = 1;
    EXPECT_EQ(flprog_set_part_table(&t), 0);
    EXPECT_EQ(flnand.spare_data, 1u) << "restored after the write";
    EXPECT_EQ(std::memcmp(&t, &want, sizeof t), 0) << "the sanitising is left in the caller's copy";
    EXPECT_EQ(stored(1, 0, 4096), std::vector<u8>(bytes(want), bytes(want) + 4096));
    // The 4096-byte table fills pages 0 and 1, so the meta block starts at page 2; its magic is at
    // byte 320. The temporary vector lives until the whole expression is done, so the pointer into
    // it stays valid for the read.
    EXPECT_EQ(le32_get(&stored(1, 2, 2048)[320]), META_MAGIC) << "meta block behind the table";
    EXPECT_EQ(chip.spare(1, 0)[1], 0xff) << "no spare data with the table";
    EXPECT_TRUE(chip.block_erased(2)) << "the rest of the range is erased";
    EXPECT_EQ(console(), "");
}

// The offsets are written out as numbers to pin the stored layout: entries up to 420, untouched
// slots up to 896, then the device block up to 2196 and the untouched rest up to 4096.
TEST_F(PtbWrite, TableReadAsAllOnesIsStoredWithEveryEntryAndTheDeviceBlockRebuilt) {
    part(2048);
    part_table t;
    std::memset(&t, 0xff, sizeof t);
    EXPECT_EQ(flprog_set_part_table(&t), 0);
    const part_table s = read_back();
    for (int id = 0; id < FIRMWARE_PARTS; ++id) EXPECT_TRUE(valid_empty_entry(s, id)) << id;
    const u8* b = bytes(s);
    // The 15 entries of 28 bytes end at 420. The slots behind them are not rebuilt and keep the
    // 0xff they were read with.
    EXPECT_TRUE(all(b + 420, 896 - 420, 0xff));
    EXPECT_TRUE(all(b + 896, 33, 0));
    EXPECT_EQ(b[929], 1);
    EXPECT_STREQ(s.dev.cmdline, DEFAULT_TEXT);
    // The text starts at 930 and is 40 bytes long. The zeros run over the remaining 984 bytes of
    // its field and the 232 parameter bytes, ending at 2186, where the magic follows.
    EXPECT_TRUE(all(b + 930 + 40, 1024 - 40 + 232, 0));
    EXPECT_EQ(std::memcmp(b + 2186, PTB_MAGIC_BYTES, 4), 0);
    EXPECT_TRUE(all(b + 2190, 6, 0));
    EXPECT_TRUE(all(b + 2196, 4096 - 2196, 0xff));
}

TEST_F(PtbWrite, WornFirstBlockIsErasedAndUsedAgain) {
    sim::NandChip& chip = part(2048);
    chip.set_worn(1);
    part_table t;
    std::memset(&t, 0xff, sizeof t);
    EXPECT_EQ(flprog_set_part_table(&t), 0);
    EXPECT_EQ(chip.spare(1, 2)[0], 0xff) << "the erase cleared the worn mark";
    EXPECT_TRUE(chip.main_programmed(1, 0));
    EXPECT_TRUE(chip.block_erased(2));
    {
        const part_table s = read_back();
        // t is the right reference here, as the write left the sanitised table in it.
        EXPECT_EQ(std::memcmp(&s, &t, sizeof t), 0);
    }
    part_meta m;
    EXPECT_EQ(flprog_get_meta(&m), 0);
    EXPECT_EQ(le32_get(m.magic), META_MAGIC);
}

// Table and meta block have to stay together: the meta block is expected behind the table in
// whichever block took it, here block 2.
TEST_F(PtbWrite, EraseFailureMovesTableAndMetaToTheNextBlock) {
    sim::NandChip& chip = part(2048);
    chip.fail_erase(1);
    part_table t;
    std::memset(&t, 0xff, sizeof t);
    EXPECT_EQ(flprog_set_part_table(&t), 0);
    EXPECT_EQ(console(), "erase failed. <block 1>\r\nTry next block...\r\n");
    EXPECT_EQ(chip.spare(1, 2)[0], 0x00) << "block 1 marked worn";
    EXPECT_FALSE(chip.main_programmed(1, 0));
    EXPECT_EQ(stored(2, 0, 4096), std::vector<u8>(bytes(t), bytes(t) + 4096));
    EXPECT_EQ(le32_get(&stored(2, 2, 2048)[320]), META_MAGIC);
    {
        const part_table s = read_back();
        EXPECT_EQ(std::memcmp(&s, &t, sizeof t), 0);
    }
}

// "ptb" covers blocks 1 and 2 on this part, so two erase failures use up the whole range.
TEST_F(PtbWrite, NoBlockTakesTheTable) {
    sim::NandChip& chip = part(2048);
    chip.fail_erase(1);
    chip.fail_erase(2);
    part_table t;
    std::memset(&t, 0xff, sizeof t);
    flnand.spare_data = 1;
    EXPECT_EQ(flprog_set_part_table(&t), FLPROG_ERR_SET_PTB);
    EXPECT_EQ(flnand.spare_data, 1u);
    EXPECT_NE(console().find("Not enough space for programming this partition!\r\nSet ptb failed\r\n"),
              std::string::npos);
    EXPECT_EQ(console().find("set meta"), std::string::npos) << "no meta write after a failed table";
}

// ---- command-line write ---------------------------------------------------------------

TEST_F(PtbWrite, CommandLineOnBlankFlashRebuildsTheDeviceBlockAndKeepsTheStartUpRanges) {
    part(2048);
    // Copied before the update, since an accepted stored map could replace the ranges in flnand.
    nand_device before = flnand;
    EXPECT_EQ(cmdline_update("abc fwupdate_done=0"), 0);
    // A blank flash holds no meta block, so its magic does not match. That is only reported; the
    // update goes on with the ranges from start-up.
    EXPECT_EQ(console(), "stored block map not used (bad magic), current ranges kept\r\n");
    for (int id = 0; id < FIRMWARE_PARTS; ++id) {
        EXPECT_EQ(flnand.sblk[id], before.sblk[id]) << id;
        EXPECT_EQ(flnand.nblk[id], before.nblk[id]) << id;
    }
    const part_table s = read_back();
    EXPECT_STREQ(s.dev.cmdline, "abc fwupdate_done=0");
    EXPECT_EQ(s.dev.cmdline_flag, 1);
    EXPECT_TRUE(all(s.dev.params_0, 33, 0));
    EXPECT_TRUE(all(s.dev.params_1, 232, 0));
    for (int id = 0; id < FIRMWARE_PARTS; ++id) EXPECT_TRUE(valid_empty_entry(s, id)) << id;
}

// With a valid magic the device block is kept, and only the command line in it is replaced.
TEST_F(PtbWrite, CommandLineKeepsTheOtherParametersOfAValidDeviceBlock) {
    part(2048);
    part_table t;
    std::memset(&t, 0xff, sizeof t);
    std::memset(&t.dev, 0x44, sizeof t.dev);
    std::memcpy(t.dev.magic, PTB_MAGIC_BYTES, 4);
    ASSERT_EQ(flprog_set_part_table(&t), 0);
    board.uart.tx.clear();

    EXPECT_EQ(cmdline_update("short"), 0);
    EXPECT_EQ(console(), "");
    const part_table s = read_back();
    EXPECT_TRUE(all(s.dev.params_0, 33, 0x44));
    EXPECT_TRUE(all(s.dev.params_1, 232, 0x44));
    EXPECT_TRUE(all(s.dev.params_2, 6, 0x44));
    EXPECT_STREQ(s.dev.cmdline, "short");
    // The whole field was 0x44 before. Zeros behind the 5 characters show that nothing of a longer
    // old text is left.
    EXPECT_TRUE(all(reinterpret_cast<const u8*>(s.dev.cmdline) + 5, 1024 - 5, 0));
}

// The field has 1024 bytes, one of them for the terminator, so 1023 characters fit and the 1024th
// is dropped.
TEST_F(PtbWrite, CommandLineOf1023CharactersIsStoredWholeAndALongerOneIsCut) {
    for (size_t n : {size_t{1023}, size_t{1024}}) {
        SCOPED_TRACE(n);
        // Attaches a new part on each pass, so the second text is not written over the first.
        part(2048);
        const std::string text(n, 'q');
        EXPECT_EQ(cmdline_update(text.c_str()), 0);
        const part_table s = read_back();
        EXPECT_EQ(std::string(s.dev.cmdline), std::string(1023, 'q'));
    }
}

TEST_F(PtbWrite, CommandLineWritesNothingWhenTheTableCannotBeRead) {
    sim::NandChip& chip = part(2048);
    // A null text is refused before anything is printed: the console is not cleared afterwards,
    // and the comparison below finds only the next call's lines.
    EXPECT_EQ(cmdline_update(nullptr), FLPROG_ERR_SET_PTB);
    // The stored map reads (and is not used), the table does not.
    chip.fail_transfer(1, 0, sim::NandChip::MAIN_READ);
    // The table spans pages 0 and 1, so one bad page in each block spoils both places it could be
    // read from. The meta block at page 2 is not affected.
    chip.fail_transfer(2, 1, sim::NandChip::MAIN_READ);
    EXPECT_EQ(cmdline_update("x"), FLPROG_ERR_GET_PTB);
    EXPECT_EQ(console(), "stored block map not used (bad magic), current ranges kept\r\nGet ptb failed\r\n");
    // With both blocks worn, the update already ends at the meta block, which it reads before the
    // table.
    chip.set_worn(1);
    chip.set_worn(2);
    board.uart.tx.clear();
    EXPECT_EQ(cmdline_update("x"), FLPROG_ERR_GET_META);
    EXPECT_EQ(console(), "Get meta failed\r\n");
    // The counters belong to the part attached at the top, so this covers all three refused calls.
    EXPECT_EQ(chip.erases + chip.main_programs, 0u);
}

}  // namespace

namespace {

// ---- with a bad-block table in force ----------------------------------------------------

TEST_F(PtbWrite, WornBlockInTheTableIsErasedUsedAndClearedThere) {
    part(2048);
    ASSERT_EQ(nand_scan_bbt(), 0);
    // Marked after the scan, so that the mark reaches the table in memory as well as the flash.
    ASSERT_EQ(nand_mark_bad_block(1), 0);
    ASSERT_EQ(nand_isbad_bbt(1), BLOCK_WORN);
    part_table t;
    std::memset(&t, 0xff, sizeof t);
    EXPECT_EQ(flprog_set_part_table(&t), 0);
    EXPECT_EQ(nand_isbad_bbt(1), BLOCK_GOOD);
    EXPECT_TRUE(board.fio.chip()->main_programmed(1, 0));
    const part_table s = read_back();
    EXPECT_EQ(std::memcmp(&s, &t, sizeof t), 0);
}

// ---- sector media -------------------------------------------------------------------------

class PtbSector : public PtbWrite {
protected:
    // Runs after the base constructor has chosen NAND for everything, and overrides that. The base
    // destructor restores the saved partition media.
    PtbSector() {
        for (u32& code : g_part_dev) code = MEDIA_SECTOR;
        board.rct.sys_config = 1u << 18;  // SD/MMC boot
    }
    SimCard sd{board};
};

TEST_F(PtbSector, TableGoesToThePtbSectorsAndTheMetaBlockIsBuiltButNotWritten) {
    sd.lay_out({{PART_PTB, {4, 512}}, {PART_LNX, {193540, 122880}}});
    part_table t;
    std::memset(&t, 0xff, sizeof t);
    EXPECT_EQ(flprog_set_part_table(&t), 0);
    EXPECT_EQ(sd.read_bytes(4, 4096), std::vector<u8>(bytes(t), bytes(t) + 4096));
    // The table takes 4096 / 512 = 8 sectors from sector 4 on, so no write may reach past sector
    // 12.
    for (const auto& w : sd.transfers(false)) {
        EXPECT_LE(w.first + w.second, 12u) << "nothing behind the table is written";
    }
    // The meta block staged for the write carries the sector ranges.
    part_meta staged;
    std::memcpy(&staged, page_data, sizeof staged);
    EXPECT_EQ(le32_get(staged.entry[PART_LNX].sblk), 193540u);
    EXPECT_EQ(le32_get(staged.entry[PART_LNX].nblk), 122880u);

    part_table s;
    EXPECT_EQ(flprog_get_part_table(&s), 0);
    EXPECT_EQ(std::memcmp(&s, &t, sizeof t), 0);
    part_meta m;
    // Forgets the table's transfers, so that only the read of the meta block is compared.
    board.sd0.transfers.clear();
    EXPECT_EQ(flprog_get_meta(&m), 0);
    const std::vector<std::pair<uint32_t, uint32_t>> behind_the_table = {{12u, 2048u / 512}};
    EXPECT_EQ(sector_runs(board.sd0, true), behind_the_table);
}

// Without a layout the "ptb" range is empty. The write reports success without touching the card,
// and the reads go to sector 0.
TEST_F(PtbSector, CardNeverLaidOutTakesNothingAndTheWriteSucceeds) {
    sd.lay_out({}, false);
    part_table t;
    std::memset(&t, 0xff, sizeof t);
    EXPECT_EQ(flprog_set_part_table(&t), 0);
    EXPECT_TRUE(sd.transfers(false).empty()) << "nothing is written";
    part_meta m;
    board.sd0.transfers.clear();
    EXPECT_EQ(flprog_get_meta(&m), 0);
    const std::vector<std::pair<uint32_t, uint32_t>> at_sector_0 = {{0u, 2048u / 512}};
    EXPECT_EQ(sector_runs(board.sd0, true), at_sector_0) << "sector size 0: the meta block is read at sector 0";
    // Armed only now, so that it hits the table read below and not the meta read above.
    sd.fail_next_transfer();
    board.uart.tx.clear();
    EXPECT_EQ(flprog_get_part_table(reinterpret_cast<part_table*>(&t)), FLPROG_ERR_GET_PTB);
    EXPECT_EQ(console(), "sdmmc_read_sector() failed (0x00000020)\r\nGet ptb failed\r\n");
}

}  // namespace
