// The programming loops against the NAND model with a bad-block table in
// force: retries after a failing block, the end of the range, factory-bad
// blocks, spare data on 2048-byte pages, the bootstrap's loop, the good-block
// count; and the sector-media chunk loop against a small card.
#include "engine/prog_loops.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "nand_fixture.h"
#include "engine/spare.h"
#include "nand/bbt.h"
#include "nand/flnand.h"
#include "nand/nand.h"
#include "sim/dram.h"
#include "sim/fio.h"
#include "sm_double.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the programming loops on a simulated NAND chip or a card double and compares the result,
// the exact console text and the stored bytes. A NAND test calls attach() first, which fits a chip
// and resets the driver's table state, then sets factory marks, and then calls scan(), since the
// loops learn of bad blocks from the table built there. Write and erase faults may be set before
// or after the scan. Progress callbacks are plain functions, so their record lives in the globals
// g_calls and g_progress, which attach() and the SectorLoop constructor reset. The sector tests
// read the order and size of transfers from the card's call list.
struct Geometry {
    uint32_t main_size, spare_size, pages_per_block, blocks;
};

// A block holds 2048 * 64 = 131072 bytes here and 512 * 32 = 16384 bytes in SMALL, which the
// expected block numbers and percentages rest on.
constexpr Geometry LARGE = {2048, 64, 64, 256};
constexpr Geometry SMALL = {512, 16, 32, 256};

// Source bytes that differ per offset and hold no 0xff run.
Bytes image(size_t n, uint32_t seed = 1) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // The remainder lies between 0 and 254, so no source byte equals 0xff. Erased flash and
        // padding can therefore not pass for data.
        b[i] = static_cast<uint8_t>((x >> 16) % 255);
    }
    return b;
}

int g_calls = 0;
std::string g_progress;
// A nonzero arg leaves a question mark in the record, so a comparison of g_progress also checks
// that the loops pass 0.
int record_progress(int percent, int arg) {
    ++g_calls;
    g_progress += std::to_string(percent) + (arg == 0 ? " " : "? ");
    return 0;
}

class LoopTest : public BoardTest {
protected:
    // May be called again within a test, as the retry test does for each case, to start over with
    // a newly attached chip. Without ecc the driver is pointed at a chip entry whose ecc_mode is
    // 0.
    void attach(const Geometry& g, bool ecc = true) {
        geo = g;
        board.dram = sim::map_dram_in_place();
        chip = &board.fio.attach(sim::NandChipConfig::make(0xecda1015, 1, g.blocks,
                                                           g.pages_per_block, g.main_size,
                                                           g.spare_size));
        set_flnand_geometry(1, g.blocks, g.pages_per_block, g.main_size, g.spare_size);
        if (!ecc) {
            // The search doesn't stop at the first match, so the last entry with ecc_mode 0 is
            // taken. The list ends with a null pointer.
            for (int i = 0; G_nand_db[i] != nullptr; ++i) {
                if (G_nand_db[i]->ecc_mode == 0) nand_db_id = i;
            }
            ASSERT_GE(nand_db_id, 0);
        }
        nand_reset();
        nand_bbt_init();
        g_progress.clear();
        g_calls = 0;
    }
    // Builds the table (after the test has set factory marks) and forgets
    // its console lines.
    void scan() {
        ASSERT_EQ(nand_scan_bbt(), 0);
        board.uart.tx.clear();
    }
    void TearDown() override {
        // Rule breaches that the simulated board has noted fail the test even when its own checks
        // pass.
        for (const auto& v : board.violations) ADD_FAILURE() << v;
    }

    uint32_t block_bytes() const { return geo.main_size * geo.pages_per_block; }

    // The main areas of `pages` pages from page 0 of `block`.
    Bytes stored(uint32_t block, uint32_t pages) const {
        Bytes out;
        for (uint32_t p = 0; p < pages; ++p) {
            Bytes m = chip->main(block, p);
            out.insert(out.end(), m.begin(), m.end());
        }
        return out;
    }
    // The caller has to keep from + n within b, as the iterators are not checked.
    Bytes slice(const Bytes& b, size_t from, size_t n) const {
        return Bytes(b.begin() + from, b.begin() + from + n);
    }
    // Byte 13 of the first page's spare area holds the version of a bad-block table copy. The
    // tests ask for the last two blocks of the device, where the main copy and its mirror lie.
    uint8_t table_version(uint32_t block) const { return chip->spare(block, 0)[13]; }

    Geometry geo{};
    sim::NandChip* chip = nullptr;
};

// ---- nand_prog_block_loop ----------------------------------------------------------

constexpr uint32_t FIRST = 10;
constexpr uint32_t FAILING = 12;  // the third block of the range
constexpr uint32_t FAILING_PAGE = 5;

// The data needs five blocks and one is lost, so six are the least that will do. A count of 8
// gives blocks 10 to 17 and leaves two spare, while a count of 5 ends at block 14 and leaves the
// last half block without a place.
struct RetryCase {
    const char* name;
    bool ecc;
    uint32_t count;  // blocks of the range
    const char* failure_line;
    int result;
};

// 4.5 blocks of data: blocks 10 and 11, the third fails, then 13, 14 and
// half of 15.
TEST_F(LoopTest, FailingThirdBlockIsMarkedWornAndItsDataGoesToTheNextBlock) {
    const RetryCase cases[] = {
        {"stuck bit, no controller ECC", false, 8, "check failed. <block 12, page 5>\r\n", 0},
        {"flagged read with controller ECC", true, 8, "read failed. <block 12, page 5>\r\n", 0},
        {"no free block left", false, 5, "check failed. <block 12, page 5>\r\n", -6},
    };
    for (const RetryCase& c : cases) {
        SCOPED_TRACE(c.name);
        attach(LARGE, c.ecc);
        const uint32_t len = block_bytes() * 9 / 2;
        const Bytes data = image(len);
        if (c.ecc) {
            // Two wrong bits: more than the re-check lets pass.
            chip->flip_data_bit(FAILING, FAILING_PAGE, 100, 3);
            chip->flip_data_bit(FAILING, FAILING_PAGE, 1500, 6);
        } else {
            // The source byte that belongs at offset 700 of page 5 in the third block. Bit 2 is
            // then stuck at the opposite of its value there, so the read-back is sure to differ
            // whatever the data holds.
            const uint8_t byte = data[2 * block_bytes() + FAILING_PAGE * 2048 + 700];
            chip->stick_bit(FAILING, FAILING_PAGE, 700, 2, (byte & 4) == 0);
        }
        // Something left in the block after the range, to see it erased.
        for (uint32_t b = FIRST; b < FIRST + c.count; ++b) chip->poke_main(b, 40, 0, Bytes(8, 0));
        scan();
        // Taken after the scan, which writes the table, so that the later difference of 1 comes
        // from marking the worn block alone.
        const uint8_t main_version = table_version(LARGE.blocks - 1);
        const uint8_t mirror_version = table_version(LARGE.blocks - 2);
        EXPECT_EQ(nand_prog_block_loop(data.data(), len, FIRST, c.count, output_progress), c.result);

        // Progress is reported once per finished block: one of 4.5 blocks is 22%, two are 44%. The
        // failed block adds no report, and its data counts only once it is stored in block 13, at
        // 66%.
        std::string want = "progress: 22%\rprogress: 44%\r" + std::string(c.failure_line) +
                           "late developed bad block. <block 12>\r\nTry next block...\r\n"
                           "progress: 66%\rprogress: 88%\r";
        want += c.result == 0 ? "progress: 100%\r"
                              : "Not enough space for programming this partition!\r\n";
        EXPECT_EQ(board.uart.tx, want);

        // The failed block: worn marks in pages 2 and 3, the table entry, and
        // both copies rewritten with their versions raised.
        for (uint32_t page = 2; page < 4; ++page) EXPECT_EQ(chip->spare(FAILING, page)[0], 0x00);
        // The first two pages keep an untouched marker byte, so a worn block can be told from one
        // that was bad from the factory.
        EXPECT_EQ(chip->spare(FAILING, 0)[0], 0xff);
        EXPECT_EQ(chip->spare(FAILING, 1)[0], 0xff);
        EXPECT_EQ(nand_isbad_bbt(FAILING), BLOCK_WORN);
        EXPECT_EQ(table_version(LARGE.blocks - 1), main_version + 1);
        EXPECT_EQ(table_version(LARGE.blocks - 2), mirror_version + 1);

        // Blocks before the failure keep their data; the next block takes the
        // third block's data from its page 0.
        const uint32_t ppb = LARGE.pages_per_block;
        // Compared also in the case that runs out of blocks: a failed call leaves the blocks
        // already written as they are.
        EXPECT_EQ(stored(10, ppb), slice(data, 0, block_bytes()));
        EXPECT_EQ(stored(11, ppb), slice(data, block_bytes(), block_bytes()));
        EXPECT_EQ(stored(13, ppb), slice(data, 2 * block_bytes(), block_bytes()));
        if (c.result == 0) {
            EXPECT_EQ(stored(14, ppb), slice(data, 3 * block_bytes(), block_bytes()));
            EXPECT_EQ(stored(15, ppb / 2), slice(data, 4 * block_bytes(), block_bytes() / 2))
                << "the half block carries the last bytes";
            EXPECT_FALSE(chip->main_programmed(15, ppb / 2)) << "the rest of the last block stays erased";
            EXPECT_TRUE(chip->block_erased(16));
            EXPECT_TRUE(chip->block_erased(17)) << "the block after the data is erased";
        }
    }
}

TEST_F(LoopTest, FactoryBadBlocksArePassedOverAndNeverErased) {
    attach(SMALL);
    chip->set_factory_bad(11);
    chip->set_factory_bad(13, 1);
    scan();
    // 2 * 16384 + 700 = 33468 bytes: two full blocks, then one full page and 188 bytes of another.
    // With 11 and 13 bad, the data goes to blocks 10, 12 and 14.
    const uint32_t len = block_bytes() * 2 + 700;  // ends inside a page
    const Bytes data = image(len);
    EXPECT_EQ(nand_prog_block_loop(data.data(), len, FIRST, 6, record_progress), 0);
    EXPECT_EQ(board.uart.tx,
              "initial bad block. <block 11>\r\nTry next block...\r\n"
              "initial bad block. <block 13>\r\nTry next block...\r\n");
    // Three reports for three programmed blocks, none for those passed over. The numbers fit a
    // division by a hundredth of the length, 334 bytes: 16384 / 334 gives 49 and 32768 / 334 gives
    // 98.
    EXPECT_EQ(g_progress, "49 98 100 ");
    EXPECT_EQ(stored(10, SMALL.pages_per_block), slice(data, 0, block_bytes()));
    EXPECT_EQ(stored(12, SMALL.pages_per_block), slice(data, block_bytes(), block_bytes()));
    // The last page is padded with 0xff; nothing is read past the data.
    Bytes last = slice(data, 2 * block_bytes(), 700);
    last.resize(2 * 512, 0xff);
    EXPECT_EQ(stored(14, 2), last);
    EXPECT_FALSE(chip->main_programmed(14, 2));
    EXPECT_EQ(chip->erase_count(11), 0u);
    EXPECT_EQ(chip->erase_count(13), 0u);
    // Block 15 receives no data but is still erased once, because the loop erases what is left of
    // the range.
    EXPECT_EQ(chip->erase_count(15), 1u);
}

TEST_F(LoopTest, FailedEraseMarksTheBlockAndMovesOn) {
    attach(LARGE);
    chip->fail_erase(FIRST);
    scan();
    const Bytes data = image(3000);
    // The second block of the range takes the data. A null callback is allowed and means no
    // progress output, so the console holds the failure lines alone.
    EXPECT_EQ(nand_prog_block_loop(data.data(), 3000, FIRST, 2, nullptr), 0);
    EXPECT_EQ(board.uart.tx, "erase failed. <block 10>\r\nTry next block...\r\n");
    EXPECT_EQ(nand_isbad_bbt(FIRST), BLOCK_WORN);
    EXPECT_EQ(slice(stored(11, 2), 0, 3000), data);
}

TEST_F(LoopTest, RangesWithoutABlockToWalkEndWithNotEnoughSpace) {
    struct Case {
        const char* name;
        uint32_t first, count, banks;
    };
    // In the second case 0xfffffff0 + 0x20 wraps to 0x10 in 32 bits, so the end of the range lies
    // below its start.
    const Case cases[] = {
        {"empty range", FIRST, 0, 1},
        {"first block + count wraps", 0xfffffff0u, 0x20, 1},
        {"range past the device", LARGE.blocks, 4, 1},
        {"no die answered", 0, 8, 0},
    };
    attach(LARGE);
    scan();
    const Bytes data = image(4096);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board.uart.tx.clear();
        flnand.banks = c.banks;
        // Snapshots of the chip's counters. That they don't move shows that such a range is turned
        // down without erasing or reading anything, marker bytes included.
        const uint64_t erases = chip->erases, reads = chip->spare_reads + chip->main_reads;
        EXPECT_EQ(nand_prog_block_loop(data.data(), 4096, c.first, c.count, nullptr), -6);
        EXPECT_EQ(board.uart.tx, "Not enough space for programming this partition!\r\n");
        EXPECT_EQ(chip->erases, erases);
        EXPECT_EQ(chip->spare_reads + chip->main_reads, reads);
    }
}

TEST_F(LoopTest, SpareDataFillsTheFreeRegionsAndKeepsMarkerAndEcc) {
    attach(LARGE);
    scan();
    flnand.spare_data = 1;
    // With spare data on, each page takes 2048 main bytes and 64 spare bytes from the source, so
    // page n starts at n * 2112 and not at n * 2048.
    const uint32_t page_src = 2048 + 64;
    const uint32_t len = 3 * page_src + 1000;  // the fourth page only partly given
    const Bytes data = image(len);
    EXPECT_EQ(nand_prog_block_loop(data.data(), len, FIRST, 2, nullptr), 0);
    EXPECT_EQ(board.uart.tx, "");

    // Offset and length of each free region. They add up to 40 bytes, filled in order from the
    // start of the page's 64 spare source bytes, so the last 24 of those are not stored.
    const int regions[][2] = {{1, 7}, {13, 3}, {17, 7}, {29, 3}, {33, 7}, {45, 3}, {49, 7}, {61, 3}};
    for (uint32_t page = 0; page < 4; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        Bytes src(data.begin() + page * page_src,
                  data.begin() + std::min<size_t>(len, (page + 1) * page_src));
        src.resize(page_src, 0xff);
        const Bytes main(src.begin(), src.begin() + 2048);
        EXPECT_EQ(chip->main(FIRST, page), main);
        Bytes want(64, 0xff);
        // The spare bytes of a source page begin right after its 2048 main bytes.
        size_t next = 2048;
        for (auto& r : regions) {
            for (int i = 0; i < r[1]; ++i) want[r[0] + i] = src[next++];
        }
        // The ECC of each 512-byte sector is worked out from the main data and expected at spare
        // offsets 8, 24, 40 and 56. These places lie outside the free regions, so source bytes
        // must not reach them.
        for (unsigned k = 0; k < 4; ++k) sim::ecc_sector(main.data() + 512 * k, &want[16 * k + 8]);
        EXPECT_EQ(chip->spare(FIRST, page), want);
    }
    EXPECT_FALSE(chip->main_programmed(FIRST, 4));
}

TEST_F(LoopTest, SpareCheckFailureRetriesInTheNextBlock) {
    attach(SMALL);
    scan();
    flnand.spare_data = 1;
    chip->flip_spare_bit(FIRST, 1, 12, 0);  // a free byte of page 1
    const uint32_t len = 3 * (512 + 16);
    const Bytes data = image(len);
    EXPECT_EQ(nand_prog_block_loop(data.data(), len, FIRST, 2, nullptr), 0);
    EXPECT_EQ(board.uart.tx,
              "oob check failed. <block 10, page 1>\r\n"
              "late developed bad block. <block 10>\r\nTry next block...\r\n");
    // Source pages are 512 + 16 = 528 bytes long, so the main data of page 1 starts at offset 528.
    // It is found in the next block after the spare mismatch, although its main data had been
    // sound in the first.
    EXPECT_EQ(chip->main(FIRST + 1, 1), slice(data, 528, 512));
}

// ---- nand_prog_block_loop_ns -------------------------------------------------------

TEST_F(LoopTest, BootstrapLoopFailsAtItsFirstPageErrorWithoutMarking) {
    attach(LARGE, false);
    const Bytes data = image(2048);
    // Sticks bit 0 of byte 9 at the opposite of what the data needs, so page 0 can't verify.
    chip->stick_bit(FIRST, 0, 9, 0, (data[9] & 1) == 0);
    chip->set_factory_bad(FIRST + 1);
    scan();
    // Marking a block would program spare bytes, so an unchanged count shows that no mark was
    // written to the chip, and the table lookup below shows the same for the table.
    const uint64_t spare_programs = chip->spare_programs;
    EXPECT_EQ(nand_prog_block_loop_ns(data.data(), 2048, FIRST, 1, record_progress), -6);
    EXPECT_EQ(board.uart.tx, "check failed. <block 10, page 0>\r\n");
    EXPECT_EQ(chip->spare_programs, spare_programs) << "nothing is marked";
    EXPECT_EQ(nand_isbad_bbt(FIRST), BLOCK_GOOD);
    EXPECT_EQ(g_calls, 0);

    board.uart.tx.clear();
    EXPECT_EQ(nand_prog_block_loop_ns(data.data(), 2048, FIRST, 0, nullptr), -6);
    EXPECT_EQ(board.uart.tx, "") << "no message of its own for an empty range";
    // The range is the factory-bad block alone. It is passed over with the usual line, and the
    // call fails because no block is left.
    EXPECT_EQ(nand_prog_block_loop_ns(data.data(), 2048, FIRST + 1, 1, nullptr), -6);
    EXPECT_EQ(board.uart.tx, "initial bad block. <block 11>\r\nTry next block...\r\n")
        << "nor for a range used up";
}

TEST_F(LoopTest, BootstrapLoopProgramsABlockWhoseEraseFailed) {
    attach(LARGE);
    scan();
    chip->fail_erase(FIRST);
    const Bytes data = image(2000);
    flnand.spare_data = 1;  // never used by the bootstrap loop
    // Unlike nand_prog_block_loop, this loop goes on with a block whose erase failed. The block
    // was blank already, so the page verifies and the result is 0.
    EXPECT_EQ(nand_prog_block_loop_ns(data.data(), 2000, FIRST, 1, record_progress), 0);
    EXPECT_EQ(board.uart.tx, "erase failed. <block 10>\r\nTry to program...\r\n");
    Bytes want = data;
    want.resize(2048, 0xff);
    EXPECT_EQ(chip->main(FIRST, 0), want);
    EXPECT_EQ(g_progress, "100 ");
    EXPECT_EQ(nand_isbad_bbt(FIRST), BLOCK_GOOD);
}

// ---- check_block_alloc -------------------------------------------------------------

TEST_F(LoopTest, BlockAllocationCountsTheFactoryBadBlocksWalked) {
    attach(LARGE);
    chip->set_factory_bad(11);
    chip->set_factory_bad(13);
    chip->set_worn(12);
    scan();
    struct Case {
        uint32_t first, count, stride, want;
    };
    const Case cases[] = {
        {FIRST, 3, 1, 5},   // 10, 11 bad, 12 worn counts as usable, 13 bad, 14
        {FIRST, 3, 2, 3},   // 10, 12, 14: none factory bad
        {11, 1, 1, 2},      // 11 bad, then 12
        {FIRST, 0, 1, 0},
        {LARGE.blocks - 2, 5, 1, 5},  // stops at the device's last block
    };
    for (const Case& c : cases) {
        // The count goes in as the number of usable blocks wanted and comes back as the number of
        // blocks walked to get them, factory-bad ones included. From block 10, three usable blocks
        // take a walk of five: 10, 12 and 14, with 11 and 13 passed over.
        uint32_t count = c.count;
        check_block_alloc(c.first, &count, c.stride);
        EXPECT_EQ(count, c.want) << "from " << c.first << " stride " << c.stride;
    }
    EXPECT_EQ(board.uart.tx, "");
}

// ---- sm_prog_sector_loop -------------------------------------------------------------

class SectorLoop : public ::testing::Test {
protected:
    SectorLoop() : card(sm_double::install()) {
        board.dram = sim::map_dram_in_place();
        sim::set_current_board(&board);
        g_progress.clear();
        g_calls = 0;
    }
    // The destructor's body runs before the members are destroyed, so the global board pointer is
    // cleared while board still exists.
    ~SectorLoop() override {
        sm_double::uninstall();
        sim::set_current_board(nullptr);
    }
    sim::Board board;
    sm_double::Card& card;
};

TEST_F(SectorLoop, WritesChunksOf32SectorsAndPadsTheTail) {
    const uint32_t len = 16384 + 100;
    const Bytes data = image(len);
    EXPECT_EQ(sm_prog_sector_loop(data.data(), len, 1000, 64, record_progress), 0);
    // Each of the two chunks is a write followed by its read-back, so calls 0 and 2 are the writes
    // and 1 and 3 the reads.
    ASSERT_EQ(card.calls.size(), 4u);
    EXPECT_EQ(card.calls[0].op + " " + std::to_string(card.calls[0].sector) + " " +
                  std::to_string(card.calls[0].count),
              "write 1000 16384");
    // Sectors advance by 32 per chunk, from 1000 to 1032, while the recorded count is in bytes.
    // The tail of 100 bytes is transferred as 104, filled up with 0xff.
    EXPECT_EQ(card.calls[2].op + " " + std::to_string(card.calls[2].sector) + " " +
                  std::to_string(card.calls[2].count),
              "write 1032 104");
    EXPECT_EQ(card.calls[3].op, "read");
    EXPECT_EQ(card.calls[3].count, 104u);
    Bytes want = data;
    want.resize(16384 + 104, 0xff);
    EXPECT_EQ(card.read_bytes(1000, 16384 + 104), want);
    EXPECT_EQ(g_progress, "99 100 ");
    EXPECT_EQ(board.uart.tx, "");
}

TEST_F(SectorLoop, EmptyRangesAndBodiesWriteNothing) {
    const Bytes data = image(1024);
    // A range without sectors yields 0 although there was a body to store. A caller for whom that
    // is no success has to notice it, as the restore does when it returns FLPROG_ERR_PROG for such
    // a partition.
    EXPECT_EQ(sm_prog_sector_loop(data.data(), 1024, 8, 0, record_progress), 0);
    EXPECT_EQ(sm_prog_sector_loop(data.data(), 0, 8, 4, record_progress), 0);
    EXPECT_EQ(sm_prog_sector_loop(data.data(), 1024, 8, 1, record_progress), -1)
        << "longer than the range";
    // Not even a read has reached the card after the three calls, including the one refused
    // because 1024 bytes exceed a single sector.
    EXPECT_TRUE(card.calls.empty());
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(board.uart.tx, "image longer than its sector range\r\n");
    EXPECT_EQ(sm_prog_sector_loop(data.data(), 1024, 8, 2, nullptr), 0) << "exactly the range";
}

// Sector numbers are 32 bits: a range whose end passes 2^32 would bring
// later chunks round to sector 0, so it is refused before any write, also
// for an empty body; one that ends exactly at 2^32 is a range like any
// other.
TEST_F(SectorLoop, RangePastTheLastSectorNumberIsRefusedBeforeAnyWrite) {
    struct Case {
        uint32_t start, count, len;
        int result;
        const char* writes;  // "sector bytes" of each write
    };
    // 0xfffffff0 + 64 passes 2^32 and would wrap to 0x30, whereas 0xffffffc0 + 64 is exactly 2^32,
    // which is 0 in 32 bits and must still be accepted. Its second chunk starts at 4294967232 + 32
    // = 4294967264.
    const Case cases[] = {
        {0xfffffff0u, 64, 16384 + 100, -1, ""},
        {0xfffffff0u, 64, 512, -1, ""},  // the data would fit below 2^32
        {0xfffffff0u, 64, 0, -1, ""},    // an empty body: no data recorded as written there either
        {0xffffffc0u, 64, 32768, 0, "4294967232 16384 4294967264 16384 "},
    };
    const Bytes data = image(32768);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " + " + std::to_string(c.count));
        card.calls.clear();
        board.uart.tx.clear();
        EXPECT_EQ(sm_prog_sector_loop(data.data(), c.len, c.start, c.count, nullptr), c.result);
        std::string writes;
        for (const auto& call : card.calls) {
            if (call.op == "write") writes += std::to_string(call.sector) + " " + std::to_string(call.count) + " ";
        }
        EXPECT_EQ(writes, c.writes);
        EXPECT_EQ(board.uart.tx, c.result < 0 ? "sector range runs past the last sector number\r\n" : "");
    }
}

TEST_F(SectorLoop, EveryFailedChunkIsReportedAndFailsTheCall) {
    // The card already holds the right data when a fault strikes, so comparing bytes would not
    // reveal a failed write or read. These cases pass only if the loop also heeds the results of
    // the transfers themselves.
    struct Case {
        const char* name;
        void (*inject)(sm_double::Card&);
        const char* line;
    };
    const Case cases[] = {
        {"verify, last byte of the first chunk",
         [](sm_double::Card& c) {
             c.corrupt_read_byte = 16383;
             c.corrupt_reads = 1;
         },
         "writing sector 64 len 16384 ... failed in verify\r\n"},
        {"write fails over matching old data", [](sm_double::Card& c) { c.failing_writes = {0}; },
         "writing sector 64 len 16384 ... failed in program\r\n"},
        {"read-back fails over a matching check_buf",
         [](sm_double::Card& c) { c.failing_reads = {1}; },
         "writing sector 96 len 3616 ... failed in read back\r\n"},
    };
    // The second chunk repeats the start of the first, so that a read-back
    // that fails leaves check_buf holding bytes equal to it.
    Bytes data = image(16384);
    // 3616 bytes make the total 20000, so the second chunk starts at sector 64 + 32 = 96, as the
    // third case's line says.
    data.insert(data.end(), data.begin(), data.begin() + 3616);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A good first pass leaves the data on the card.
        ASSERT_EQ(sm_prog_sector_loop(data.data(), 20000, 64, 40, nullptr), 0);
        // Fault lists count transfers from 0, so the counters are cleared after the first pass.
        // Write 0 is then the first chunk's write of the second pass, and read 1 the second
        // chunk's read-back.
        card.writes = card.reads = 0;
        board.uart.tx.clear();
        // Comes after the good first pass, which would otherwise use up the fault or fail on it.
        c.inject(card);
        EXPECT_EQ(sm_prog_sector_loop(data.data(), 20000, 64, 40, record_progress), -1);
        EXPECT_EQ(board.uart.tx, c.line);
        EXPECT_EQ(card.writes, 2u) << "the second chunk is still written";
        // The lists would otherwise still be in force when the next case makes its good first
        // pass.
        card.failing_writes.clear();
        card.failing_reads.clear();
    }
}

}  // namespace
