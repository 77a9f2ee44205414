// The real program image, built with a firmware set laid in by the image
// tool, run on the emulated board: it reaches `done`, prints the banner and
// one header per attempted partition, and leaves a result block whose length
// fields are those of the images laid in.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "emu/agent.h"
#include "board_file.h"

namespace {

constexpr uint32_t RESULT_MAGIC = 0xb0329ac3;
constexpr uint32_t HEADER_SIZE = 256;
const char* const NAMES[20] = {"bst", "ptb", "bld", "hal", "pba", "pri", "sec", "bak", "rmd", "rom",
                               "dsp", "lnx", "swp", "add", "adc", "raw", "stg2", "stg", "prf", "cal"};
// {source, backup} pairs, programmed before the firmware partitions.
const int BACKUPS[3][2] = {{3, 13}, {5, 7}, {10, 14}};

std::vector<uint8_t> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t le32(const std::vector<uint8_t>& b, uint32_t off) {
    return uint32_t{b.at(off)} | uint32_t{b.at(off + 1)} << 8 | uint32_t{b.at(off + 2)} << 16 |
           uint32_t{b.at(off + 3)} << 24;
}

int id_of(const std::string& name) {
    for (int id = 0; id < 20; ++id) {
        if (name == NAMES[id]) return id;
    }
    return -1;
}

// Where the build laid each image: "NAME BEGIN END" lines, offsets from the
// load base.
struct Layout {
    uint32_t table = 0;
    std::map<int, std::pair<uint32_t, uint32_t>> images;
};

Layout read_layout(const std::string& path) {
    Layout layout;
    std::istringstream in(std::string(
        [&] { auto v = slurp(path); return std::string(v.begin(), v.end()); }()));
    std::string name;
    while (in >> name) {
        std::string a, b;
        if (name == "table") {
            in >> a;
            layout.table = static_cast<uint32_t>(std::stoul(a, nullptr, 16));
            continue;
        }
        in >> a >> b;
        layout.images[id_of(name)] = {static_cast<uint32_t>(std::stoul(a, nullptr, 16)),
                                      static_cast<uint32_t>(std::stoul(b, nullptr, 16))};
    }
    return layout;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

std::string hex8(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

// One run of a program image with its layout.
struct ImageRun {
    std::vector<uint8_t> image;
    Layout layout;
    std::string console;
    emu::Stop stop;
    std::vector<uint32_t> result;
};

std::unique_ptr<ImageRun> run_image(const std::string& name) {
    auto r = std::make_unique<ImageRun>();
    r->image = slurp(board_file(name + ".bin"));
    r->layout = read_layout(board_file(name + ".layout"));
    if (r->image.size() < emu::HEAD_SIZE) return r;
    emu::Options options;
    options.dram_fill = 0xa5;
    ImageRun* raw = r.get();
    options.console = [raw](uint8_t b) { raw->console += static_cast<char>(b); };
    emu::Agent agent(options);
    agent.load(r->image);
    r->stop = agent.run();
    r->result = agent.result_block();
    return r;
}

// The expected embedded length behind each result word of ids 0-14: an
// image's own, or for a backup without one, its source's.
std::map<int, uint32_t> attempted(const Layout& layout) {
    std::map<int, uint32_t> want;
    auto length = [&](int id) { return layout.images.at(id).second - layout.images.at(id).first; };
    for (const auto& pair : BACKUPS) {
        if (layout.images.count(pair[0])) want[pair[1]] = length(pair[0]);
    }
    for (const auto& [id, range] : layout.images) want[id] = range.second - range.first;
    return want;
}

void expect_result_matches_layout(const ImageRun& r) {
    ASSERT_EQ(r.result.size(), 22u);
    EXPECT_EQ(r.result[0], RESULT_MAGIC);
    std::map<int, uint32_t> want = attempted(r.layout);
    for (int id = 0; id < 20; ++id) {
        uint32_t word = r.result[2 + id];
        uint32_t length = want.count(id) ? want[id] & 0xffffff : 0;
        EXPECT_EQ(word & 0xffffff, length) << NAMES[id];
        // The mask has the bit of every partition whose code is 6.
        EXPECT_EQ((r.result[1] >> id) & 1, (word >> 24) == 6 ? 1u : 0u) << NAMES[id];
        if (!want.count(id)) {
            EXPECT_EQ(word, 0u) << NAMES[id];
        }
    }
}

class ProgramImage : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"flprog.bin", "flprog_odd.bin", "flprog_empty.bin"}) {
            ASSERT_GE(slurp(board_file(name)).size(), emu::HEAD_SIZE) << "build the board images first (make board)";
        }
    }

    // Each image runs once, when a case first needs it: ctest runs every
    // case in a process of its own.
    static const ImageRun& ran(const std::string& name) {
        static std::map<std::string, std::unique_ptr<ImageRun>> runs;
        std::unique_ptr<ImageRun>& r = runs[name];
        if (!r) r = run_image(name);
        return *r;
    }
};

TEST_F(ProgramImage, SampleSetRunsToDoneWithOneHeaderPerAttemptAndMatchingResultWords) {
    const ImageRun& r = ran("flprog");
    EXPECT_EQ(r.stop.kind, emu::StopKind::Done) << emu::describe(r.stop);
    EXPECT_EQ(r.console.rfind("\x1b[4l\r\n\r\n---", 0), 0u);
    EXPECT_NE(r.console.find("\r\n------ Report ------\r\n"), std::string::npos);
    const std::string terminated = "\r\n\t- Program Terminated -\r\n";
    ASSERT_GE(r.console.size(), terminated.size());
    EXPECT_EQ(r.console.substr(r.console.size() - terminated.size()), terminated);

    // The sample set: a two-variant bootstrap, the three backup sources and more.
    ASSERT_TRUE(r.layout.images.count(0) && r.layout.images.count(3) && r.layout.images.count(5) &&
                r.layout.images.count(10));
    EXPECT_EQ(count(r.console, "\tmagic:\t\t0xa324eb90\r\n"), attempted(r.layout).size());
    expect_result_matches_layout(r);
    // Backups come before "bld".
    EXPECT_LT(r.console.find("\r\nadc code found in firmware!\r\n"),
              r.console.find("\r\nbld code found in firmware!\r\n"));
    // The bootstrap's header names both variants' body.
    EXPECT_NE(r.console.find("bst code found in firmware!\r\n\tcrc32:"), std::string::npos);
    EXPECT_NE(r.console.find("\timg_len:\t4096\r\n"), std::string::npos);
}

TEST_F(ProgramImage, HeadersAtOddAddressesAreReadAsLaid) {
    const ImageRun& r = ran("flprog_odd");
    EXPECT_EQ(r.stop.kind, emu::StopKind::Done) << emu::describe(r.stop);
    int odd = 0;
    for (const auto& [id, range] : r.layout.images) {
        odd += range.first & 1;
        // The program image is loaded at its base: file offset = image offset.
        uint32_t h = range.first;
        std::string print = "\tcrc32:\t\t0x" + hex8(le32(r.image, h)) + "\r\n\tver_num:\t" +
                            std::to_string(le32(r.image, h + 4) >> 16) + "." +
                            std::to_string(le32(r.image, h + 4) & 0xffff) + "\r\n";
        print += "\tver_date:\t2013/8/13\r\n\timg_len:\t" + std::to_string(le32(r.image, h + 12)) +
                 "\r\n\tmem_addr:\t0x" + hex8(le32(r.image, h + 16)) + "\r\n\tflag:\t\t0x" +
                 hex8(le32(r.image, h + 20)) + "\r\n\tmagic:\t\t0xa324eb90\r\n";
        EXPECT_NE(r.console.find(std::string(NAMES[id]) + " code found in firmware!\r\n" + print),
                  std::string::npos)
            << NAMES[id] << " at offset " << h;
        EXPECT_EQ(le32(r.image, h + 12) + HEADER_SIZE, range.second - range.first);
    }
    EXPECT_GE(odd, 2) << "the set must put headers at odd addresses";
    expect_result_matches_layout(r);
}

// What `make run` shows: the agent's table names every attempted partition
// with the length laid in, and the outcome follows the result block.
TEST_F(ProgramImage, AgentPrintsOneRowPerPartitionWordAndTheOutcome) {
    std::string cmd = std::string(FLPROG_EMU) + " '" + board_file("flprog.bin") + "' 2>&1";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    int status = ::pclose(p);

    EXPECT_NE(out.find("\n  part  length (low 24 bits)  code  meaning\n"), std::string::npos)
        << out;
    const ImageRun& r = ran("flprog");
    std::map<int, uint32_t> want = attempted(r.layout);
    for (int id = 0; id < 20; ++id) {
        char row[64];
        std::snprintf(row, sizeof row, "\n  %-5s %20u ", NAMES[id], want.count(id) ? want[id] : 0u);
        EXPECT_NE(out.find(row), std::string::npos) << NAMES[id] << "\n" << out;
    }

    // Failed: a firmware partition whose word carries a code (the bootstrap
    // does not count).
    std::string failed;
    for (int id = 2; id < 15; ++id) {
        if (r.result.at(2 + id) >> 24) failed += std::string(" ") + NAMES[id];
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), failed.empty() ? 0 : 2) << out;
    std::string outcome =
        failed.empty() ? "the result block reports no failed partition (exit 0)\n"
                       : "the result block reports failed partitions:" + failed + " (exit 2)\n";
    EXPECT_NE(out.find("\noutcome: reached its breakpoint; " + outcome), std::string::npos) << out;
}

TEST_F(ProgramImage, WithoutImagesNothingIsAttemptedOrReported) {
    const ImageRun& r = ran("flprog_empty");
    EXPECT_EQ(r.stop.kind, emu::StopKind::Done) << emu::describe(r.stop);
    EXPECT_EQ(r.console.find("code found in firmware"), std::string::npos);
    EXPECT_NE(r.console.find("\r\n------ Report ------\r\n"), std::string::npos);
    EXPECT_EQ(count(r.console, ":\tsuccess\r\n") + count(r.console, ":\t*** FAILED! ***\r\n"), 0u);
    ASSERT_EQ(r.result.size(), 22u);
    EXPECT_EQ(r.result[0], RESULT_MAGIC);
    for (size_t i = 1; i < r.result.size(); ++i) EXPECT_EQ(r.result[i], 0u) << "word " << i;
    // No hook is linked in.
    EXPECT_EQ(r.console.find("hook_"), std::string::npos);
}

// The build pads the image to the 4 KB boundary of its zero-initialised data,
// and the agent takes exactly that length: a cut into the padding, the
// initialised data or the layout table in front of it, or a longer file, is
// refused before anything runs, with one line and exit 1.
TEST_F(ProgramImage, CutOrLongerImageIsRefusedWithOneLine) {
    const std::vector<uint8_t> good = slurp(board_file("flprog.bin"));
    const uint32_t bss = le32(good, emu::BSS_START_OFFSET);
    ASSERT_EQ(good.size(), bss - emu::LOAD_ADDRESS);
    const std::string path =
        testing::TempDir() + "flprog_cut_" + std::to_string(::getpid()) + ".bin";
    for (long delta : {-1L, -100L, -1600L, -3000L, -3700L, -4095L, 1L, 5000L}) {
        SCOPED_TRACE(delta);
        std::vector<uint8_t> image = good;
        image.resize(good.size() + delta, 0);
        {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(image.data()),
                      static_cast<std::streamsize>(image.size()));
        }
        std::FILE* p = ::popen((std::string(FLPROG_EMU) + " '" + path + "' 2>&1").c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        int status = ::pclose(p);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(out, "flprog-emu: " + path + ": " + std::to_string(image.size()) + " bytes, " +
                           (delta < 0 ? "truncated" : "too long") +
                           ": the head puts the zero-initialised data at 0x" + hex8(bss) +
                           ", so the image should be " + std::to_string(good.size()) +
                           " bytes long\n");
    }
    std::remove(path.c_str());
}

}  // namespace
