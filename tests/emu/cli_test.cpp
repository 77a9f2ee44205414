// flprog-emu as a person runs it: what it prints and how it exits.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/board.h"
#include "tests/emu/images.h"

namespace {

struct Result {
    int status;  // exit status, -1 when it did not exit
    std::string out;
    std::string err;
};

std::string shell_quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Cli : public testing::Test {
protected:
    void SetUp() override { REQUIRE_BRINGUP_IMAGE(); }
    void TearDown() override {
        for (const std::string& f : files_) unlink(f.c_str());
    }

    std::string temp(const std::string& name) {
        std::string path = testing::TempDir() + "emu_cli_" + std::to_string(getpid()) + "_" + name;
        files_.push_back(path);
        return path;
    }

    std::string write_image(const std::string& name, const std::vector<uint8_t>& image) {
        std::string path = temp(name);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()),
                  static_cast<std::streamsize>(image.size()));
        return path;
    }

    Result run(const std::string& args) {
        std::string err = temp("stderr");
        std::string cmd = shell_quoted(FLPROG_EMU) + " " + args + " 2>" + shell_quoted(err);
        Result r{-1, "", ""};
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) {
            ADD_FAILURE() << "cannot run " << cmd;
            return r;
        }
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
        int st = pclose(p);
        if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
        r.err = slurp(err);
        return r;
    }

    std::vector<std::string> files_;
};

bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

TEST_F(Cli, DoneRunShowsConsoleStopResultBlockAndBoardRecord) {
    auto agent = emu_test::run(emu_test::bringup_image());
    const std::string& console = agent->board().uart.tx;
    ASSERT_FALSE(console.empty());

    Result r = run(shell_quoted(BRINGUP_IMAGE));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_GT(r.out.size(), console.size());
    EXPECT_EQ(r.out.substr(0, console.size()), console) << "the console, byte for byte";

    std::string rest = r.out.substr(console.size());
    EXPECT_EQ(rest.rfind("stopped: done (breakpoint at 0xc800017c) after ", 0), 0u) << rest;
    std::string block = "result block at 0xca8c0000:\n";
    for (int off = 0; off < 88; off += 4) {
        char line[32];
        std::snprintf(line, sizeof line, "  +0x%02x  0x%08x\n", off,
                      agent->peek32(0xca8c0000 + static_cast<uint32_t>(off)));
        block += line;
    }
    EXPECT_TRUE(contains(rest, block)) << rest;
    EXPECT_TRUE(contains(rest, "\nunowned accesses: none\nviolations: none\n")) << rest;
}

TEST_F(Cli, ListsUnownedAccesses) {
    // mov r0, #0x60000000 / str r0, [r0, #4], in place of the call to main
    std::string image = write_image(
        "unowned.bin", emu_test::patched(emu_test::CALL_MAIN, {0xe3a00206, 0xe5800004}));
    Result r = run(shell_quoted(image));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\nunowned accesses: 1\n  write32 0x60000004 = 0x60000000\n"))
        << r.out;
}

TEST_F(Cli, ExitStatusAndMessageForEachFailure) {
    const auto& good = emu_test::bringup_image();
    std::string truncated = write_image(
        "truncated.bin", std::vector<uint8_t>(good.begin(), good.begin() + 0x100));
    auto not_image = good;
    not_image[emu::LOAD_ADDRESS_OFFSET + 3] = 0;
    std::string foreign = write_image("foreign.bin", not_image);
    std::string huge = write_image("huge.bin", std::vector<uint8_t>(good.begin(), good.end()));
    ASSERT_EQ(truncate(huge.c_str(), off_t{emu::MAX_IMAGE_SIZE} + 4), 0);
    std::string faults = write_image(
        "faults.bin",
        emu_test::patched(emu_test::CALL_MAIN, {emu_test::MOV_R0_0, emu_test::LDR_R0_R0}));
    std::string spins =
        write_image("spins.bin", emu_test::patched(emu_test::CALL_MAIN, {emu_test::SPIN}));
    std::string missing = testing::TempDir() + "emu_cli_no_such.bin";

    struct Case {
        std::string args;
        int status;
        std::string out;  // expected in stdout
        std::string err;  // expected in stderr
    } cases[] = {
        {"", 1, "", "usage: flprog-emu [--budget N] "},
        {shell_quoted(missing), 1, "", missing + ": cannot open: No such file or directory"},
        {shell_quoted(truncated), 1, "", "256 bytes, shorter than the 0x000001e0-byte image head"},
        {shell_quoted(foreign), 1, "", "not a program image"},
        {shell_quoted(huge), 1, "", "134217732 bytes, larger than the 134217728 bytes of DRAM"},
        {"--budget 0 " + shell_quoted(BRINGUP_IMAGE), 1, "", "--budget wants a positive"},
        {"--budget 12x " + shell_quoted(BRINGUP_IMAGE), 1, "", "--budget wants a positive"},
        {"--frobnicate " + shell_quoted(BRINGUP_IMAGE), 1, "", "unknown option --frobnicate"},
        {shell_quoted(faults), 2, "stopped: data abort at pc 0xc8000170 after ", ""},
        {"--budget 1000000 " + shell_quoted(spins), 3,
         "stopped: instruction budget spent at pc 0xc800016c after 1000001 instructions\n", ""},
        {"--budget=1000000 " + shell_quoted(spins), 3, "stopped: instruction budget spent", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(contains(r.out, c.out)) << r.out;
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        if (c.status == 1) {
            EXPECT_EQ(r.out, "") << "bad input runs nothing";
        } else {
            EXPECT_TRUE(contains(r.out, "result block at 0xca8c0000:\n")) << r.out;
        }
    }
}

TEST_F(Cli, FlashFileCarriesTheNandContentsFromRunToRun) {
    // A contents file as an earlier run leaves it: one programmed page.
    std::string flash = temp("flash.bin");
    std::string error;
    {
        sim::Board board;
        board.fio.chip()->poke_main(100, 3, 0, {0x12, 0x34});
        ASSERT_TRUE(board.fio.chip()->save(flash, &error)) << error;
    }
    Result r = run("--flash " + shell_quoted(flash) + " " + shell_quoted(BRINGUP_IMAGE));
    EXPECT_EQ(r.status, 0) << r.err;
    sim::Board after;
    ASSERT_TRUE(after.fio.chip()->load(flash, &error)) << error;
    EXPECT_EQ(after.fio.chip()->main(100, 3)[1], 0x34) << "loaded before the run, saved after";

    // A run without the file starts erased and creates it.
    std::string fresh = temp("fresh.bin");
    EXPECT_EQ(run("--flash=" + shell_quoted(fresh) + " " + shell_quoted(BRINGUP_IMAGE)).status, 0);
    ASSERT_TRUE(after.fio.chip()->load(fresh, &error)) << error;
    EXPECT_EQ(after.fio.chip()->stored_pages(), 0u);

    // A file that is not one, or is for another part, runs nothing.
    std::string junk = write_image("junk.bin", {1, 2, 3});
    Result bad = run("--flash " + shell_quoted(junk) + " " + shell_quoted(BRINGUP_IMAGE));
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(contains(bad.err, "not a NAND contents file")) << bad.err;
    Result other = run("--nand ec76a5c0:1:4096:32:512:16 --flash " + shell_quoted(flash) + " " +
                       shell_quoted(BRINGUP_IMAGE));
    EXPECT_EQ(other.status, 1);
    EXPECT_TRUE(contains(other.err, "geometry")) << other.err;
    EXPECT_EQ(other.out, "");
    EXPECT_EQ(run("--nand ecd35195:5:8192:64:2048:64 " + shell_quoted(BRINGUP_IMAGE)).status, 1);
}

}  // namespace
