// The meta block: the media-partition layout in the NAND space left by the
// firmware, shortage lines and statuses, the stored block and its CRC, the
// reload of the stored map and the map comparison.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "records_fixture.h"

namespace {

// First block and block count; the range ends before sblk + nblk.
struct Range {
    u32 sblk, nblk;
    bool operator==(const Range& o) const { return sblk == o.sblk && nblk == o.nblk; }
};

// Lets a failed comparison print the two numbers instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Range& r) {
    return os << "{" << r.sblk << ", " << r.nblk << "}";
}

// Reads the ranges in force in the global device record, not those stored in flash.
Range range_of(int id) { return {flnand.sblk[id], flnand.nblk[id]}; }

class Meta : public RecordsTest {};

// ---- layout ------------------------------------------------------------------

struct LayoutCase {
    const char* what;
    u32 blocks;
    bool firmware_off_nand;  // only "ptb" on NAND: the firmware ends at block 2
    // The two kinds of bad block differ in effect: a factory-bad block inside a partition enlarges
    // it to keep its number of good blocks, while a worn one is counted as part of it.
    std::vector<u32> factory_bad, worn;
    Range raw, stg, prf, cal;
    std::string console;
    // This partition alone must carry an error status; the loop checks that the other two that can
    // run short stay at 0.
    int short_id;  // media partition recorded short, -1 none
};

TEST_F(Meta, LaysOutTheMediaPartitionsInTheSpaceLeftAndReportsShortage) {
    const std::string warning = "Warning: Partition overlapped!!\r\n";
    // Media partitions are placed from both ends. With 2048 blocks the top two are reserved, so
    // cal takes the 21 below 2046 from 2025 and prf the 7 below that from 2018. Raw starts where
    // the firmware ends, at 1543, takes 184, and stg gets the rest: 2018 - 1727 = 291. With 1600
    // blocks prf starts at 1570, but raw would end at 1727, hence 157 blocks short, or 157 *
    // 131072 = 20578304 bytes; its record is cut to 1600 - 1543 = 57.
    const LayoutCase cases[] = {
        {"4096 blocks, no bad block", 4096, false, {}, {},
         {1543, 184}, {1727, 2338}, {4066, 7}, {4073, 21}, "", -1},
        {"a worn top block enlarges the reserve, a factory-bad block enlarges raw", 4096, false,
         {1600}, {4095}, {1543, 185}, {1728, 2337}, {4065, 7}, {4072, 21}, "", -1},
        {"a worn block inside cal counts as part of it", 4096, false, {}, {4080},
         {1543, 184}, {1727, 2338}, {4066, 7}, {4073, 21}, "", -1},
        {"a factory-bad block inside cal enlarges it", 4096, false, {4080}, {},
         {1543, 184}, {1727, 2338}, {4065, 7}, {4072, 22}, "", -1},
        {"2048 blocks", 2048, false, {}, {}, {1543, 184}, {1727, 291}, {2018, 7}, {2025, 21}, "", -1},
        {"1600 blocks: raw runs into prf, its record cut at the device's end", 1600, false, {},
         {}, {1543, 57}, {0, 0}, {1570, 7},
         {1577, 21}, "Need 157 more blocks (20578304 bytes) for RAW partition.\r\n" + warning,
         PART_RAW},
        {"the firmware reaches the reserved top exactly", 1545, false, {}, {}, {0, 0}, {0, 0},
         {0, 0}, {0, 0}, "Exceed 0 blocks. No space for media partition!\r\n", PART_CAL},
        {"the firmware runs past the reserved top", 1500, false, {}, {}, {0, 0}, {0, 0}, {0, 0},
         {0, 0}, "Exceed 2 blocks. No space for media partition!\r\n", PART_CAL},
        {"cal reaches into the firmware", 1560, false, {}, {}, {0, 0}, {0, 0}, {0, 0},
         {1537, 21}, "Need 6 more blocks (786432 bytes) for CAL partition.\r\n" + warning,
         PART_CAL},
        {"cal would start below block 0", 20, true, {}, {}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
         "Need 5 more blocks (655360 bytes) for CAL partition.\r\n" + warning, PART_CAL},
        {"prf would start below block 0", 27, true, {}, {}, {0, 0}, {0, 0}, {0, 0}, {4, 21},
         "Need 5 more blocks (655360 bytes) for PRF partition.\r\n" + warning, PART_PRF},
    };
    struct Short {
        int id;
        s32 status;
        u32 word;
    };
    // Each shortage leaves two traces that must agree: a status in the program log and a word in
    // the result area.
    const Short shorts[] = {{PART_RAW, FLPROG_ERR_RAW_SPACE, 0x0b400000},
                            {PART_PRF, FLPROG_ERR_PRF_SPACE, 0x0b040000},
                            {PART_CAL, FLPROG_ERR_CAL_SPACE, 0x0b200000}};
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Shortage statuses are not cleared by a later write, so one left by the previous case
        // would otherwise show up in this one.
        std::memset(&fw_prog_log, 0, sizeof fw_prog_log);
        std::memset(result(), 0, PROG_RESULT_SIZE);
        for (int id = 0; id < FIRMWARE_PARTS; ++id) {
            // Moving the firmware off the NAND leaves only the table's partition at the bottom, so
            // the small devices can test starts that would fall below block 0.
            g_part_dev[id] = c.firmware_off_nand && id != PART_PTB ? MEDIA_SECTOR : MEDIA_NAND;
        }
        nand_bbt_init();
        sim::NandChip& chip = part(c.blocks, 2048, c.factory_bad);
        for (u32 b : c.worn) chip.set_worn(b);
        // Media ranges from an earlier layout are replaced.
        for (int id = FIRST_MEDIA_PART; id < RECORDED_PARTS; ++id) flnand.sblk[id] = flnand.nblk[id] = 9;
        board.uart.tx.clear();

        // A shortage is reported but does not fail the call: the block is still written and 0
        // returned.
        EXPECT_EQ(flprog_set_meta(), 0);
        EXPECT_EQ(console(), c.console);
        EXPECT_EQ(range_of(PART_RAW), c.raw);
        EXPECT_EQ(range_of(PART_STG), c.stg);
        EXPECT_EQ(range_of(PART_PRF), c.prf);
        EXPECT_EQ(range_of(PART_CAL), c.cal);
        EXPECT_EQ(range_of(PART_STG2), (Range{0, 0}));
        for (const Short& s : shorts) {
            const bool is_short = s.id == c.short_id;
            EXPECT_EQ(log_status(s.id), is_short ? s.status : 0) << g_part_str[s.id];
            EXPECT_EQ(result_status(s.id), is_short ? s.word : 0u) << g_part_str[s.id];
        }
        // The stored block carries the same ranges.
        part_meta stored_meta;
        // Reading back from flash shows that the stored map equals the ranges in force, including
        // partitions recorded as empty or cut.
        ASSERT_EQ(flprog_get_meta(&stored_meta), 0);
        for (int id = FIRST_MEDIA_PART; id < RECORDED_PARTS; ++id) {
            EXPECT_EQ((Range{le32_get(stored_meta.entry[id].sblk), le32_get(stored_meta.entry[id].nblk)}),
                      range_of(id))
                << g_part_str[id];
        }
        // Whatever fell short, the map stored is one the reload takes.
        EXPECT_EQ(flprog_meta_map_fault(stored_meta), nullptr);
    }
}

// Two dies of 1024 blocks give 2048 in all. The bad block 2040 lies in cal, which grows from 21 to
// 22 blocks and starts at 2024; prf moves down to 2017 and stg shrinks to 2017 - 1727 = 290.
TEST_F(Meta, LayoutOnTwoDiesWithATableClassesTheSecondDieByItsMarkers) {
    // The table covers the first die only; the media partitions lie on the
    // second.
    part(1024, 2048, {2040}, 2);
    // The assertions make sure that a table is in use; without one the test would not exercise the
    // mix of table and markers.
    ASSERT_EQ(nand_scan_bbt(), 0);
    ASSERT_EQ(nand_has_bbt(), 1);
    board.uart.tx.clear();
    EXPECT_EQ(flprog_set_meta(), 0);
    EXPECT_EQ(console(), "");
    EXPECT_EQ(range_of(PART_CAL), (Range{2024, 22}));
    EXPECT_EQ(range_of(PART_PRF), (Range{2017, 7}));
    EXPECT_EQ(range_of(PART_RAW), (Range{1543, 184}));
    EXPECT_EQ(range_of(PART_STG), (Range{1727, 290}));
}

TEST_F(Meta, ShortageIsPrintedAgainAtEveryWriteAndNeverCleared) {
    part(1600);
    EXPECT_EQ(flprog_set_meta(), 0);
    nand_erase_block(1);  // as the next table write leaves the block
    EXPECT_EQ(flprog_set_meta(), 0);
    const std::string need = "Need 157 more blocks (20578304 bytes) for RAW partition.\r\n";
    // The first message opens the console output, and the search from position 1 can succeed only
    // on a second copy.
    EXPECT_EQ(console().find(need), 0u);
    EXPECT_NE(console().find(need, 1), std::string::npos);
    EXPECT_EQ(log_status(PART_RAW), FLPROG_ERR_RAW_SPACE);
}

// ---- the stored block ----------------------------------------------------------

TEST_F(Meta, StoredBlockIsByteExactBehindThePartitionTable) {
    // Offsets of the stored block: 16-byte entries of first block, count and 8-byte name from 0,
    // the magic at 320, media codes of 4 bytes from 324 to 404, zeros up to 548, then the CRC over
    // everything before it. Zeros fill the rest of the 2048-byte page. Moving any field makes
    // blocks already stored unreadable to the reload.
    sim::NandChip& chip = part(2048, 2048, {1});  // "ptb" {1, 2}: block 1 bad, block 2 used
    g_part_dev[PART_SEC] = MEDIA_NAND_NO_BLOCKS;
    ASSERT_EQ(flprog_set_meta(), 0);
    EXPECT_FALSE(chip.main_programmed(1, 2));
    EXPECT_FALSE(chip.main_programmed(2, 0)) << "the table's pages are left alone";
    EXPECT_FALSE(chip.main_programmed(2, 3)) << "the log's page is left alone";

    const std::vector<u8> m = stored(2, 2, 2048);
    for (int id = 0; id < RECORDED_PARTS; ++id) {
        SCOPED_TRACE(g_part_str[id]);
        EXPECT_EQ(le32_get(&m[16 * id]), flnand.sblk[id]);
        EXPECT_EQ(le32_get(&m[16 * id + 4]), flnand.nblk[id]);
        // The ninth byte stays zero, since a name that fills all eight has no terminator in the
        // block.
        char name[9] = {};
        std::memcpy(name, &m[16 * id + 8], 8);
        EXPECT_STREQ(name, g_part_str[id]);
        for (size_t i = std::strlen(g_part_str[id]); i < 8; ++i) EXPECT_EQ(m[16 * id + 8 + i], 0);
        EXPECT_EQ(le32_get(&m[324 + 4 * id]), g_part_dev[id]);
    }
    EXPECT_EQ(le32_get(&m[320]), META_MAGIC);
    // Computed with zlib, as a check independent of the code that wrote the block.
    EXPECT_EQ(le32_get(&m[548]), static_cast<u32>(::crc32(0L, m.data(), 548)));
    for (u32 i = 404; i < 548; ++i) EXPECT_EQ(m[i], 0) << i;
    for (u32 i = 552; i < 2048; ++i) ASSERT_EQ(m[i], 0) << i;
}

// The block keeps its byte position whatever the page size: page 2 of 2048 bytes starts at 4096,
// which is page 8 of 512 bytes, and its 2048 bytes then take four pages.
TEST_F(Meta, SmallPagesPutTheBlockInPages8To11) {
    sim::NandChip& chip = part(4096, 512);
    ASSERT_EQ(flprog_set_meta(), 0);
    const u32 ptb = flnand.sblk[PART_PTB];
    for (u32 page = 0; page < 16; ++page) {
        EXPECT_EQ(chip.main_programmed(ptb, page), page >= 8 && page < 12) << page;
    }
    EXPECT_EQ(le32_get(&stored(ptb, 8, 2048)[320]), META_MAGIC);
}

TEST_F(Meta, WriteFailsWithoutAGoodBlockOrWhenTheReadBackDiffers) {
    const u32 ptb = 1;
    {
        SCOPED_TRACE("every block of ptb worn");
        sim::NandChip& chip = part(2048);
        chip.set_worn(ptb);
        chip.set_worn(ptb + 1);
        EXPECT_EQ(flprog_set_meta(), FLPROG_ERR_SET_META);
        EXPECT_EQ(console(), "set meta failed\r\n");
        // The ranges are worked out before the write is tried, so a failed write leaves them
        // changed in memory.
        EXPECT_EQ(range_of(PART_CAL), (Range{2025, 21})) << "the layout is in force all the same";
    }
    {
        SCOPED_TRACE("a stuck bit");
        board.uart.tx.clear();
        sim::NandChip& chip = part(2048);
        // Byte 9 is the second letter of the first entry's name, which starts at offset 8. An s is
        // 0x73, so holding bit 0 at zero makes it read as 0x72, and only the comparison after
        // programming can notice.
        chip.stick_bit(ptb, 2, 9, 0, false);  // the "s" of "bst"
        EXPECT_EQ(flprog_set_meta(), FLPROG_ERR_SET_META);
        EXPECT_EQ(console(), "set meta failed\r\n");
    }
    {
        SCOPED_TRACE("no medium bit");
        board.uart.tx.clear();
        sim::NandChip& chip = part(2048);
        board.rct.sys_config = 1u << 16;  // boot from PROM
        EXPECT_EQ(flprog_set_meta(), FLPROG_ERR_SET_META);
        EXPECT_EQ(console(), "set meta failed\r\n");
        // Without a boot medium the call has to fail before it programs anything.
        EXPECT_EQ(chip.main_programs, 0u);
    }
}

// ---- reading ---------------------------------------------------------------------

TEST_F(Meta, ReadTakesTheFirstGoodBlockThatReadsWholeAndFailsWithAllOnes) {
    sim::NandChip& chip = part(2048);
    part_meta a{}, b{};
    // Plain fill bytes have neither a valid magic nor a valid CRC, and still read with status 0:
    // the reader judges only whether the pages can be read, and leaves the content to the reload.
    std::memset(&a, 0x11, sizeof a);
    std::memset(&b, 0x22, sizeof b);
    store(1, 2, &a, sizeof a);
    store(2, 2, &b, sizeof b);
    part_meta out;
    ASSERT_EQ(flprog_get_meta(&out), 0);
    EXPECT_EQ(std::memcmp(&out, &a, sizeof a), 0);

    chip.fail_transfer(1, 2, sim::NandChip::MAIN_READ);
    ASSERT_EQ(flprog_get_meta(&out), 0);
    EXPECT_EQ(std::memcmp(&out, &b, sizeof b), 0) << "an unreadable page moves on to the next block";

    // Block 1 still fails its transfer, so wearing out block 2 leaves no block to read from.
    chip.set_worn(2);
    EXPECT_EQ(flprog_get_meta(&out), FLPROG_ERR_GET_META);
    EXPECT_EQ(console(), "Get meta failed\r\n");
    // A caller that ignores the status gets the same bytes as from erased flash, and not the
    // contents of the earlier read.
    for (u8 byte : std::vector<u8>(reinterpret_cast<u8*>(&out), reinterpret_cast<u8*>(&out + 1)))
        ASSERT_EQ(byte, 0xff);
}

// ---- reload of the stored map ----------------------------------------------------

class MetaReload : public Meta {
protected:
    void store_meta(const part_meta& meta) { store(1, 2, &meta, sizeof meta); }
    // Gives a map that is valid for the current device, to be edited by the test. Block 1 is
    // erased afterwards because programming NAND can only clear bits, so an edited copy needs a
    // blank block.
    part_meta written() {
        part_meta meta;
        EXPECT_EQ(flprog_set_meta(), 0);
        EXPECT_EQ(flprog_get_meta(&meta), 0);
        nand_erase_block(1);
        return meta;
    }
    // Covers the 548 bytes from the first entry up to the CRC field. Needed after each edit that
    // is meant to get past the CRC check.
    static void fix_crc(part_meta& meta) {
        le32_put(meta.crc32, static_cast<u32>(::crc32(0L, meta.entry[0].sblk, 548)));
    }
};

TEST_F(MetaReload, TakesASoundStoredMapWhole) {
    part(2048);
    part_meta meta = written();
    le32_put(meta.entry[PART_LNX].sblk, 800);
    le32_put(meta.entry[PART_LNX].nblk, 400);
    // A count of zero is a sound range and must be taken over as it is, with its first block kept.
    le32_put(meta.entry[PART_CAL].nblk, 0);
    fix_crc(meta);
    store_meta(meta);
    board.uart.tx.clear();
    EXPECT_EQ(flprog_update_part_info_from_meta(), 0);
    EXPECT_EQ(console(), "");
    EXPECT_EQ(range_of(PART_LNX), (Range{800, 400}));
    EXPECT_EQ(range_of(PART_CAL), (Range{2025, 0}));
    // A partition that was not edited comes through with its own range.
    EXPECT_EQ(range_of(PART_PRI), (Range{21, 160}));
}

TEST_F(MetaReload, DamagedStoredMapKeepsTheCurrentRangesAndSaysSo) {
    struct Case {
        const char* what;
        void (*edit)(part_meta&);
        // Whether to recompute the CRC after the edit, so that a check other than the CRC is the
        // one that refuses the map.
        bool fix;
        const char* why;
    };
    // The kernel-side range starts at block 757, so a count of 2048 - 757 + 1 = 1292 ends at 2049,
    // one past the device. A first block of 0xffffffff plus its count would wrap to a small number
    // in 32 bits and look sound. The all-0xff block keeps its CRC bytes as they are and must still
    // report the magic, so that check comes before the CRC.
    const Case cases[] = {
        {"bad CRC", [](part_meta& m) { le32_put(m.entry[PART_LNX].sblk, 800); }, false, "bad CRC"},
        {"a range past the device",
         [](part_meta& m) { le32_put(m.entry[PART_LNX].nblk, 2048 - 757 + 1); }, true,
         "a range past the device"},
        {"a first block of 0xffffffff, whose end wraps in 32 bits",
         [](part_meta& m) { le32_put(m.entry[PART_SWP].sblk, 0xffffffffu); }, true,
         "a range past the device"},
        {"counts of 0xffffffff", [](part_meta& m) { std::memset(m.entry[PART_ROM].sblk, 0xff, 8); },
         true, "a range past the device"},
        {"bad magic", [](part_meta& m) { le32_put(m.magic, 0); }, true, "bad magic"},
        {"never written: all 0xff", [](part_meta& m) { std::memset(&m, 0xff, sizeof m); }, false,
         "bad magic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        part(2048);
        part_meta meta = written();
        c.edit(meta);
        if (c.fix) fix_crc(meta);
        store_meta(meta);
        // The whole device record is kept, so a partly applied map or a change in any other field
        // also fails the comparison.
        nand_device before = flnand;
        board.uart.tx.clear();
        // A refused map is no error to the caller: it returns 0 and the console line is the only
        // sign.
        EXPECT_EQ(flprog_update_part_info_from_meta(), 0);
        EXPECT_EQ(console(), std::string("stored block map not used (") + c.why +
                                 "), current ranges kept\r\n");
        EXPECT_EQ(std::memcmp(&before, &flnand, sizeof flnand), 0);
    }
}

TEST_F(MetaReload, UnreadableBlockIsTheReadersFailureAndOtherBootsChangeNothing) {
    part(2048);
    nand_device before = flnand;
    // Both blocks are marked, as one readable block would be enough for the reader. Unlike a
    // damaged map, this failure is returned to the caller.
    board.fio.chip()->set_worn(1);
    board.fio.chip()->set_worn(2);
    EXPECT_EQ(flprog_update_part_info_from_meta(), FLPROG_ERR_GET_META);
    EXPECT_EQ(console(), "Get meta failed\r\n");
    board.rct.sys_config = 1u << 18;  // SD/MMC
    EXPECT_EQ(flprog_update_part_info_from_meta(), 0);
    EXPECT_EQ(std::memcmp(&before, &flnand, sizeof flnand), 0);
}

// ---- comparison ------------------------------------------------------------------

TEST_F(Meta, BlankFlashAgainstTheFirstWriteIsAChangedMapAndARewriteIsNot) {
    part(2048);
    part_meta before, first, second;
    // Erased pages read as 0xff without an error, so a blank device yields a map that differs from
    // any real layout.
    EXPECT_EQ(flprog_get_meta(&before), 0) << "erased pages read";
    ASSERT_EQ(flprog_set_meta(), 0);
    ASSERT_EQ(flprog_get_meta(&first), 0);
    EXPECT_EQ(compare_ptb(&before, &first), 1);
    // Clears the block for the second write, which then produces the same layout and must compare
    // as unchanged.
    nand_erase_block(1);
    ASSERT_EQ(flprog_set_meta(), 0);
    ASSERT_EQ(flprog_get_meta(&second), 0);
    EXPECT_EQ(compare_ptb(&first, &second), 0);
}

TEST(ComparePtb, ComparesFirstBlockAndCountOfEveryEntryOnly) {
    part_meta a;
    std::memset(&a, 0, sizeof a);
    for (int id = 0; id < RECORDED_PARTS; ++id) {
        // Every entry gets values of its own, so a comparison that mixed up entries would be
        // noticed. First blocks are multiples of ten, which the edited value 1 can never equal.
        le32_put(a.entry[id].sblk, 10 * id);
        le32_put(a.entry[id].nblk, id);
    }
    struct Case {
        const char* what;
        void (*edit)(part_meta&);
        int want;
    };
    // The count with a high byte of 1 becomes 0x01000000, which a comparison of the low bytes
    // alone would miss. Names, magic, media codes and CRC may differ without counting as a changed
    // map.
    const Case cases[] = {
        {"same", [](part_meta&) {}, 0},
        {"a partition moved", [](part_meta& m) { le32_put(m.entry[PART_LNX].sblk, 1); }, 1},
        {"a count changed", [](part_meta& m) { le32_put(m.entry[PART_CAL].nblk, 1); }, 1},
        {"a high byte of a count", [](part_meta& m) { m.entry[0].nblk[3] = 1; }, 1},
        {"names, magic, media codes and CRC",
         [](part_meta& m) {
             m.entry[3].name[0] = 'x';
             m.magic[0] ^= 1;
             m.media[2][0] ^= 1;
             m.crc32[1] ^= 1;
         },
         0},
        {"read as all 0xff", [](part_meta& m) { std::memset(&m, 0xff, sizeof m); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        part_meta b = a;
        c.edit(b);
        EXPECT_EQ(compare_ptb(&a, &b), c.want);
        // Swapping the arguments must not matter, since either side may be the blank or the older
        // map.
        EXPECT_EQ(compare_ptb(&b, &a), c.want);
    }
}

}  // namespace
