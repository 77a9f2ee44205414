// The spare-area rules: free regions, marker classification and marking a
// block worn, on both page sizes, against the NAND model.
#include "engine/spare.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "nand_fixture.h"
#include "nand/bbt.h"
#include "nand/flnand.h"
#include "nand/nand.h"
#include "sim/dram.h"
#include "sim/fio.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- free regions ----------------------------------------------------------

Bytes counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
    return b;
}

TEST(SpareFill, SmallPageFillsBothRegionsAndLeavesMarkerAndEccErased) {
    Bytes src = counting(10);
    Bytes oob(16, 0x00);
    ASSERT_EQ(nand_fill_oob(src.data(), oob.data(), 512, 16), 0);
    Bytes want = {0, 1, 2, 3, 4, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 5, 6, 7, 8, 9};
    EXPECT_EQ(oob, want);
}

TEST(SpareFill, LargePageFillsTheEightRegionsInOrder) {
    Bytes src = counting(40);
    for (auto& b : src) b = static_cast<uint8_t>(b + 0x40);  // no 0xff among them
    Bytes oob(64, 0x00);
    ASSERT_EQ(nand_fill_oob(src.data(), oob.data(), 2048, 64), 0);
    Bytes want(64, 0xff);
    const int runs[][2] = {{1, 7}, {13, 3}, {17, 7}, {29, 3}, {33, 7}, {45, 3}, {49, 7}, {61, 3}};
    size_t next = 0;
    for (auto& r : runs) {
        for (int i = 0; i < r[1]; ++i) want[r[0] + i] = src[next++];
    }
    EXPECT_EQ(next, 40u);
    EXPECT_EQ(oob, want);
}

TEST(SpareFill, OtherMainSizeIsRefusedWithTheBufferUntouched) {
    Bytes src = counting(40);
    Bytes oob(64, 0x5a);
    EXPECT_EQ(nand_fill_oob(src.data(), oob.data(), 4096, 64), -1);
    EXPECT_EQ(oob, Bytes(64, 0x5a));
}

struct CompareCase {
    uint32_t main_size;
    std::vector<unsigned> differing_bytes;
    int regions;
};

TEST(SpareCompare, CountsTheFreeRegionsThatDiffer) {
    const CompareCase cases[] = {
        {2048, {}, 0},
        {2048, {63}, 1},          // last byte of the last region
        {2048, {1}, 1},
        {2048, {0, 8, 16, 32, 48, 11, 12}, 0},  // marker, ECC and unused bytes
        {2048, {1, 7, 13}, 2},    // two bytes of one region count once
        {2048, {1, 13, 17, 29, 33, 45, 49, 61}, 8},
        {512, {4}, 1},
        {512, {5, 6, 7, 8, 9, 10}, 0},
        {512, {0, 15}, 2},
    };
    for (const auto& c : cases) {
        const uint32_t spare = c.main_size == 512 ? 16 : 64;
        Bytes a(spare, 0xff), b(spare, 0xff);
        for (unsigned i : c.differing_bytes) b[i] = 0x00;
        EXPECT_EQ(memcmp_oob(a.data(), b.data(), c.main_size), c.regions)
            << "main size " << c.main_size << ", " << c.differing_bytes.size() << " bytes differ";
    }
    Bytes a(64, 0xff);
    EXPECT_EQ(memcmp_oob(a.data(), a.data(), 1024), -1);
}

// ---- markers on the chip -----------------------------------------------------

struct Geometry {
    uint32_t main_size, spare_size, pages_per_block, blocks;
    uint32_t marker;  // marker byte in a page's spare
};

const Geometry SMALL = {512, 16, 32, 1024, 5};
const Geometry LARGE = {2048, 64, 64, 1024, 0};

class SpareMarkers : public BoardTest, public ::testing::WithParamInterface<Geometry> {
protected:
    SpareMarkers() {
        const Geometry& g = GetParam();
        board.dram = sim::map_dram_in_place();
        chip = &board.fio.attach(sim::NandChipConfig::make(0xecda1015, 1, g.blocks,
                                                           g.pages_per_block, g.main_size,
                                                           g.spare_size));
        set_flnand_geometry(1, g.blocks, g.pages_per_block, g.main_size, g.spare_size);
        nand_reset();
        nand_bbt_init();
    }
    ~SpareMarkers() override { EXPECT_TRUE(board.violations.empty()) << board.violations[0]; }

    sim::NandChip* chip;
};

constexpr uint32_t BLOCK = 37;
constexpr int SPARE_READ_FAILS = -1;  // as a marker's page: the spare read fails

struct MarkerCase {
    std::vector<std::pair<int, uint8_t>> markers;  // page (or SPARE_READ_FAILS), value
    bad_block_class want;
};

TEST_P(SpareMarkers, ClassifiesByTheFirstSetMarkerInPageOrder) {
    const MarkerCase cases[] = {
        {{}, BLOCK_GOOD},
        {{{0, 0x00}}, BLOCK_FACTORY_BAD},
        {{{1, 0xf0}}, BLOCK_FACTORY_BAD},  // any value but 0xff is set
        {{{2, 0x00}}, BLOCK_WORN},
        {{{3, 0xfe}}, BLOCK_WORN},
        {{{0, 0x00}, {2, 0x00}}, BLOCK_FACTORY_BAD},
        {{{SPARE_READ_FAILS, 0}}, BLOCK_FACTORY_BAD},
        {{{SPARE_READ_FAILS, 0}, {3, 0x00}}, BLOCK_FACTORY_BAD},
    };
    uint32_t block = BLOCK;
    for (const auto& c : cases) {
        bool read_fails = false;
        for (auto [page, value] : c.markers) {
            if (page == SPARE_READ_FAILS) {
                chip->fail_spare_read(block, 0);
                read_fails = true;
            } else if (page < 2) {
                chip->set_factory_bad(block, page, value);
            } else {
                chip->set_worn(block, page, value);
            }
        }
        board.uart.tx.clear();
        EXPECT_EQ(_nand_is_bad_block(block), c.want) << "block " << block;
        EXPECT_EQ(board.uart.tx,
                  read_fails ? "check bad block failed >> read spare data error.\r\n" : "");
        ++block;
    }
}

TEST_P(SpareMarkers, MarkingWritesZeroIntoTheMarkersOfPages2And3Only) {
    ASSERT_EQ(nand_mark_bad_block(BLOCK), 0);
    const Geometry& g = GetParam();
    for (uint32_t page = 0; page < 4; ++page) {
        Bytes want(g.spare_size, 0xff);
        if (page >= 2) want[g.marker] = 0x00;
        EXPECT_EQ(chip->spare(BLOCK, page), want) << "page " << page;
    }
    EXPECT_EQ(board.uart.tx, "");
    // No table in force: nothing but the two spares was programmed.
    EXPECT_EQ(chip->spare_programs, 2u);
    EXPECT_EQ(chip->main_programs, 0u);
    EXPECT_EQ(_nand_is_bad_block(BLOCK), BLOCK_WORN);
}

TEST_P(SpareMarkers, MarkingFailuresStopWithTheirLine) {
    chip->marker_wont_stick(BLOCK, 3);
    EXPECT_EQ(nand_mark_bad_block(BLOCK), -1);
    EXPECT_EQ(board.uart.tx,
              "mark bad block failed >> verify failed at block " + std::to_string(BLOCK) + "\r\n");

    board.uart.tx.clear();
    chip->fail_program(BLOCK + 1, 2);
    EXPECT_EQ(nand_mark_bad_block(BLOCK + 1), -1);
    EXPECT_EQ(board.uart.tx, "mark bad block failed >> write spare data error.\r\n");
    EXPECT_EQ(chip->spare(BLOCK + 1, 3), Bytes(GetParam().spare_size, 0xff))
        << "page 3 is not tried after page 2 failed";

    board.uart.tx.clear();
    chip->fail_spare_read(BLOCK + 2, 3);
    EXPECT_EQ(nand_mark_bad_block(BLOCK + 2), -1);
    EXPECT_EQ(board.uart.tx, "mark bad block failed >> read spare data error.\r\n");
}

INSTANTIATE_TEST_SUITE_P(PageSizes, SpareMarkers, ::testing::Values(SMALL, LARGE),
                         [](const auto& info) {
                             return info.param.main_size == 512 ? std::string("Small")
                                                                : std::string("Large");
                         });

}  // namespace
