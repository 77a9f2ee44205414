// The simulated NAND part's files. The raw image: every page's main then
// spare bytes in page order over all dies, read back into sparse storage,
// with the blocks delivered bad told by their markers. The contents file: a
// malformed one is refused and loads nothing.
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

// ---- the contents file --------------------------------------------------------------

// A contents file by hand: the header of `cfg` with its counts, the blocks
// delivered bad, then one record per {page, flags}, main and spare 0x5a.
std::string contents_file(const NandChipConfig& cfg, const std::vector<uint32_t>& bad,
                          const std::vector<std::pair<uint32_t, uint32_t>>& records) {
    std::string out = "SIMNAND1";
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    };
    for (uint32_t v : {cfg.id_word(), cfg.dies, cfg.blocks_per_die, cfg.pages_per_block,
                       cfg.main_size, cfg.spare_size, static_cast<uint32_t>(bad.size()),
                       static_cast<uint32_t>(records.size())}) {
        put32(v);
    }
    for (uint32_t b : bad) put32(b);
    for (const auto& [page, flags] : records) {
        put32(page);
        put32(flags);
        out.append(cfg.main_size + cfg.spare_size, '\x5a');
    }
    return out;
}

TEST(SimNandContentsFile, MalformedFileIsRefusedWithOneLineAndLoadsNothing) {
    const NandChipConfig cfg = NandChipConfig::make(0xec76a5c0, 1, 64, 32, 512, 16);
    const std::string good = contents_file(cfg, {2}, {{3, 1}, {40, 0}});
    std::string cut = good, magic = good;
    cut.pop_back();
    magic[7] = '2';
    struct Case {
        const char* what;
        std::string bytes;
        uint64_t sparse_size;  // not 0: the bytes, then zeros up to this size
        std::string error;     // after "PATH: "
    } cases[] = {
        {"empty", "", 0, "not a NAND contents file"},
        {"another magic", magic, 0, "not a NAND contents file"},
        {"another geometry",
         contents_file(NandChipConfig::make(0xec76a5c0, 1, 128, 32, 512, 16), {}, {}), 0,
         "the file's geometry (1 die of 128 blocks of 32 pages of 512 + 16 bytes) is not the "
         "part's"},
        {"another die count",
         contents_file(NandChipConfig::make(0xec76a5c0, 2, 64, 32, 512, 16), {}, {}), 0,
         "the file's geometry (2 dies of 64 blocks of 32 pages of 512 + 16 bytes) is not the "
         "part's"},
        {"a byte short", cut, 0, "length does not match its counts"},
        {"a byte long", good + '\0', 0, "length does not match its counts"},
        {"records out of order", contents_file(cfg, {}, {{40, 1}, {3, 1}}), 0,
         "page records out of order: page 3 after page 40"},
        {"a page repeated", contents_file(cfg, {}, {{3, 1}, {3, 0}}), 0, "page 3 repeated"},
        {"a flag bit the format does not define", contents_file(cfg, {}, {{3, 1}, {40, 3}}), 0,
         "page 40: flags 0x00000003 carry bits the format does not define"},
        {"a page past the part", contents_file(cfg, {}, {{3, 1}, {2048, 1}}), 0,
         "page 2048 past the part"},
        {"a bad block past the part", contents_file(cfg, {64}, {}), 0,
         "bad block 64 past the part"},
        // Larger than a 32-bit process could hold: refused from the header.
        {"3 GiB that is not a contents file", "junk", uint64_t{3} << 30,
         "not a NAND contents file"},
        {"3 GiB behind a good header", contents_file(cfg, {}, {}), uint64_t{3} << 30,
         "length does not match its counts"},
    };
    const std::string path =
        testing::TempDir() + "sim_nand_contents_" + std::to_string(getpid()) + ".bin";
    sim::Board board;
    NandChip& chip = board.fio.attach(cfg);
    {
        std::ofstream(path, std::ios::binary) << good;
    }
    std::string error;
    ASSERT_TRUE(chip.load(path, &error)) << error;
    ASSERT_EQ(chip.stored_pages(), 2u);
    ASSERT_TRUE(chip.factory_bad(2));
    ASSERT_TRUE(chip.main_programmed(0, 3));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        }
        if (c.sparse_size) {
            ASSERT_EQ(truncate64(path.c_str(), static_cast<off64_t>(c.sparse_size)), 0);
        }
        EXPECT_FALSE(chip.load(path, &error));
        EXPECT_EQ(error, path + ": " + c.error);
        // What the good file loaded stays.
        EXPECT_EQ(chip.stored_pages(), 2u);
        EXPECT_TRUE(chip.factory_bad(2));
        EXPECT_TRUE(chip.main_programmed(0, 3));
        EXPECT_FALSE(chip.main_programmed(1, 8));
    }
    EXPECT_FALSE(chip.load(path + ".missing", &error));
    EXPECT_EQ(error, path + ".missing: cannot open: No such file or directory");
    std::remove(path.c_str());
}

}  // namespace
