// The simulated NAND part's raw image: every page's main then spare bytes in
// page order over all dies, read back into sparse storage, with the blocks
// delivered bad told by their markers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/fio.h"

namespace {

using sim::NandChip;
using sim::NandChipConfig;

std::vector<uint8_t> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SimNandRaw : public testing::TestWithParam<NandChipConfig> {
protected:
    std::string path(const std::string& name) {
        return testing::TempDir() + "sim_nand_raw_" + std::to_string(getpid()) + "_" + name;
    }
};

TEST_P(SimNandRaw, ImageRoundTripKeepsContentsSparseAndBadBlocks) {
    const NandChipConfig cfg = GetParam();
    const uint32_t m = cfg.main_size, s = cfg.spare_size, marker = m == 512 ? 5 : 0;
    const uint32_t last = cfg.blocks() - 1;  // on the last die
    sim::Board board;
    NandChip& chip = board.fio.attach(cfg);
    chip.set_factory_bad(3);           // marker of page 0
    chip.set_factory_bad(5, 1, 0xf0);  // marker of page 1
    chip.set_worn(7);                  // marker of page 2: not delivered bad
    std::vector<uint8_t> data(m), spare(s, 0xff);
    for (uint32_t i = 0; i < m; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    spare[s - 1] = 0x12;
    chip.program(last * cfg.pages_per_block + 4, data.data(), spare.data());
    chip.poke_spare(9, 0, s - 1, {0x34});  // spare bytes only, marker left
    chip.poke_main(10, 0, 0, {0xff});      // stored, yet blank throughout
    ASSERT_EQ(chip.stored_pages(), 6u);

    std::string raw = path("image.raw"), error;
    ASSERT_TRUE(chip.save_raw(raw, &error)) << error;
    std::vector<uint8_t> bytes = slurp(raw);
    ASSERT_EQ(bytes.size(), uint64_t{cfg.pages()} * (m + s));
    ASSERT_EQ(bytes.size(), chip.raw_size());
    // Page n at n x (main + spare), main then spare.
    uint64_t at = uint64_t{last * cfg.pages_per_block + 4} * (m + s);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin() + at));
    EXPECT_EQ(bytes[at + m + s - 1], 0x12);
    EXPECT_EQ(bytes[uint64_t{3} * cfg.pages_per_block * (m + s) + m + marker], 0x00);
    EXPECT_EQ(bytes[at - 1], 0xff);

    sim::Board other;
    NandChip& copy = other.fio.attach(cfg);
    ASSERT_TRUE(copy.load_raw(raw, &error)) << error;
    EXPECT_EQ(copy.stored_pages(), 5u);  // the blank page is not stored
    for (uint32_t b : {3u, 5u, 7u, 9u, 10u, last}) {
        for (uint32_t p = 0; p < 6; ++p) {
            EXPECT_EQ(copy.main(b, p), chip.main(b, p)) << b << " " << p;
            EXPECT_EQ(copy.spare(b, p), chip.spare(b, p)) << b << " " << p;
        }
    }
    EXPECT_TRUE(copy.factory_bad(3));
    EXPECT_TRUE(copy.factory_bad(5));
    EXPECT_FALSE(copy.factory_bad(7));
    EXPECT_FALSE(copy.factory_bad(9));
    EXPECT_TRUE(copy.main_programmed(last, 4));
    EXPECT_FALSE(copy.main_programmed(9, 0));  // only its spare was written

    // Saving again gives the same bytes; a failed save leaves the file.
    std::string again = path("again.raw");
    ASSERT_TRUE(copy.save_raw(again, &error)) << error;
    EXPECT_EQ(slurp(again), bytes);
    EXPECT_FALSE(copy.save_raw(path("no-such-dir") + "/x.raw", &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;

    // A file one byte short or long is refused and changes nothing.
    for (long delta : {-1L, 1L}) {
        ASSERT_EQ(truncate(again.c_str(), static_cast<off_t>(bytes.size() + delta)), 0);
        EXPECT_FALSE(copy.load_raw(again, &error));
        EXPECT_NE(error.find("is not the part's raw size " + std::to_string(bytes.size())),
                  std::string::npos)
            << error;
        EXPECT_EQ(copy.stored_pages(), 5u);
        EXPECT_TRUE(copy.factory_bad(3));
    }
    EXPECT_FALSE(copy.load_raw(path("missing.raw"), &error));
    EXPECT_EQ(copy.stored_pages(), 5u);
    std::remove(raw.c_str());
    std::remove(again.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    PageSizes, SimNandRaw,
    testing::Values(NandChipConfig::make(0xec76a5c0, 1, 64, 32, 512, 16),
                    NandChipConfig::make(0xecda1015, 2, 16, 64, 2048, 64)),
    [](const testing::TestParamInfo<NandChipConfig>& info) {
        return info.param.main_size == 512 ? std::string("SmallPages") : std::string("LargePagesTwoDies");
    });

}  // namespace
