// A power cut after the n-th flash program or erase operation: the run of
// the sample program image stops right there, and the flash keeps exactly
// what the operations up to the cut left.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emu/agent.h"
#include "medium.h"
#include "tests/emu/images.h"
#include "sim/board.h"
#include "board_file.h"

namespace {

// Runs the sample image with a cut set after a chosen number of flash operations and checks both
// where the run stops and what the flash then holds. One test drives the emulator in-process
// through the fixture's run(), comparing neighbouring cuts with a parser and a one-operation
// comparison. The other two go through the command-line program, whose exit status, messages and
// saved files are held against in-process runs or against each other. An uncut run comes first
// wherever the total number of operations is needed, since cut points and expected texts are
// derived from it. The fixture collects the temporary paths and removes them after each test.
const std::string& sample_image() {
    static const std::string path = board_file("flprog.bin");
    return path;
}

using medium::slurp;

// A flash file read back by its layout.
using Contents = medium::Flash;

// A parse failure is recorded without stopping the test, so the caller still gets whatever was
// filled in.
Contents parse(const std::string& file) {
    Contents c;
    const std::string why = medium::parse(file, c);
    EXPECT_EQ(why, "") << "a flash file whose length matches its counts";
    return c;
}

// Why `after` is not `before` with one page program or one block erase
// carried out; "" when it is.
std::string one_operation_apart(const Contents& before, const Contents& after) {
    // Neither a program nor an erase can alter which blocks were delivered bad, so a difference
    // here rules out both.
    if (before.delivered_bad != after.delivered_bad) return "the blocks delivered bad changed";
    std::vector<uint32_t> changed;
    // The first pass finds pages that were altered or have vanished, the second those that are
    // new. A page missing from the map counts as erased.
    for (const auto& [n, page] : before.pages) {
        auto it = after.pages.find(n);
        if (it == after.pages.end() || it->second != page) changed.push_back(n);
    }
    for (const auto& [n, page] : after.pages) {
        if (!before.pages.count(n)) changed.push_back(n);
    }
    if (changed.empty()) return "";  // a program of 0xff, or an erase of an erased block
    // An erase shows up as changed pages that are all missing afterwards. They must share one
    // block: with 64 pages per block, pages 70 and 75 both fall in block 1, while 70 and 130 fall
    // in blocks 1 and 2 and are rejected.
    bool all_gone = true;
    for (uint32_t n : changed) all_gone = all_gone && !after.pages.count(n);
    if (all_gone) {
        uint32_t block = changed[0] / before.pages_per_block;
        for (uint32_t n : changed) {
            if (n / before.pages_per_block != block) return "pages of two blocks erased";
        }
        return "";  // one erase
    }
    // What is left can only be a program, and that touches a single page, main and spare areas
    // together.
    if (changed.size() != 1) return std::to_string(changed.size()) + " pages changed";
    const Contents::Page& now_page = after.pages.at(changed[0]);
    const std::string now = now_page.main + now_page.spare;
    auto it = before.pages.find(changed[0]);
    // A page not stored before is compared as all 0xff, the erased state.
    std::string was = it == before.pages.end() ? std::string(now.size(), '\xff')
                                               : it->second.main + it->second.spare;
    for (size_t i = 0; i < now.size(); ++i) {
        // Programming NAND can clear bits but not set them. Going from 0xf0 to 0x30 passes; going
        // to 0x31 leaves 0x31 & 0x0f = 0x01 and is reported.
        if (static_cast<uint8_t>(now[i]) & ~static_cast<uint8_t>(was[i])) {
            return "page " + std::to_string(changed[0]) + " gained set bits";
        }
    }
    return "";  // one program
}

class PowerCut : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::ifstream(sample_image()).good())
            << sample_image() << " is missing: build the board image first (make board)";
    }
    void TearDown() override {
        for (const std::string& f : files_) unlink(f.c_str());
    }

    // The process ID keeps test processes running side by side off each other's files. Asking for
    // the same name again gives the same path, so a later use overwrites the earlier file; the
    // path is then listed twice, which does no harm because the result of unlink is ignored.
    std::string temp(const std::string& name) {
        std::string path =
            testing::TempDir() + "emu_cut_" + std::to_string(getpid()) + "_" + name;
        files_.push_back(path);
        return path;
    }

    // A run of the sample image, cut after `cut` operations (0: never); its
    // stop, its flash as a flash file, and what it sent to the console.
    emu::Stop run(uint64_t cut, std::string& flash, size_t* violations = nullptr,
                  std::string* console = nullptr) {
        emu::Options options;
        options.power_cut = cut;
        if (console) options.console = [console](uint8_t b) { *console += static_cast<char>(b); };
        emu::Agent agent(options);
        agent.load_file(sample_image());
        emu::Stop stop = agent.run();
        const sim::NandChip& chip = *agent.board().fio.chip();
        // The chip's own counters must add up to the number the stop reports, because the tests
        // use that number as the unit for cut points.
        EXPECT_EQ(chip.erases + chip.main_programs + chip.spare_programs, stop.flash_ops)
            << "every operation the part carried out is counted once";
        std::string path = temp("snapshot.bin");
        agent.save_flash(path);
        flash = slurp(path);
        if (violations) *violations = agent.board().violations.size();
        return stop;
    }

    struct Out {
        int status = -1;
        std::string out, err;
    };
    // Standard error goes to a file of its own, so that messages and normal output can be checked
    // separately.
    Out cli(const std::string& args) {
        std::string err = temp("stderr");
        std::string cmd = std::string(FLPROG_EMU) + " " + args + " 2>" + err;
        Out r;
        const emu_test::Command c = emu_test::run_command(cmd);
        r.status = c.status;
        r.out = c.out;
        r.err = slurp(err);
        return r;
    }

    std::vector<std::string> files_;
};

bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

// Cut points spread over the run, each with its neighbour one operation
// on: it stops at the cut, and its flash is the previous cut's with exactly
// one more operation carried out; the cut at the last operation leaves what
// the whole run leaves. (Every cut point of a full update would be some
// thousands of runs.)
TEST_F(PowerCut, EachCutLeavesTheFlashOneOperationOnFromThePrevious) {
    std::string whole, whole_console;
    emu::Stop full = run(0, whole, nullptr, &whole_console);
    ASSERT_EQ(full.kind, emu::StopKind::Done) << emu::describe(full);
    // With at least two operations, total - 1 is a real cut point and not 0, which would mean no
    // cut.
    ASSERT_GE(full.flash_ops, 2u) << "the sample run writes its bad-block table";

    const uint64_t total = full.flash_ops;
    std::vector<uint64_t> firsts = {0, total - 1};  // 0: the erased part
    constexpr uint64_t SPREAD = 12;
    // For a total of 1200 this adds 100, 200 and so on up to 1100, next to the fixed 0 and 1199.
    for (uint64_t k = 1; k < SPREAD; ++k) firsts.push_back(k * total / SPREAD);

    for (uint64_t first : firsts) {
        Contents previous;  // erased
        // No file is parsed for the erased part, so the page count per block, a divisor in the
        // comparison, has to be set by hand.
        previous.pages_per_block = 64;
        // A first of 100 runs cuts 100 and 101 and compares the second with the first. A first of
        // 0 runs only cut 1, compared with the erased part, because run(0) would not cut at all.
        for (uint64_t n = first ? first : 1; n <= first + 1; ++n) {
            SCOPED_TRACE("cut after " + std::to_string(n));
            std::string flash, console;
            size_t violations = 0;
            emu::Stop stop = run(n, flash, &violations, &console);
            EXPECT_EQ(stop.kind, emu::StopKind::PowerCut);
            EXPECT_EQ(stop.flash_ops, n);
            // This is strict even for the cut at the last operation: the uncut program still
            // executes instructions after it, and the console check below likewise expects further
            // output.
            EXPECT_LT(stop.instructions, full.instructions);
            EXPECT_EQ(emu::describe(stop).rfind("power cut after " + std::to_string(n) +
                                                    " flash " +
                                                    (n == 1 ? "operation" : "operations") +
                                                    " in the block at 0xc8",
                                                0),
                      0u)
                << emu::describe(stop);
            EXPECT_EQ(violations, 0u);
            EXPECT_LT(console.size(), whole_console.size());
            EXPECT_EQ(whole_console.compare(0, console.size(), console), 0)
                << "the same run up to the cut, and not a byte sent after it";
            Contents now = parse(flash);
            if (n == first + 1) {
                EXPECT_EQ(one_operation_apart(previous, now), "");
            }
            // Reached through the pair that starts at total - 1.
            if (n == total) {
                EXPECT_EQ(flash, whole);
            }
            previous = now;
        }
    }
}

TEST_F(PowerCut, CommandLineStopsSavesAndRefusesBadCounts) {
    std::string whole;
    // The in-process total feeds the expected texts below, so the command-line program must count
    // operations the same way.
    const uint64_t total = run(0, whole).flash_ops;
    ASSERT_GE(total, 2u);
    const std::string img = sample_image();
    const std::string ops = " (programs and erases)\n";

    struct Case {
        std::string option;
        uint64_t cut;     // 0: runs to the end
        int status;
        std::string out;  // expected in stdout ("" with status 1)
        std::string err;  // expected in stderr
    } cases[] = {
        {"--power-cut 1", 1, 6,
         "outcome: the power was cut after 1 flash operation (exit 6)\n", ""},
        {"--power-cut=2", 2, 6, "stopped: power cut after 2 flash operations in the block at 0x",
         ""},
        {"--power-cut " + std::to_string(total), total, 6,
         "outcome: the power was cut after " + std::to_string(total) + " flash operations (exit 6)\n",
         ""},
        {"--power-cut " + std::to_string(total + 1), 0, 0,
         "flash operations: " + std::to_string(total) + ops, ""},
        {"--power-cut 18446744073709551615", 0, 0, "stopped: done (breakpoint at ", ""},
        {"--power-cut 0", 0, 1, "", "flprog-emu: --power-cut wants a positive number of flash "
                                    "operations\n"},
        {"--power-cut 3x", 0, 1, "", "--power-cut wants a positive number"},
        {"--power-cut=-3", 0, 1, "", "--power-cut wants a positive number"},
        {"--power-cut 18446744073709551616", 0, 1, "", "--power-cut wants a positive number"},
        {"--power-cut -3", 0, 1, "", "--power-cut wants a value, not the option -3"},
        {"--power-cut", 0, 1, "", "--power-cut wants a value\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        std::string flash = temp("cli_flash.bin");
        // The cases share one path. A file left by the previous case would become the starting
        // flash of this one and would also defeat the check that a refused count saves nothing.
        unlink(flash.c_str());
        // The bare option goes last, so that no following argument can be taken as its value.
        Out r = c.option == "--power-cut" ? cli(img + " " + c.option)
                                          : cli(c.option + " --flash " + flash + " " + img);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(contains(r.out, c.out)) << r.out;
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        if (c.status == 1) {
            EXPECT_EQ(r.out, "") << "a bad count runs nothing";
            // The first newline must also be the last character.
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
            EXPECT_NE(access(flash.c_str(), F_OK), 0) << "and saves nothing";
            continue;
        }
        // A count beyond the end of the run never takes effect, so total + 1 still reports total
        // operations.
        uint64_t done = c.cut ? c.cut : total;
        // The leading newline ties the match to the start of a line, and the text after the number
        // keeps 1 from matching a longer count.
        EXPECT_TRUE(contains(r.out, "\nflash operations: " + std::to_string(done) + ops)) << r.out;
        std::string want;
        if (c.cut) {
            EXPECT_TRUE(contains(r.out, "\nflash saved to " + flash +
                                            " as the power cut left it\noutcome: "))
                << r.out;
            run(c.cut, want);
        } else {
            EXPECT_TRUE(contains(r.out, "\nflash saved to " + flash + "\noutcome: ")) << r.out;
            want = whole;
        }
        EXPECT_EQ(slurp(flash), want) << "the flash as the same cut leaves it in the agent";
    }
}

// The raw image after a cut holds the same contents as the flash file.
TEST_F(PowerCut, RawImageIsSavedAsTheCutLeftIt) {
    std::string flash = temp("raw_flash.bin"), raw = temp("raw.bin");
    Out r = cli("--power-cut 2 --flash " + flash + " --raw-out " + raw + " " + sample_image());
    ASSERT_EQ(r.status, 6) << r.err;
    // Each file is loaded into a chip on its own board, so neither load can affect the other.
    sim::Board a, b;
    sim::NandChip& from_flash = a.fio.attach(sim::NandChipConfig::board_default());
    sim::NandChip& from_raw = b.fio.attach(sim::NandChipConfig::board_default());
    std::string error;
    ASSERT_TRUE(from_flash.load(flash, &error)) << error;
    ASSERT_TRUE(from_raw.load_raw(raw, &error)) << error;
    // Without stored pages the loop below would compare nothing and still pass.
    EXPECT_GT(from_flash.stored_pages(), 0u);
    Contents c = parse(slurp(flash));
    for (const auto& [n, page] : c.pages) {
        // Page numbers run through the whole part: with 64 pages per block, page 130 is page 2 of
        // block 2.
        uint32_t block = n / c.pages_per_block, pg = n % c.pages_per_block;
        EXPECT_EQ(from_raw.main(block, pg), from_flash.main(block, pg)) << "page " << n;
        EXPECT_EQ(from_raw.spare(block, pg), from_flash.spare(block, pg)) << "page " << n;
    }
    // The loop visits only pages listed in the flash file; this limits what the raw image may hold
    // beyond them.
    EXPECT_LE(from_raw.stored_pages(), from_flash.stored_pages());
}

}  // namespace
