// In the host build the scratch area sits where the board has it, inside the
// simulated DRAM window, so that what the program writes there is what the
// simulated DMA reads.
#include <gtest/gtest.h>

#include "bld/hugebuf.h"
#include "sim/dram.h"

TEST(ScratchArea, LiesInTheSimulatedDramWindowAtTheBoardAddress) {
    u8* dram = sim::map_dram_in_place();
    ASSERT_NE(dram, nullptr);
    EXPECT_EQ(reinterpret_cast<u32>(g_hugebuf_addr), 0xca900000u);
    g_hugebuf_addr[0] = 0x5a;
    g_hugebuf_addr[HUGEBUF_SIZE - 1] = 0xa5;
    EXPECT_EQ(dram[0xca900000 - sim::DRAM_BASE], 0x5a);
    EXPECT_EQ(dram[0xca900000 - sim::DRAM_BASE + HUGEBUF_SIZE - 1], 0xa5);
}
