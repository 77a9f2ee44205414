// The partition table on NAND: the reader's block choice, the command-line
// helpers and the programming log's flash copy.
#include <gtest/gtest.h>

#include <string>

#include "records_fixture.h"

namespace {

class Ptb : public RecordsTest {};

// The text is 40 characters long. The offsets 40, 56 (40 plus the 16 characters of "
// fwupdate_done=0") and 930 + 40 below rest on that length and must follow any change to it.
constexpr char DEFAULT_TEXT[] = "lcd=td030thea2 app_ucode=q5tx q5txfreq=1";

// A length of 0 gives true, since the loop then compares nothing.
bool all_bytes(const void* p, size_t n, u8 v) {
    const u8* b = static_cast<const u8*>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != v) return false;
    }
    return true;
}

// ---- reader ---------------------------------------------------------------------

TEST_F(Ptb, ReaderTakesTheFirstGoodBlockWhosePagesAllRead) {
    sim::NandChip& chip = part(2048);
    part_table a, b, out;
    std::memset(&a, 0x11, sizeof a);
    std::memset(&b, 0x22, sizeof b);
    // At 2048 bytes a page the 4096-byte table takes pages 0 and 1. Both blocks hold a complete
    // copy with a fill of its own, so the bytes read back tell which block was chosen.
    store(1, 0, &a, sizeof a);
    store(2, 0, &b, sizeof b);

    ASSERT_EQ(flprog_get_part_table(&out), 0);
    EXPECT_EQ(std::memcmp(&out, &a, sizeof a), 0);
    chip.set_worn(1);
    ASSERT_EQ(flprog_get_part_table(&out), 0);
    EXPECT_EQ(std::memcmp(&out, &b, sizeof b), 0) << "a worn block is not read";
    EXPECT_EQ(console(), "");

    // Page 0 of block 2 still reads, but the table needs page 1 too. With block 1 worn there is no
    // further block to try, so the whole read fails.
    chip.fail_transfer(2, 1, sim::NandChip::MAIN_READ);
    EXPECT_EQ(flprog_get_part_table(&out), FLPROG_ERR_GET_PTB);
    EXPECT_EQ(console(), "Get ptb failed\r\n");
    // On failure the caller's table looks like erased flash; the page that did read is not left in
    // it.
    EXPECT_TRUE(all_bytes(&out, sizeof out, 0xff));
}

TEST_F(Ptb, ReaderOnSmallPagesReadsEightPages) {
    part(4096, 512);
    std::vector<u8> t(4096);
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<u8>(i * 7 + 1);
    const u32 block = flnand.sblk[PART_PTB];
    // 4096 bytes at 512 a page fill pages 0 to 7, so a reader with a fixed count of two pages
    // would miss most of the table.
    store(block, 0, t.data(), 4096);
    part_table out;
    ASSERT_EQ(flprog_get_part_table(&out), 0);
    EXPECT_EQ(std::memcmp(&out, t.data(), 4096), 0);
}

TEST_F(Ptb, ReaderFailsOnAnEmptyRangeOrWithoutAMediumBit) {
    part(2048);
    part_table out;
    flnand.nblk[PART_PTB] = 0;
    EXPECT_EQ(flprog_get_part_table(&out), FLPROG_ERR_GET_PTB);
    // The range is put back first, so that the second failure can only come from the boot medium.
    flnand.nblk[PART_PTB] = 2;
    board.rct.sys_config = 1u << 16;  // PROM boot
    EXPECT_EQ(flprog_get_part_table(&out), FLPROG_ERR_GET_PTB);
    EXPECT_EQ(console(), "Get ptb failed\r\nGet ptb failed\r\n");
    // Both failures are decided before any page of the main area is read.
    EXPECT_EQ(board.fio.chip()->main_reads, 0u);
}

// ---- command-line helpers -----------------------------------------------------------

TEST_F(Ptb, StaticCommandLineIsTheDefaultThenTheDefaultAndOneFlag) {
    EXPECT_STREQ(cmdline_buffer, DEFAULT_TEXT);
    EXPECT_TRUE(all_bytes(cmdline_buffer + 40, CMDLINE_BUFFER_SIZE - 40, 0));
    // Filling the buffer with 'x' shows that an update writes all of it again: default text, flag
    // and zeros up to the end.
    std::memset(cmdline_buffer, 'x', CMDLINE_BUFFER_SIZE);
    flprog_update_cmdline("fwupdate_done=0");
    EXPECT_STREQ(cmdline_buffer, (std::string(DEFAULT_TEXT) + " fwupdate_done=0").c_str());
    EXPECT_TRUE(all_bytes(cmdline_buffer + 56, CMDLINE_BUFFER_SIZE - 56, 0));

    // A flag too long for the buffer is cut; the terminator stays.
    const std::string long_flag(600, 'f');
    // Default, space and flag come to 40 + 1 + 600 = 641 characters, more than the buffer takes.
    flprog_update_cmdline(long_flag.c_str());
    EXPECT_EQ(std::strlen(cmdline_buffer), CMDLINE_BUFFER_SIZE - 1);
    EXPECT_EQ(cmdline_buffer[CMDLINE_BUFFER_SIZE - 1], 0);
}

TEST_F(Ptb, DevParamPutsTheStaticLineIntoTheTableAndNothingElse) {
    part_table t;
    // The fill marks untouched bytes. Only the flag at 929 and 1023 bytes from 930 on may change;
    // the text field itself runs to 1953, and the table goes on at 1954.
    std::memset(&t, 0x5a, sizeof t);
    flprog_get_dev_param(&t);
    const u8* b = reinterpret_cast<const u8*>(&t);
    EXPECT_EQ(b[929], 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(b + 930), DEFAULT_TEXT);
    EXPECT_TRUE(all_bytes(b + 930 + 40, 1023 - 40, 0));
    EXPECT_EQ(b[930 + 1023], 0x5a) << "the field's last byte keeps its value";
    EXPECT_TRUE(all_bytes(b, 929, 0x5a));
    EXPECT_TRUE(all_bytes(b + 1954, 4096 - 1954, 0x5a));
    EXPECT_EQ(board.fio.chip()->main_programs, 0u);
}

// ---- programming log ------------------------------------------------------------------

TEST_F(Ptb, LogIsStoredBehindTheMetaBlockAndReadBack) {
    // The log comes after 4096 bytes of table and 2048 of meta block, 6144 in all: page 3 at 2048
    // bytes a page, page 12 at 512. Its own 2048 bytes then take one page or four.
    struct Case {
        u32 main_size;
        u32 first_page, pages;
    };
    for (const Case& c : {Case{2048, 3, 1}, Case{512, 12, 4}}) {
        SCOPED_TRACE(c.main_size);
        sim::NandChip& chip = part(4096, c.main_size);
        // The log is a global that outlives a pass of the loop. The zeros also end the name "lnx",
        // because the name copy adds no terminator.
        std::memset(&fw_prog_log, 0, sizeof fw_prog_log);
        le32_put(fw_prog_log.entry[PART_LNX].last_prog, 1);
        le32_put(fw_prog_log.entry[PART_LNX].status, static_cast<u32>(FLPROG_ERR_PROG));
        le32_put(fw_prog_log.entry[PART_LNX].failed_count, 2);
        std::memcpy(fw_prog_log.entry[PART_STG2].name, "zzzzzzzz", 8);

        EXPECT_EQ(flprog_set_fw_prog_log(), 0);
        EXPECT_STREQ(fw_prog_log.entry[PART_LNX].name, "lnx");
        EXPECT_EQ(std::string(fw_prog_log.entry[PART_STG2].name, 8), "stg2zzzz")
            << "only the name's characters are copied";
        const u32 block = flnand.sblk[PART_PTB];
        for (u32 page = 0; page < 16; ++page) {
            EXPECT_EQ(chip.main_programmed(block, page),
                      page >= c.first_page && page < c.first_page + c.pages)
                << page;
        }
        EXPECT_EQ(std::memcmp(stored(block, c.first_page, 2048).data(), &fw_prog_log, 2048), 0);

        prog_log out;
        ASSERT_EQ(flprog_get_fw_prog_log(&out), 0);
        EXPECT_EQ(std::memcmp(&out, &fw_prog_log, sizeof out), 0);
    }
}

TEST_F(Ptb, LogHasNoCopyOnSectorMediaAndAFailedReadLeavesZeros) {
    sim::NandChip& chip = part(2048);
    board.rct.sys_config = 1u << 18;  // SD/MMC
    EXPECT_EQ(flprog_set_fw_prog_log(), FLPROG_ERR_SET_LOG);
    EXPECT_STREQ(fw_prog_log.entry[PART_CAL].name, "cal") << "names are filled all the same";
    prog_log out;
    // The fill proves that a failed read clears the caller's log instead of leaving it alone.
    std::memset(&out, 0x77, sizeof out);
    EXPECT_EQ(flprog_get_fw_prog_log(&out), FLPROG_ERR_GET_LOG);
    EXPECT_TRUE(all_bytes(&out, sizeof out, 0));

    // Back on NAND, both blocks of the range are worn, so neither the write nor the read finds a
    // place for the log.
    board.rct.sys_config = 0;
    chip.set_worn(1);
    chip.set_worn(2);
    EXPECT_EQ(flprog_set_fw_prog_log(), FLPROG_ERR_SET_LOG);
    EXPECT_EQ(flprog_get_fw_prog_log(&out), FLPROG_ERR_GET_LOG);
    EXPECT_EQ(console(), "Set log failed.\r\nGet log failed.\r\nSet log failed.\r\nGet log failed.\r\n");
    EXPECT_EQ(chip.main_programs, 0u);
}

}  // namespace
