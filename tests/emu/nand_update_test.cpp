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

namespace {

using medium::Flash;
using medium::Range;

std::string board_file(const std::string& name) {
    std::string dir = BRINGUP_IMAGE;
    return dir.substr(0, dir.rfind('/') + 1) + name;
}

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
protected:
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
    Outcome run(const std::string& args, const std::string& flash) {
        Outcome r;
        const std::string cmd = std::string(FLPROG_EMU) + " " + args + " --flash " + flash + " " +
                                board_file("flprog.bin") + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) {
            ADD_FAILURE() << "cannot run " << cmd;
            return r;
        }
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
        const int st = pclose(p);
        if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
        const std::string why = medium::load(flash, r.flash);
        EXPECT_EQ(why, "");
        if (!why.empty()) return r;
        const Range ptb = medium::startup_ranges(r.flash)[medium::PTB];
        EXPECT_EQ(medium::read_ptb_block(r.flash, ptb, r.ptb, r.meta, &r.ptb_block), "");
        return r;
    }

    std::vector<std::string> files_;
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
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(NandUpdate, BlankPartTakesTheWholeSampleSet) {
    const Outcome r = run("", temp("flash.bin"));
    expect_programmed(r);
    EXPECT_EQ(r.ptb_block, 1u);
    EXPECT_TRUE(contains(r.out, "ptb is changed ...")) << r.out;
}

}  // namespace
