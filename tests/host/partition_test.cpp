// Partition names, sizes and media codes.
#include <gtest/gtest.h>

#include <cstring>

#include "board_fixture.h"
#include "engine/partition.h"

namespace {

// set_part_dev keeps entries that already hold a code, so codes left in this global by another
// test would change the results. Zeroing it on both sides of a test prevents that in either
// direction.
class Partition : public BoardTest {
protected:
    Partition() { std::memset(g_part_dev, 0, sizeof g_part_dev); }
    ~Partition() override { std::memset(g_part_dev, 0, sizeof g_part_dev); }
};

TEST_F(Partition, SizesFillFifteenWordsAndLeaveTheRest) {
    // The two words past the fifteenth are guards that must keep the fill pattern. An entry
    // skipped among the first fifteen would show the pattern instead of its size.
    u32 sizes[17];
    for (u32& s : sizes) s = 0xdeadbeef;
    get_part_size(sizes);
    const u32 want[15] = {0x800,   0x40000,  0x200000,  0x40000,   0,        0x1400000, 0x800000, 0x1400000,
                          0,       0x2400000, 0x800000, 0x3c00000, 0x1e00000, 0x40000,  0x800000};
    for (int id = 0; id < 15; ++id) EXPECT_EQ(sizes[id], want[id]) << g_part_str[id];
    EXPECT_EQ(sizes[15], 0xdeadbeefu);
    EXPECT_EQ(sizes[16], 0xdeadbeefu);
    EXPECT_STREQ(g_part_str[PART_SWP], "swp");
    EXPECT_STREQ(g_part_str[PART_STG2], "stg2");
    EXPECT_STREQ(g_part_str[PART_ALL], "all");
}

TEST_F(Partition, BootMediumGivesEveryUnsetPartitionItsCode) {
    struct Case {
        u32 straps;
        int result;
        u32 code;
    };
    const Case cases[] = {
        {0, 0, MEDIA_NAND},                // NAND boot, bits 0x1
        {1u << 18, 0, MEDIA_SECTOR},       // SD/MMC boot, bits 0x40
        {1u << 16, -1, MEDIA_UNSET},       // bits 0x4: no storage path
        {1u << 10 | 1, -1, MEDIA_UNSET},   // bits 0: no storage path
    };
    for (const Case& c : cases) {
        // Without this, the codes set by the previous case would be kept and the new straps would
        // have no effect.
        std::memset(g_part_dev, 0, sizeof g_part_dev);
        g_part_dev[PART_PRF] = MEDIA_NAND_NO_BLOCKS;  // already set: kept
        board.rct.sys_config = c.straps;
        EXPECT_EQ(set_part_dev(), c.result);
        for (u32 id = 0; id < RECORDED_PARTS; ++id) {
            EXPECT_EQ(get_part_dev(id), id == PART_PRF ? MEDIA_NAND_NO_BLOCKS : c.code)
                << "straps " << c.straps << ", " << g_part_str[id];
        }
    }
}

// The first call leaves no entry unset, so the SD/MMC straps seen by the second have nothing to
// fill, and it still reports success.
TEST_F(Partition, SecondCallChangesNothing) {
    EXPECT_EQ(set_part_dev(), 0);
    board.rct.sys_config = 1u << 18;
    EXPECT_EQ(set_part_dev(), 0);
    for (u32 id = 0; id < RECORDED_PARTS; ++id) EXPECT_EQ(get_part_dev(id), MEDIA_NAND);
}

// A bad id produces no return code to compare, so the test expects the call not to come back.
TEST_F(Partition, IdAboveNineteenStopsTheProgram) { EXPECT_HANGS(get_part_dev(20)); }

}  // namespace
