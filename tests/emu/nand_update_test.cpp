// The full update end to end: the board image with the sample set, run by
// the emulator as a command on a NAND part with faults set by its options;
// the flash it leaves is read back with the tests' own medium reader.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "medium.h"
#include "tests/emu/images.h"
#include "sim/board.h"
#include "sim/fio.h"
#include "board_file.h"

namespace {

using medium::Flash;
using medium::Range;

bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

// The sample set's images by the partition each one lands in (the backup
// partitions take the images of their sources).
struct Sample {
    const char* part;
    const char* image;
};
const Sample SAMPLE[] = {{"bld", "bld"}, {"hal", "hal"}, {"pri", "pri"}, {"sec", "sec"},
                         {"bak", "pri"}, {"rom", "rom"}, {"dsp", "dsp"}, {"swp", "swp"},
                         {"add", "hal"}, {"adc", "dsp"}};

medium::Image image(const std::string& name) {
    medium::Image img;
    const std::string path = board_file("sample/" + name + ".img");
    EXPECT_EQ(medium::parse_image(medium::slurp(path), img), "") << path;
    return img;
}

// One run of the sample program image.
struct Outcome {
    int status = -1;
    std::string out;  // the console and the emulator's report
    Flash flash;
    medium::Ptb ptb;
    medium::Meta meta;
    uint32_t ptb_block = 0;
};

class NandUpdate : public testing::Test {
public:  // the cases' set-ups reach the helpers through the fixture
    void TearDown() override {
        for (const std::string& f : files_) unlink(f.c_str());
    }

    std::string temp(const std::string& name) {
        std::string path = testing::TempDir() + "nand_update_" + std::to_string(getpid()) + "_" + name;
        files_.push_back(path);
        return path;
    }

    // Runs the sample image with `args` on the flash file `flash` (created
    // when missing) and reads back what it left.
    Outcome run(const std::string& args, const std::string& flash,
                const std::string& program = board_file("flprog.bin")) {
        Outcome r;
        const std::string cmd =
            std::string(FLPROG_EMU) + " " + args + " --flash " + flash + " " + program + " 2>&1";
        const emu_test::Command c = emu_test::run_command(cmd);
        r.status = c.status;
        r.out = c.out;
        const std::string why = medium::load(flash, r.flash);
        EXPECT_EQ(why, "");
        if (!why.empty()) return r;
        const Range ptb = medium::startup_ranges(r.flash)[medium::PTB];
        EXPECT_EQ(medium::read_ptb_block(r.flash, ptb, r.ptb, r.meta, &r.ptb_block), "");
        return r;
    }

    std::vector<std::string> files_;
    Outcome first_;  // a first run a case made before its own
};

// The checks every successful run passes: each image byte-exact in its
// partition (the range the meta block records, which must be the start-up
// layout), PTB entries carrying the headers, the meta block sound and the
// closing command line.
void expect_programmed(const Outcome& r) {
    const std::array<Range, 15> layout = medium::startup_ranges(r.flash);
    EXPECT_EQ(r.meta.magic, medium::META_MAGIC);
    EXPECT_TRUE(r.meta.crc_ok()) << std::hex << r.meta.crc32 << " " << r.meta.crc_of;
    EXPECT_TRUE(r.meta.reserved_zero);
    for (int id = 0; id < 20; ++id) EXPECT_EQ(r.meta.entry[id].name, medium::NAMES[id]);
    for (int id = 0; id < 15; ++id) {
        EXPECT_EQ(r.meta.range(id), layout[id]) << medium::NAMES[id];
        EXPECT_EQ(r.ptb.entry[id].magic, medium::PTB_MAGIC) << medium::NAMES[id];
    }
    for (const Sample& s : SAMPLE) {
        SCOPED_TRACE(s.part);
        const int id = medium::part_id(s.part);
        const medium::Image img = image(s.image);
        EXPECT_EQ(medium::check_body(r.flash, layout[id], img), "");
        EXPECT_EQ(r.ptb.entry[id].header, img.header.substr(0, 24));
        EXPECT_TRUE(contains(r.out, std::string(s.part) + ":\tsuccess\r\n")) << r.out;
    }
    // The bootstrap: the first of its two variants, in the single block.
    medium::Image bst;
    bst.body = medium::slurp(board_file("sample/bst-0.body"));
    bst.img_len = static_cast<uint32_t>(bst.body.size());
    EXPECT_EQ(medium::check_body(r.flash, layout[medium::BST], bst), "");
    EXPECT_EQ(r.ptb.dev_magic, medium::PTB_MAGIC);
    EXPECT_EQ(r.ptb.cmdline_flag, 1);
    EXPECT_EQ(r.ptb.cmdline, "lcd=td030thea2 app_ucode=q5tx q5txfreq=1 hiber_img_stage=create_new fwupdate_done=1");
}

// The words of the result block as the emulator lists them.
std::string result_words(const std::string& out) {
    std::string words;
    for (size_t at = out.find("\n  +0x"); at != std::string::npos; at = out.find("\n  +0x", at + 1)) {
        words += out.substr(at + 1, out.find('\n', at + 1) - at);
    }
    return words;
}

// The default part's geometry with another ID: one that takes no
// controller ECC, so a stuck bit is seen only by the program's compare.
const std::string NO_ECC_PART = "--nand 2cdc0095:1:4096:64:2048:64";

// A meta block on the flash file at `path` changed by `change` (its 2048
// bytes, at byte 4096 of block 1), with the controller's sector codes of
// the page made to match, as a program of those bytes would leave them.
void change_meta(const std::string& path, const std::function<void(std::string&)>& change) {
    sim::Board board;
    sim::NandChip& chip = board.fio.attach(sim::NandChipConfig::board_default());
    std::string error;
    ASSERT_TRUE(chip.load(path, &error)) << error;
    const std::vector<uint8_t> page = chip.main(1, 2);
    std::string meta(page.begin(), page.end());
    change(meta);
    chip.poke_main(1, 2, 0, std::vector<uint8_t>(meta.begin(), meta.end()));
    for (unsigned k = 0; k < 4; ++k) {
        std::vector<uint8_t> code(3);
        sim::ecc_sector(reinterpret_cast<const uint8_t*>(meta.data()) + 512 * k, code.data());
        chip.poke_spare(1, 2, 16 * k + 8, code);
    }
    ASSERT_TRUE(chip.save(path, &error)) << error;
}

void put32(std::string& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<char>(v >> (8 * i));
}

// The sample program image without its bootstrap (its layout-table slot
// emptied), so that no partition table is written before the first
// command-line write reloads the stored block map.
std::string image_without_bootstrap(const std::string& path) {
    std::string image = medium::slurp(board_file("flprog.bin"));
    // The layout table's offset, from the layout file's first line.
    const std::string layout = medium::slurp(board_file("flprog.layout"));
    EXPECT_EQ(layout.rfind("table 0x", 0), 0u) << layout;
    const size_t table = std::stoul(layout.substr(6, 10), nullptr, 16);
    EXPECT_NE(medium::le32(image, table), 0u) << "the bootstrap's slot begins somewhere";
    put32(image, table, 0);        // begin of part 0
    put32(image, table + 128, 0);  // end of part 0
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_TRUE(f != nullptr);
    if (f) {
        std::fwrite(image.data(), 1, image.size(), f);
        std::fclose(f);
    }
    return path;
}

// Block `b` marked worn on the flash and in both copies of the bad-block
// table, which were rewritten once (a fresh table has version 1).
void expect_worn_in_table(const Outcome& r, uint32_t b) {
    EXPECT_TRUE(r.flash.worn(b));
    const uint32_t top = r.flash.blocks_per_die;
    const medium::BbtCopy main = medium::find_bbt(r.flash, "Bbt0");
    const medium::BbtCopy mirror = medium::find_bbt(r.flash, "1tbB");
    EXPECT_EQ(main.block, top - 1);
    EXPECT_EQ(mirror.block, top - 2);
    for (const medium::BbtCopy* c : {&main, &mirror}) {
        if (c->block < 0) continue;
        EXPECT_EQ(c->version, 2);
        EXPECT_EQ(c->code(b), 1u) << "block " << b << " worn";
        EXPECT_EQ(c->code(b - 1), 0u);
        EXPECT_EQ(c->code(b + 1), 0u);
    }
}

// --bad-block options for the blocks first to last.
std::string bad_blocks(uint32_t first, uint32_t last) {
    std::string args;
    for (uint32_t b = first; b <= last; ++b) args += " --bad-block " + std::to_string(b);
    return args;
}

const std::string PRI_PROGRESS = "program pri to NAND flash ...\r\nverifying image crc ... done\r\n"
                                 "progress: 25%\rprogress: 50%\r";
const std::string RETRY_23 = " <block 23, page 0>\r\nlate developed bad block. <block 23>\r\n"
                             "Try next block...\r\nprogress: 75%\rprogress: 100%\r\r\nprogram ok\r\n";

TEST_F(NandUpdate, FaultsAndEarlierContents) {
    // Bit 0 of pri's body byte at its third block (block 23) is set: a bit
    // stuck at 0 there differs from what was programmed.
    ASSERT_EQ(static_cast<uint8_t>(image("pri").body.at(2 * 131072)) & 1, 1);

    struct Case {
        std::string name;
        std::string args;
        // Prepares the flash file (nothing: blank); may give another image.
        std::function<void(NandUpdate&, const std::string& flash, std::string& image)> before;
        int status;
        std::vector<std::string> lines;  // in the output, each
        std::function<void(const Outcome&)> check;
    };
    // A first run of the plain sample set on the flash file.
    auto first_run = [](NandUpdate& t, const std::string& flash, std::string&) {
        t.first_ = t.run("", flash);
        ASSERT_EQ(t.first_.status, 0) << t.first_.out;
    };
    const Case cases[] = {
        {"stuck bit without controller ECC", NO_ECC_PART + " --stuck-bit 23:0:0:0", nullptr, 0,
         {PRI_PROGRESS + "check failed." + RETRY_23},
         [](const Outcome& r) {
             expect_worn_in_table(r, 23);
             EXPECT_EQ(r.meta.range(medium::PRI), (Range{21, 160}));
         }},
        {"flagged read with controller ECC", "--flip-bit 23:0:0:0", nullptr, 0,
         {PRI_PROGRESS + "read failed." + RETRY_23},
         [](const Outcome& r) { expect_worn_in_table(r, 23); }},
        {"factory-bad blocks in several partitions",
         "--bad-block 3 --bad-block 22 --bad-block 183 --bad-block 696", nullptr, 0, {},
         [](const Outcome& r) {
             EXPECT_EQ(r.meta.range(medium::BLD), (Range{3, 16})) << "not grown";
             EXPECT_EQ(r.meta.range(medium::HAL), (Range{19, 2}));
             EXPECT_EQ(r.meta.range(medium::PRI), (Range{21, 161}));
             EXPECT_EQ(r.meta.range(medium::SEC), (Range{182, 65}));
             EXPECT_EQ(r.meta.range(medium::DSP), (Range{695, 65}));
             EXPECT_EQ(r.meta.range(medium::ADC), (Range{1482, 64}));
             const medium::BbtCopy table = medium::find_bbt(r.flash, "Bbt0");
             EXPECT_EQ(table.version, 1);
             for (uint32_t b : {3u, 22u, 183u, 696u}) {
                 EXPECT_TRUE(r.flash.initial_bad(b)) << b;
                 if (table.block >= 0) {
                     EXPECT_EQ(table.code(b), 3u) << b;
                 }
             }
         }},
        {"worn ptb block erased and reused", "--worn-block 1", nullptr, 0, {},
         [](const Outcome& r) {
             EXPECT_EQ(r.ptb_block, 1u);
             EXPECT_FALSE(r.flash.bad(1));
         }},
        {"erase failure in ptb", "--fail-erase 1", nullptr, 0, {},
         [](const Outcome& r) {
             EXPECT_EQ(r.ptb_block, 2u);
             EXPECT_TRUE(r.flash.worn(1));
         }},
        // 300 factory-bad blocks from 1543 on: "raw" walks past them all and
        // ends at 1543 + 184 + 300 = 2027, 9 blocks into "prf" {2018, 7}.
        {"media shortage", bad_blocks(1543, 1842), nullptr, 0,
         {"Need 9 more blocks (1179648 bytes) for RAW partition.\r\n"
          "Warning: Partition overlapped!!\r\n"},
         [](const Outcome& r) {
             EXPECT_EQ(r.meta.range(medium::CAL), (Range{2025, 21}));
             EXPECT_EQ(r.meta.range(medium::PRF), (Range{2018, 7}));
             EXPECT_EQ(r.meta.range(medium::RAW), (Range{1543, 484}));
             EXPECT_EQ(r.meta.range(medium::STG), (Range{0, 0}));
             EXPECT_EQ(r.meta.range(medium::STG2), (Range{0, 0}));
         }},
        // Every block from 1545 up bad: the reserved top takes them and the
        // two good blocks below, so the media space ends where the firmware
        // ends, at block 1543.
        {"firmware reaching the reserved top", bad_blocks(1545, 2047), nullptr, 0,
         {"Exceed 0 blocks. No space for media partition!\r\n"},
         [](const Outcome& r) {
             for (int id = medium::RAW; id <= medium::CAL; ++id) {
                 EXPECT_EQ(r.meta.range(id), (Range{0, 0})) << medium::NAMES[id];
             }
             EXPECT_FALSE(contains(r.out, "Warning: Partition overlapped!!"));
         }},
        {"second run on the first run's flash", "", first_run, 0, {"ptb is not changed ...\r\n"},
         nullptr},
        {"stored meta with a bad CRC", "",
         [&](NandUpdate& t, const std::string& flash, std::string& img) {
             first_run(t, flash, img);
             change_meta(flash, [](std::string& m) { m[548] = static_cast<char>(m[548] ^ 0x5a); });
             img = image_without_bootstrap(t.temp("nobst.bin"));
         },
         0, {"stored block map not used (bad CRC), current ranges kept\r\n"}, nullptr},
        {"stored meta with 0xffffffff ranges", "",
         [&](NandUpdate& t, const std::string& flash, std::string& img) {
             first_run(t, flash, img);
             change_meta(flash, [](std::string& m) {
                 put32(m, 16 * medium::PRI, 0xffffffff);
                 put32(m, 16 * medium::PRI + 4, 0xffffffff);
                 put32(m, 548, medium::crc32(m.substr(0, 548)));
             });
             img = image_without_bootstrap(t.temp("nobst.bin"));
         },
         0,
         {"stored block map not used (a range past the device), current ranges kept\r\n",
          "ptb is changed ...\r\n"},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string flash = temp("case.bin");
        unlink(flash.c_str());
        first_ = Outcome{};
        std::string img = board_file("flprog.bin");
        if (c.before) c.before(*this, flash, img);
        if (HasFatalFailure()) return;
        const Outcome r = run(c.args, flash, img);
        expect_programmed(r);
        EXPECT_EQ(r.status, c.status);
        for (const std::string& line : c.lines) EXPECT_TRUE(contains(r.out, line)) << line << "\n" << r.out;
        if (first_.status >= 0 && img == board_file("flprog.bin")) {
            EXPECT_EQ(result_words(r.out), result_words(first_.out));
            EXPECT_NE(result_words(r.out), "");
        }
        if (c.check) c.check(r);
    }
}

// Both blocks of "add" fail their read-back: no block is left for the
// body, the partition alone fails, and its table entry no longer
// describes an image.
TEST_F(NandUpdate, NoBlockLeftFailsThatPartitionAlone) {
    const Outcome r = run("--flip-bit 1477:0:0:0 --flip-bit 1478:0:0:0", temp("flash.bin"));
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(contains(r.out,
                         "program add to NAND flash ...\r\nverifying image crc ... done\r\n"
                         "read failed. <block 1477, page 0>\r\nlate developed bad block. <block 1477>\r\n"
                         "Try next block...\r\nread failed. <block 1478, page 0>\r\n"
                         "late developed bad block. <block 1478>\r\nTry next block...\r\n"
                         "Not enough space for programming this partition!\r\n\r\n"
                         "failed: (program image failed)!\r\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "add:\t*** FAILED! ***\r\n")) << r.out;
    EXPECT_TRUE(r.flash.worn(1477));
    EXPECT_TRUE(r.flash.worn(1478));
    EXPECT_EQ(r.ptb.entry[medium::ADD].header, std::string(24, '\0'));
    EXPECT_EQ(r.ptb.entry[medium::ADD].magic, medium::PTB_MAGIC);
    const std::array<Range, 15> layout = medium::startup_ranges(r.flash);
    for (const Sample& s : SAMPLE) {
        if (std::string(s.part) == "add") continue;
        SCOPED_TRACE(s.part);
        const int id = medium::part_id(s.part);
        EXPECT_EQ(medium::check_body(r.flash, layout[id], image(s.image)), "");
        EXPECT_TRUE(contains(r.out, std::string(s.part) + ":\tsuccess\r\n"));
    }
    EXPECT_EQ(r.ptb.cmdline.find("fwupdate_done=1"), std::string::npos) << r.ptb.cmdline;
}

TEST_F(NandUpdate, BlankPartTakesTheWholeSampleSet) {
    const Outcome r = run("", temp("flash.bin"));
    expect_programmed(r);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.ptb_block, 1u);
    EXPECT_TRUE(contains(r.out, "ptb is changed ...")) << r.out;
}

}  // namespace
