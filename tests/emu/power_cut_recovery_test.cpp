// A full sample update cut after the n-th flash operation, then run again
// from start to end on what the cut left: the second run must report every
// partition successful and leave the medium exactly as an uncut update does.
//
// The cut points are spread over the whole run (the bad-block table at the
// start, the bootstrap, every firmware partition's loop, the partition table
// and the meta block between and after them); the cases are split into
// shards so that ctest runs them side by side.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "emu/agent.h"
#include "emu/nand_faults.h"
#include "emu/result.h"
#include "medium.h"
#include "board_file.h"

namespace {

std::string sample_image() {
    std::string dir = BRINGUP_IMAGE;
    return dir.substr(0, dir.rfind('/') + 1) + "flprog.bin";
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string temp(const std::string& name) {
    return testing::TempDir() + "emu_recover_" + std::to_string(getpid()) + "_" + name;
}

struct Outcome {
    emu::Stop stop;
    emu::DecodedResult result;
    std::string flash;    // the flash file as saved after the run
    std::string console;  // what the program sent
};

// A run of the sample image from `start` (a flash file; "": erased part),
// cut after `cut` operations (0: never); with `failing_page`, programs of
// that page ("BLOCK:PAGE") fail, in both runs (a block that goes bad stays
// bad).
Outcome run_update(const std::string& start, uint64_t cut, const std::string& failing_page = "") {
    Outcome r;
    emu::Options options;
    options.power_cut = cut;
    options.console = [&r](uint8_t b) { r.console += static_cast<char>(b); };
    emu::Agent agent(options);
    agent.load_file(sample_image());
    if (!start.empty()) agent.load_flash(start);
    if (!failing_page.empty()) {
        const char* argv[] = {"--fail-program", failing_page.c_str()};
        emu::NandOptions nand;
        int i = 0;
        std::string error;
        EXPECT_EQ(emu::parse_nand_option(2, argv, i, nand, &error), emu::OptionParse::Taken) << error;
        EXPECT_TRUE(emu::apply_nand_options(nand, *agent.board().fio.chip(), &error)) << error;
    }
    r.stop = agent.run();
    if (r.stop.kind == emu::StopKind::Done) r.result = emu::decode_result(agent.result_block());
    const std::string path = temp("flash_" + std::to_string(cut) + ".bin");
    agent.save_flash(path);
    r.flash = slurp(path);
    unlink(path.c_str());
    EXPECT_TRUE(agent.board().violations.empty()) << "a board model recorded a violation";
    return r;
}

// The uncut update on an erased part: the reference every recovery is held
// to (the fault matrix judges this run's medium itself, partition by partition).
const Outcome& whole() {
    static const Outcome r = run_update("", 0);
    return r;
}

constexpr unsigned SHARDS = 8;
constexpr unsigned POINTS = 64;  // spread evenly, plus the first and last few

// The cut points of one shard: every SHARDS-th of the sorted list.
std::vector<uint64_t> points_of(unsigned shard, uint64_t total) {
    std::set<uint64_t> all = {1, 2, 3, total - 2, total - 1, total};
    for (unsigned k = 1; k < POINTS; ++k) all.insert(k * total / POINTS);
    std::vector<uint64_t> mine;
    unsigned i = 0;
    for (uint64_t n : all) {
        if (n >= 1 && n <= total && i++ % SHARDS == shard) mine.push_back(n);
    }
    return mine;
}

class PowerCutRecovery : public testing::TestWithParam<unsigned> {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::ifstream(sample_image()).good())
            << sample_image() << " is missing: build the board image first (make board)";
        ASSERT_EQ(whole().stop.kind, emu::StopKind::Done) << emu::describe(whole().stop);
        ASSERT_TRUE(emu::failed_partitions(whole().result).empty());
        ASSERT_GE(whole().stop.flash_ops, 50u);
    }
};

void expect_on_medium(const std::string& flash_file);

TEST_P(PowerCutRecovery, SecondRunCompletesTheUpdateOnWhatTheCutLeft) {
    expect_on_medium(whole().flash);  // the reference itself, by the medium reader
    const uint64_t total = whole().stop.flash_ops;
    for (uint64_t n : points_of(GetParam(), total)) {
        SCOPED_TRACE("cut after " + std::to_string(n) + " of " + std::to_string(total) +
                     " flash operations");
        Outcome cut = run_update("", n);
        ASSERT_EQ(cut.stop.kind, emu::StopKind::PowerCut) << emu::describe(cut.stop);

        const std::string left = temp("left_" + std::to_string(n) + ".bin");
        {
            std::ofstream out(left, std::ios::binary);
            out << cut.flash;
        }
        Outcome again = run_update(left, 0);
        unlink(left.c_str());
        ASSERT_EQ(again.stop.kind, emu::StopKind::Done) << emu::describe(again.stop);
        ASSERT_TRUE(again.result.initialised);
        EXPECT_TRUE(emu::failed_partitions(again.result).empty())
            << emu::format_result(again.result);
        // Row 0 is the bootstrap, which failed_partitions leaves out.
        EXPECT_EQ(again.result.rows.at(0).code, 0u) << emu::format_result(again.result);
        for (size_t i = 0; i < again.result.rows.size() && i < whole().result.rows.size(); ++i) {
            EXPECT_EQ(again.result.rows[i].code, whole().result.rows[i].code)
                << again.result.rows[i].name;
            EXPECT_EQ(again.result.rows[i].length, whole().result.rows[i].length)
                << again.result.rows[i].name;
        }
        // Byte for byte the medium of the uncut update: every partition's
        // pages, the partition table, the meta block, the bad-block table and
        // the erased pages between them.
        EXPECT_TRUE(again.flash == whole().flash)
            << "the medium after the second run differs from the uncut update's";
    }
}

INSTANTIATE_TEST_SUITE_P(Shard, PowerCutRecovery, testing::Range(0u, SHARDS));

// The same with a block of "pri" going bad during the update (one page's
// program fails; the block is marked worn and its data moves on). The cut
// may fall before or after the marking, so the second run's medium need not
// be the uncut run's: it is judged by the medium reader instead, every
// partition byte-exact in the range its meta block records.
class PowerCutRecoveryWithWornBlock : public testing::TestWithParam<unsigned> {};

void expect_on_medium(const std::string& flash_file) {
    medium::Flash f;
    ASSERT_EQ(medium::parse(flash_file, f), "");
    medium::Ptb ptb;
    medium::Meta meta;
    ASSERT_EQ(medium::read_ptb_block(f, medium::startup_ranges(f)[medium::PTB], ptb, meta), "");
    ASSERT_TRUE(meta.crc_ok());
    const std::pair<const char*, const char*> parts[] = {
        {"bld", "bld"}, {"hal", "hal"}, {"pri", "pri"}, {"sec", "sec"}, {"bak", "pri"},
        {"rom", "rom"}, {"dsp", "dsp"}, {"swp", "swp"}, {"add", "hal"}, {"adc", "dsp"}};
    for (const auto& [part, image] : parts) {
        medium::Image img;
        ASSERT_EQ(medium::parse_image(medium::slurp(board_file(std::string("sample/") + image +
                                                               ".img")),
                                      img),
                  "");
        const int id = medium::part_id(part);
        EXPECT_EQ(medium::check_body(f, meta.range(id), img), "") << part;
        EXPECT_EQ(ptb.entry[id].header, img.header.substr(0, 24)) << part;
    }
    medium::Image bst;
    bst.body = medium::slurp(board_file("sample/bst-0.body"));
    bst.img_len = static_cast<uint32_t>(bst.body.size());
    EXPECT_EQ(medium::check_body(f, meta.range(medium::BST), bst), "");
}

TEST_P(PowerCutRecoveryWithWornBlock, SecondRunCompletesTheUpdate) {
    ASSERT_EQ(whole().stop.kind, emu::StopKind::Done);
    medium::Flash ref;
    ASSERT_EQ(medium::parse(whole().flash, ref), "");
    medium::Ptb ptb;
    medium::Meta meta;
    ASSERT_EQ(medium::read_ptb_block(ref, medium::startup_ranges(ref)[medium::PTB], ptb, meta), "");
    const std::string failing = std::to_string(meta.range(medium::PRI).first + 1) + ":10";

    static const Outcome faulted = run_update("", 0, failing);
    ASSERT_EQ(faulted.stop.kind, emu::StopKind::Done);
    ASSERT_TRUE(emu::failed_partitions(faulted.result).empty());
    const uint64_t total = faulted.stop.flash_ops;
    for (uint64_t n : points_of(GetParam(), total)) {
        SCOPED_TRACE("cut after " + std::to_string(n) + " of " + std::to_string(total) +
                     " flash operations");
        Outcome cut = run_update("", n, failing);
        ASSERT_EQ(cut.stop.kind, emu::StopKind::PowerCut) << emu::describe(cut.stop);
        const std::string left = temp("worn_left_" + std::to_string(n) + ".bin");
        {
            std::ofstream out(left, std::ios::binary);
            out << cut.flash;
        }
        Outcome again = run_update(left, 0, failing);
        unlink(left.c_str());
        ASSERT_EQ(again.stop.kind, emu::StopKind::Done) << emu::describe(again.stop);
        EXPECT_TRUE(emu::failed_partitions(again.result).empty())
            << emu::format_result(again.result);
        EXPECT_EQ(again.result.rows.at(0).code, 0u);
        expect_on_medium(again.flash);
    }
}

INSTANTIATE_TEST_SUITE_P(Shard, PowerCutRecoveryWithWornBlock, testing::Range(0u, SHARDS));

}  // namespace
