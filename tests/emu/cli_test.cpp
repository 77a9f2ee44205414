// flprog-emu as a person runs it: what it prints and how it exits.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "emu/agent.h"
#include "emu/screens.h"
#include "sim/atomic_file.h"
#include "sim/board.h"
#include "tests/emu/images.h"
#include "board_file.h"

namespace {

// Runs flprog-emu as a child process and checks its exit status, its two output streams and the
// files it leaves behind. Tests of the Cli fixture build an argument string, run() hands it to the
// shell and returns a Result, and the checks compare that with fixed text or with what the
// emulator library yields when used inside the test process. Temporary paths come from temp(),
// which records them in files_; TearDown() removes them in reverse order, so a directory has to be
// named before the files in it. CliFlash adds NAND contents files, and CliInterrupt starts the
// program without a shell so that a signal reaches it directly.
struct Result {
    int status;  // exit status, -1 when it did not exit
    std::string out;
    std::string err;
};

// Inside single quotes the shell takes everything literally except the quote itself, so a quote in
// the value closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'. An
// empty value becomes '', which still counts as an argument.
std::string shell_quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A file that cannot be opened gives an empty string, just as an empty file does, so a check for
// "" does not show that the file exists. Binary mode keeps the console's bytes as they were
// written.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Cli : public testing::Test {
protected:
    void SetUp() override { REQUIRE_BRINGUP_IMAGE(); }
    // Newest first, so that files made in a temporary directory go before it.
    void TearDown() override {
        // unlink() fails on a directory, and rmdir() then takes over, which works only once the
        // directory is empty. A file made in a temporary directory but not registered through
        // temp() therefore leaves that directory behind. For a symbolic link, unlink() removes the
        // link and not the file it names.
        for (auto f = files_.rbegin(); f != files_.rend(); ++f) {
            if (unlink(f->c_str()) != 0) rmdir(f->c_str());
        }
    }

    // Makes up a name and records it, but creates nothing. The process ID keeps test processes
    // that run at the same time apart. Within one process the same name gives the same path again,
    // and "screens/x" gives a path inside the directory that temp("screens") names, because both
    // share the prefix.
    std::string temp(const std::string& name) {
        std::string path = testing::TempDir() + "emu_cli_" + std::to_string(getpid()) + "_" + name;
        files_.push_back(path);
        return path;
    }

    // The stream is closed when the function returns, so the bytes are handed to the system before
    // the caller starts a program on the path. Any byte vector will do, and tests also use it for
    // plain text and card images.
    std::string write_image(const std::string& name, const std::vector<uint8_t>& image) {
        std::string path = temp(name);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()),
                  static_cast<std::streamsize>(image.size()));
        return path;
    }

    // The emulator with `args`, after the shell commands `before` (a limit
    // set for it, say).
    Result run(const std::string& args, const std::string& before = "") {
        std::string err = temp("stderr");
        std::string cmd =
            before + shell_quoted(FLPROG_EMU) + " " + args + " 2>" + shell_quoted(err);
        Result r{-1, "", ""};
        const emu_test::Command c = emu_test::run_command(cmd);
        r.status = c.status;
        r.out = c.out;
        r.err = slurp(err);
        return r;
    }

    // In the order the names were handed out, which TearDown() depends on. A name asked for twice
    // is listed twice; its second removal finds nothing and has no effect.
    std::vector<std::string> files_;
};

// An empty part is found in any string, so an expected text of "" in the tables below checks
// nothing about that stream.
bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

// The expected console text and memory words come from running the same image in this process. The
// test thus follows a change of the image's output, but the breakpoint address and the wording of
// the report are fixed here.
TEST_F(Cli, DoneRunShowsConsoleStopResultBlockAndBoardRecord) {
    auto agent = emu_test::run(emu_test::bringup_image());
    const std::string& console = agent->board().uart.tx;
    ASSERT_FALSE(console.empty());

    Result r = run(shell_quoted(BRINGUP_IMAGE));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_GT(r.out.size(), console.size());
    EXPECT_EQ(r.out.substr(0, console.size()), console) << "the console, byte for byte";

    // What follows the console is the report. The rfind() with position 0 looks for a match at the
    // very start, so a stray byte between the console and the "stopped:" line fails the check.
    std::string rest = r.out.substr(console.size());
    EXPECT_EQ(rest.rfind("stopped: done (breakpoint at 0xc800017c) after ", 0), 0u) << rest;
    std::string block = "result block at 0xca8c0000:\n";
    // 88 bytes make 22 words, with offsets from 0x00 to 0x54. A line takes 20 characters and a
    // terminator, which fits the 32-byte buffer. The lines are joined into one block so that a
    // word left out, added or out of order makes the search fail.
    for (int off = 0; off < 88; off += 4) {
        char line[32];
        std::snprintf(line, sizeof line, "  +0x%02x  0x%08x\n", off,
                      agent->peek32(0xca8c0000 + static_cast<uint32_t>(off)));
        block += line;
    }
    EXPECT_TRUE(contains(rest, block)) << rest;
    EXPECT_TRUE(contains(rest, "\nunowned accesses: none\nviolations: none\nflash operations: "))
        << rest;
    EXPECT_TRUE(contains(rest, " (programs and erases)\nNAND: ")) << rest;
}

// The store uses r0 both as the base and as the value: it writes 0x60000000 to 0x60000000 + 4,
// which is the line expected in the listing. An access that no model owns is reported, yet the
// violations stay at none and the exit status at 0.
TEST_F(Cli, ListsUnownedAccessesWithoutCountingThemAsViolations) {
    // mov r0, #0x60000000 / str r0, [r0, #4], in place of the call to main
    std::string image = write_image(
        "unowned.bin", emu_test::patched(emu_test::CALL_MAIN, {0xe3a00206, 0xe5800004}));
    Result r = run(shell_quoted(image));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\nunowned accesses: 1\n  write32 0x60000004 = 0x60000000\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "\nviolations: none\n")) << r.out;
}

// A routine in place of main that leaves a result block: the magic and one
// status word (part_id `id`), and with `violation` a byte read of a NAND
// controller register, whose registers are words.
std::vector<uint8_t> reporting(uint32_t id, uint32_t status, bool violation) {
    // The two zero words hold places for loads relative to the pc, whose offsets depend on the
    // final length of the code and are filled in below. The status word goes to offset 8 + 4 * id,
    // so id 2 stores at 0x10; the offset shares the instruction's 12-bit immediate field and has
    // to stay below 4096.
    std::vector<uint32_t> code = {
        0xe3a004ca,                 // mov r0, #0xca000000
        0xe380088c,                 // orr r0, r0, #0x8c0000: the result block
        0,                          // ldr r1, the magic
        0,                          // ldr r2, the status word
        0xe5801000,                 // str r1, [r0]
        0xe5802000 | (8 + 4 * id),  // str r2, [r0, #(8 + 4 id)]
    };
    // The byte read comes after both stores, so the result block is complete before the violation
    // is recorded. It may overwrite r1, whose value has been stored by then.
    if (violation) {
        code.insert(code.end(), {
                                    0xe3a03206,  // mov r3, #0x60000000
                                    0xe3833a01,  // orr r3, r3, #0x1000
                                    0xe5d31000,  // ldrb r1, [r3]
                                });
    }
    // The routine ends by loading the pc from the word that follows, so execution goes to the
    // breakpoint address and does not run on into the literals appended after it.
    code.insert(code.end(), {emu_test::LDR_PC_NEXT_WORD, emu::LOAD_ADDRESS + emu::DONE_OFFSET});
    // In ARM state the pc reads as the instruction's own address plus 8. Without the violation the
    // code is 8 words long, so the literals start at byte 32: the load at byte 8 needs 32 - 16 =
    // 16, and the one at byte 12 needs 36 - 20 = 16. With the violation they start at byte 44 and
    // both offsets become 28.
    uint32_t literals = 4 * static_cast<uint32_t>(code.size());
    code[2] = 0xe59f1000 | (literals - (8 + 8));       // ldr r1, [pc, #...]
    code[3] = 0xe59f2000 | (literals + 4 - (12 + 8));  // ldr r2, [pc, #...]
    // These must be the first words after the code that was counted, the magic before the status,
    // since the two loads point at them in that order.
    code.insert(code.end(), {0xb0329ac3, status});
    return emu_test::with_routine(code);
}

TEST_F(Cli, ExitStatusAndMessageForEachFailure) {
    const auto& good = emu_test::bringup_image();
    const uint32_t bss = emu_test::word_at(good, emu::BSS_START_OFFSET);
    // The whole line: the image shorter than the 4 KB boundary where its
    // zero-initialised data begins.
    auto truncated = [&](const std::string& path, size_t n) {
        char at[16];
        std::snprintf(at, sizeof at, "0x%08x", bss);
        return "flprog-emu: " + path + ": " + std::to_string(n) +
               " bytes, truncated: the head puts the zero-initialised data at " + at +
               ", so the image should be " + std::to_string(bss - emu::LOAD_ADDRESS) +
               " bytes long\n";
    };
    auto cut = [&](const std::string& name, size_t n) {
        return write_image(name, std::vector<uint8_t>(good.begin(), good.begin() + n));
    };
    std::string shorter_than_head = cut("short.bin", 0x100);
    std::string head_only = cut("head.bin", emu::HEAD_SIZE);
    std::string half = cut("half.bin", good.size() / 2);
    std::string cut_at_boundary = cut("boundary.bin", bss - emu::LOAD_ADDRESS - 4096);
    auto not_image = good;
    not_image[emu::LOAD_ADDRESS_OFFSET + 3] = 0;
    std::string foreign = write_image("foreign.bin", not_image);
    std::string huge = write_image("huge.bin", std::vector<uint8_t>(good.begin(), good.end()));
    ASSERT_EQ(truncate(huge.c_str(), off_t{emu::MAX_IMAGE_SIZE} + 4), 0);
    std::string dir = testing::TempDir();
    std::string img = shell_quoted(BRINGUP_IMAGE);
    std::string faults = write_image(
        "faults.bin",
        emu_test::patched(emu_test::CALL_MAIN, {emu_test::MOV_R0_0, emu_test::LDR_R0_R0}));
    std::string spins =
        write_image("spins.bin", emu_test::patched(emu_test::CALL_MAIN, {emu_test::SPIN}));
    // mov r0, #0x60000000 / orr r0, r0, #0x1000 / ldrb r1, [r0]: a byte read
    // of a NAND controller register.
    std::string violates = write_image(
        "violates.bin",
        emu_test::patched(emu_test::CALL_MAIN, {0xe3a00206, 0xe3800a01, 0xe5d01000}));
    std::string bld_failed = write_image("bld_failed.bin", reporting(2, 0x06018100, false));
    std::string adc_failed = write_image("adc_failed.bin", reporting(14, 0x09000100, false));
    std::string bld_ok = write_image("bld_ok.bin", reporting(2, 0x00018100, false));
    std::string bst_failed = write_image("bst_failed.bin", reporting(0, 0x01001100, false));
    std::string raw_short = write_image("raw_short.bin", reporting(15, 0x0b400000, false));
    std::string failed_and_violates = write_image("both.bin", reporting(2, 0x06018100, true));
    std::string missing = testing::TempDir() + "emu_cli_no_such.bin";
    const std::string reached = "outcome: reached its breakpoint; ";
    // A screens directory under a file cannot be made; nor over one.
    std::string plain = write_image("plain.txt", {'x'});
    std::string shots = temp("shots");
    // An output that is not a regular file is never replaced by one.
    std::string fifo = temp("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    // Held open, so that a FIFO read as an input would fail rather than wait.
    const int fifo_held = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fifo_held, 0);
    // Two outputs that name one file not made yet, as written and through
    // "./" or a link: the second save would replace the first.
    const std::string fresh = temp("fresh.out");
    const std::string fresh_dot = dir + "./" + fresh.substr(dir.size());
    const std::string fresh_link = temp("fresh.link");
    ASSERT_EQ(symlink(fresh.c_str(), fresh_link.c_str()), 0);
    // A screens directory, where an output by a screen's name would be
    // written over or removed as an earlier run's screen.
    const std::string panel = temp("panel");
    ASSERT_EQ(mkdir(panel.c_str(), 0777), 0);

    struct Case {
        std::string args;
        int status;
        std::string out;  // expected in stdout
        std::string err;  // expected in stderr
    };
    std::vector<Case> cases = {
        // Bad usage and bad input: one line, exit 1, nothing run.
        {"", 1, "", "usage: flprog-emu [--budget N] "},
        {shell_quoted(missing), 1, "", missing + ": cannot open: No such file or directory"},
        {shell_quoted(dir), 1, "", "flprog-emu: " + dir + ": is a directory\n"},
        {shell_quoted(shorter_than_head), 1, "",
         "256 bytes, shorter than the 0x000001e0-byte image head"},
        {shell_quoted(head_only), 1, "", truncated(head_only, emu::HEAD_SIZE)},
        {shell_quoted(half), 1, "", truncated(half, good.size() / 2)},
        {shell_quoted(cut_at_boundary), 1, "",
         truncated(cut_at_boundary, bss - emu::LOAD_ADDRESS - 4096)},
        {shell_quoted(foreign), 1, "", "not a program image"},
        {shell_quoted(huge), 1, "", "134217732 bytes, larger than the 134217728 bytes of DRAM"},
        {"--budget 0 " + img, 1, "", "--budget wants a positive"},
        {"--budget 12x " + img, 1, "", "--budget wants a positive"},
        {img + " --budget", 1, "", "--budget wants a value\n"},
        {"--frobnicate " + img, 1, "", "unknown option --frobnicate"},
        // A longer word that starts with an option's name is not that option.
        {"--budgetx 5 " + img, 1, "",
         "flprog-emu: unknown option --budgetx (--help lists the options)\n"},
        {"--flashy F " + img, 1, "", "flprog-emu: unknown option --flashy "},
        {"--card-imagex F " + img, 1, "", "flprog-emu: unknown option --card-imagex "},
        {"--raw-outx F " + img, 1, "", "flprog-emu: unknown option --raw-outx "},
        {"--flash --budget=1000 " + img, 1, "",
         "--flash wants a value, not the option --budget=1000 (write --flash=--budget=1000 "},
        {"--nand --flash x " + img, 1, "", "--nand wants a value, not the option --flash"},
        {"--nand ecda1015:1:1024:64:2048:64 " + img, 1, "",
         "flprog-emu: NAND part ecda1015:1:1024:64:2048:64: the program drives ID EC DA 10 15 "
         "with the chip record at list position 19 \"SAMSUNG K9F2G08u0c_256MB_PG2K\": 2048 "
         "blocks of 64 pages of 2048 + 64 bytes per die, not the part's 1024 blocks of 64 pages "
         "of 2048 + 64 bytes per die; give --nand that geometry (the chip records: "
         "src/nand/chips/)\n"},
        {"--no-nand-id --nand=ec76a5c0:1:4096:32:512:16 " + img, 1, "",
         "with no ID to read (--no-nand-id), the program drives the part with its built-in "
         "default record"},
        {"--raw-out --budget=5000000000 " + img, 1, "",
         "flprog-emu: --raw-out wants FILE, not the option --budget=5000000000 (write "
         "--raw-out=--budget=5000000000 for a value that starts with '-')\n"},
        {"--raw-in --budget=5000000000 " + img, 1, "",
         "flprog-emu: --raw-in wants FILE, not the option --budget=5000000000 "},
        {"--raw-in " + shell_quoted(dir) + " " + img, 1, "",
         "flprog-emu: " + dir + ": is a directory\n"},
        // Every output is checked before the run as --flash is.
        {"--raw-out " + shell_quoted(dir) + " " + img, 1, "",
         "flprog-emu: " + dir + ": is a directory\n"},
        {"--raw-out " + shell_quoted(dir + "emu_cli_no_dir/flash.raw") + " " + img, 1, "",
         "emu_cli_no_dir/flash.raw: cannot create: No such file or directory\n"},
        {"--raw-out " + shell_quoted(fifo) + " " + img, 1, "",
         "flprog-emu: " + fifo + ": is not a regular file\n"},
        {"--card 3:sdhc:8M --card-image " + shell_quoted(dir + "emu_cli_no_dir/card.img") + " " +
             img,
         1, "", "emu_cli_no_dir/card.img: cannot create: No such file or directory\n"},
        {"--flash " + shell_quoted(dir) + " " + img, 1, "", dir + ": is a directory\n"},
        {"--flash " + shell_quoted(dir + "emu_cli_no_dir/flash.bin") + " " + img, 1, "",
         "emu_cli_no_dir/flash.bin: cannot create: No such file or directory"},
        // NAND fault options: parsed before the run, checked against the part
        // once it is on the board.
        {"--stuck-bit 1:2:3:9 " + img, 1, "", "--stuck-bit wants B:P:BYTE:BIT[:VALUE]"},
        {"--bad-block 2048 " + img, 1, "", "--bad-block 2048: block 2048 is past the part"},
        {"--raw-out " + img + " " + img, 1, "", "--raw-out"},
        {"--flash " + shell_quoted(fresh) + " --raw-out " + shell_quoted(fresh_dot) + " " + img, 1,
         "", "flprog-emu: --raw-out " + fresh_dot + " is the --flash file; give another file\n"},
        {"--raw-out " + shell_quoted(fresh_link) + " --card 3:sdhc:8M --card-image " +
             shell_quoted(fresh) + " " + img,
         1, "",
         "flprog-emu: --card-image may not name the program image, the flash file or a raw NAND "
         "image\n"},
        {"--flash " + shell_quoted(fresh_dot) + " --card 3:sdhc:8M --card-image " +
             shell_quoted(fresh_link) + " " + img,
         1, "", "--card-image may not name the program image, the flash file or a raw NAND"},
        {"--screens " + shell_quoted(panel) + " --flash " + shell_quoted(panel + "/screen-50.png") +
             " " + img,
         1, "",
         "flprog-emu: --flash " + panel + "/screen-50.png names a screen in the --screens "
         "directory, which the run writes over or removes; give another file\n"},
        {"--screens " + shell_quoted(panel + "/") + " --card 3:sdhc:8M --card-image " +
             shell_quoted(dir + "./" + panel.substr(dir.size()) + "/screen-01.png") + " " + img,
         1, "", "--card-image "},
        // An input that is not a regular file is refused, not waited on.
        {shell_quoted(fifo), 1, "", "flprog-emu: " + fifo + ": is not a regular file\n"},
        {"--raw-in " + shell_quoted(fifo) + " " + img, 1, "",
         "flprog-emu: " + fifo + ": is not a regular file\n"},
        {img + " " + img, 1, "",
         "flprog-emu: one image only, not also " + std::string(BRINGUP_IMAGE) + "\n"},
        // Screens and ADC channels.
        {"--screens " + shell_quoted(plain + "/shots") + " " + img, 1, "",
         "flprog-emu: " + plain + "/shots: cannot create: " + plain + " is not a directory\n"},
        {"--screens " + shell_quoted(plain) + " " + img, 1, "",
         "flprog-emu: " + plain + ": cannot create: " + plain + " is not a directory\n"},
        {"--screens= " + img, 1, "", "flprog-emu: --screens wants a directory name\n"},
        {img + " --screens", 1, "", "--screens wants a value\n"},
        {"--adc 8=100 " + img, 1, "",
         "flprog-emu: --adc wants CHAN=VALUE, a channel 0 to 7 and a value 0 to 4095 (decimal "
         "or 0x hex), not 8=100\n"},
        {"--adc 3=4096 " + img, 1, "", "not 3=4096\n"},
        {"--adc 3=0x1000 " + img, 1, "", "not 3=0x1000\n"},
        {"--adc 3= " + img, 1, "", "not 3=\n"},
        {"--adc 3=0x " + img, 1, "", "not 3=0x\n"},
        {"--adc 3 " + img, 1, "", "not 3\n"},
        {"--adc 33=1 " + img, 1, "", "not 33=1\n"},
        {"--adc=-1=5 " + img, 1, "", "not -1=5\n"},
        {"--adc 3=12a " + img, 1, "", "not 3=12a\n"},
        {"--adc 3=4095 --adc=0=0xFfF --adc 7=0 " + img, 0, "(exit 0)\n", ""},
        {"--adc 3=34 --adc 3=35 " + img, 1, "", "flprog-emu: --adc channel 3 given twice\n"},
        {"--adc 3=34 --adc 0=1 --adc=3=34 " + img, 1, "", "flprog-emu: --adc channel 3 given twice\n"},
        // Boot straps and cards.
        {"--boot usb " + img, 1, "", "flprog-emu: --boot wants nand or sd, not usb\n"},
        {"--boot= " + img, 1, "", "--boot wants nand or sd, not \n"},
        {"--card 5:sdhc:1G " + img, 1, "",
         "flprog-emu: --card wants SLOT:TYPE:SIZE, slot 3, 4 or 11, type sdv1, sdsc, sdhc, mmc3 "
         "or mmc4 and a size in sectors (or M, G) that the type can have (sdv1 and sdsc up to 4G, "
         "mmc3 up to 2G, sdhc in steps of 1024 sectors), not 5:sdhc:1G\n"},
        {"--card 3:sdxc:1G " + img, 1, "", "not 3:sdxc:1G\n"},
        {"--card 3:sdhc:0 " + img, 1, "", "not 3:sdhc:0\n"},
        {"--card 3:sdhc:12x " + img, 1, "", "not 3:sdhc:12x\n"},
        {"--card 3:sdhc:4096G " + img, 1, "", "not 3:sdhc:4096G\n"},
        {"--card 3:sdhc " + img, 1, "", "not 3:sdhc\n"},
        {"--card 4:sdv1:64G " + img, 1, "", "not 4:sdv1:64G\n"},
        // The largest cards of the kinds a version 1 CSD describes, and the
        // next size past each.
        {"--card 3:sdv1:4G " + img, 0, "(exit 0)\n", ""},
        {"--card 3:sdv1:4097M " + img, 1, "", "not 3:sdv1:4097M\n"},
        {"--card 3:sdsc:8388608 " + img, 0, "(exit 0)\n", ""},
        {"--card 3:sdsc:8390656 " + img, 1, "", "not 3:sdsc:8390656\n"},
        {"--card 4:mmc3:2G " + img, 0, "(exit 0)\n", ""},
        {"--card 4:mmc3:2049M " + img, 1, "", "not 4:mmc3:2049M\n"},
        {"--card 3:sdhc:8M --card 4:mmc3:8M " + img, 1, "", "flprog-emu: one --card only\n"},
        {"--card-image " + shell_quoted(plain) + " " + img, 1, "",
         "flprog-emu: --card-image wants a card (--card SLOT:TYPE:SIZE)\n"},
        {"--card 3:sdhc:8M --card-image " + img + " " + img, 1, "",
         "flprog-emu: --card-image may not name the program image, the flash file or a raw NAND "
         "image\n"},
        {"--card 3:sdhc:8M --raw-out card.img --card-image card.img " + img, 1, "",
         "--card-image may not name the program image, the flash file or a raw NAND image\n"},
        {"--card 3:sdhc:8M --card-image " + shell_quoted(dir) + " " + img, 1, "",
         dir + ": is a directory\n"},
        {"--card 3:sdhc:8M --card-image " + shell_quoted(plain) + " " + img, 1, "",
         "flprog-emu: " + plain + ": 1 byte, not a whole number of 512-byte sectors\n"},
        {"--card 3:sdhc:8M --card-image= " + img, 1, "", "--card-image wants a file name\n"},
        {"--boot sd --card 11:mmc4:16384 " + img, 0, "(exit 0)\n", ""},
        {"--boot=nand --card=4:sdsc:1G " + img, 0, "(exit 0)\n", ""},
        {"--screens " + shell_quoted(shots) + " " + img, 0,
         "\nscreens: the panel showed none; nothing written to " + shots + "\noutcome: ", ""},
        // Runs: the outcome, and the highest exit status that holds.
        {img, 0, reached + "the result block reports no failed partition (exit 0)\n", ""},
        {"--nand=ec76a5c0:1:4096:32:512:16 --budget=100000000 " + img, 0, "(exit 0)\n", ""},
        {shell_quoted(bld_ok), 0, "(exit 0)", ""},
        {shell_quoted(bst_failed), 0, "reports no failed partition (exit 0)", ""},
        {shell_quoted(raw_short), 0, "reports no failed partition (exit 0)", ""},
        {shell_quoted(bld_failed), 2,
         reached + "the result block reports failed partitions: bld (exit 2)\n", ""},
        {shell_quoted(adc_failed), 2, "failed partitions: adc (exit 2)", ""},
        {shell_quoted(violates), 3,
         reached + "the result block reports no failed partition; 1 violation recorded (exit 3)",
         ""},
        {shell_quoted(failed_and_violates), 3,
         "failed partitions: bld; 1 violation recorded (exit 3)", ""},
        {shell_quoted(faults), 4, "stopped: data abort at pc 0xc8000170 after ", ""},
        {shell_quoted(faults), 4, "outcome: did not reach its breakpoint (exit 4)\n", ""},
        {"--budget 1000000 " + shell_quoted(spins), 5,
         "stopped: instruction budget spent at pc 0xc800016c after 1000001 instructions\n", ""},
        {"--budget=1000000 " + shell_quoted(spins), 5,
         "outcome: the instruction budget ran out (exit 5)\n", ""},
    };
    // Every option that takes one value, given twice: refused, not the
    // second silently taking the first one's place.
    const std::pair<const char*, std::string> single[] = {
        {"--flash", shell_quoted(temp("twice.flash"))},
        {"--budget", "5000"},
        {"--nand", "ecda1015:1:2048:64:2048:64"},
        {"--power-cut", "3"},
        {"--boot", "nand"},
        {"--screens", shell_quoted(temp("twice.screens"))},
        {"--card-image", shell_quoted(temp("twice.card"))},
        {"--raw-out", shell_quoted(temp("twice.raw"))},
        {"--raw-in", shell_quoted(temp("twice.raw"))},
    };
    for (const auto& o : single) {
        cases.push_back({std::string(o.first) + " " + o.second + " " + o.first + "=" + o.second +
                             " " + img,
                         1, "", "flprog-emu: " + std::string(o.first) + " given twice\n"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(contains(r.out, c.out)) << r.out;
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        if (c.status == 1) {
            EXPECT_EQ(r.out, "") << "bad input runs nothing";
            if (!c.args.empty()) {
                EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
            }
        } else {
            EXPECT_TRUE(contains(r.out, "result block at 0xca8c0000:\n")) << r.out;
        }
    }
    EXPECT_NE(access("--budget=1000", F_OK), 0) << "no file is named after an option";
    EXPECT_NE(access("--budget=5000000000", F_OK), 0) << "no file is named after an option";
    struct stat st;
    EXPECT_TRUE(lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the FIFO is kept";
    close(fifo_held);
    EXPECT_NE(lstat(fresh.c_str(), &st), 0) << "nothing saved to the file two outputs named";
    EXPECT_EQ(slurp(plain), "x") << "a file given as the screens directory is left as it was";
}

TEST_F(Cli, HelpListsTheExitStatusesAndHowToRaiseTheBudget) {
    Result r = run("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("usage: flprog-emu [--budget N] [--flash FILE] [--nand CHIP] "
                          "[--power-cut N] [--screens DIR] [--adc CHAN=VALUE]... "
                          "[--boot nand|sd] [--card SLOT:TYPE:SIZE [--card-image FILE]] "
                          "[FAULTS] IMAGE.bin\n",
                          0),
              0u)
        << r.out;
    EXPECT_TRUE(contains(r.out, "(default " + std::to_string(emu::DEFAULT_BUDGET) + ", some\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "raise it for a bigger image set,\n                e.g. --budget "))
        << r.out;
    for (const char* line : {
             "  0  reached its breakpoint, no violation, no failed partition",
             "  1  bad usage or input",
             "an earlier run's screen that could\n     not be removed",
             "  2  reached its breakpoint, but the result block reports a failed partition\n",
             "  3  a board model recorded a violation\n",
             "  4  a CPU exception",
             "  5  the instruction budget ran out\n",
             "  --power-cut N cut the power right after the N-th flash program or erase\n",
             "  --screens DIR write the panel's screens in order as DIR/screen-01.png ...\n"
             "                removes the earlier run's screens in DIR (screen-NN.png)\n"
             "                refuses a file the run reads or saves named as a screen in DIR\n",
             "  --adc CHAN=VALUE  ADC channel CHAN (0-7) reads VALUE (0-4095); repeatable,\n"
             "                once per channel\n",
             "  --boot nand|sd  the boot straps: boot from NAND (default) or an SD/MMC card\n",
             "  --card SLOT:TYPE:SIZE  a card in slot 3, 4 or 11, TYPE sdv1|sdsc|sdhc|mmc3|mmc4,\n",
             "                sdv1 and sdsc up to 4G, mmc3 up to 2G, sdhc in steps of 1024\n",
             "  --card-image FILE  start that card from FILE when it exists, and save it\n",
             "  6  the power was cut (--power-cut)\n",
             "  (of 2 to 6, the highest that holds)\n",
             "  129, 130, 143  interrupted by SIGHUP, SIGINT or SIGTERM: nothing saved,\n",
         }) {
        EXPECT_TRUE(contains(r.out, line)) << line;
    }
}

// ---- screens and ADC channels ------------------------------------------------

// A PNG file as 8-bit grey, read with libpng; width 0 when it cannot be read.
struct Picture {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<uint8_t> px;
};

// Uses libpng's simplified interface in two steps: the first call reads the header, the second
// converts the pixels to the requested format. A failure is recorded without ending the test, and
// the picture returned has width 0, which makes the caller's size assertion stop it before any
// pixel is read.
Picture read_png(const std::string& path) {
    Picture p;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << path << ": " << image.message;
        return p;
    }
    // The format has to be set before PNG_IMAGE_SIZE, which works out the buffer from it: one byte
    // per pixel for grey. The row stride of 0 passed below asks for rows packed without gaps, so
    // pixel (x, y) is at y * width + x.
    image.format = PNG_FORMAT_GRAY;
    p.px.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.px.data(), 0, nullptr)) {
        ADD_FAILURE() << path << ": " << image.message;
        return Picture{};
    }
    p.width = image.width;
    p.height = image.height;
    return p;
}

// A directory that cannot be opened gives an empty set. Temporary files and subdirectories are
// included, so comparing the set with the expected names also reveals anything left over; the
// order in which readdir() returns entries does not matter.
std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        closedir(d);
    }
    return names;
}

TEST_F(Cli, ScreensAreWrittenInTheRunsOrderAsPicturesOfThePanel) {
    const std::string program = board_file("flprog.bin");
    emu::Agent agent;
    agent.load_file(program);
    ASSERT_EQ(agent.run().kind, emu::StopKind::Done);
    const std::vector<sim::St7585::Screen>& screens = agent.board().lcd.screens;
    ASSERT_GE(screens.size(), 3u);

    // What an earlier run left: screens past this run's, and a file of the user's.
    std::string dir = temp("screens");
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    for (const char* name : {"screen-99.png", "screen-013.png", "notes.txt"}) {
        std::ofstream(temp("screens/" + std::string(name)).c_str()) << "earlier";
    }
    // Names no run writes (one digit, or the number 0): not screens, kept.
    const char* const not_screens[] = {"screen-7.png", "screen-00.png", "screen-000.png"};
    for (const char* name : not_screens) {
        std::ofstream(temp("screens/" + std::string(name)).c_str()) << "mine";
    }

    Result r = run("--screens=" + shell_quoted(dir) + " " + shell_quoted(program));
    EXPECT_TRUE(r.status == 0 || r.status == 2) << r.err;
    std::set<std::string> expected = {"notes.txt"};
    expected.insert(std::begin(not_screens), std::end(not_screens));
    for (size_t i = 0; i < screens.size(); ++i) {
        expected.insert(emu::screen_name(i + 1, screens.size()));
    }
    const std::string last = emu::screen_name(screens.size(), screens.size());
    EXPECT_TRUE(contains(r.out, "\nscreens: " + std::to_string(screens.size()) + " written to " +
                                    dir + "/ (screen-01.png to " + last +
                                    ", in the run's order)\noutcome: "))
        << r.out;
    EXPECT_EQ(names_in(dir), expected) << "earlier screens removed, nothing else left";
    EXPECT_EQ(slurp(dir + "/notes.txt"), "earlier");
    EXPECT_EQ(slurp(dir + "/screen-7.png"), "mine");

    const unsigned scale = emu::SCREEN_SCALE;
    for (size_t i = 0; i < screens.size(); ++i) {
        std::string path = temp("screens/" + emu::screen_name(i + 1, screens.size()));
        SCOPED_TRACE(path);
        Picture p = read_png(path);
        ASSERT_EQ(p.width, sim::St7585::WIDTH * scale);
        ASSERT_EQ(p.height, sim::St7585::HEIGHT * scale);
        size_t wrong = 0;
        for (unsigned y = 0; y < p.height; ++y) {
            for (unsigned x = 0; x < p.width; ++x) {
                uint8_t want = screens[i].dark(x / scale, y / scale) ? 0 : 255;
                wrong += p.px[size_t{y} * p.width + x] != want;
            }
        }
        EXPECT_EQ(wrong, 0u) << "pixels that differ from screen " << i + 1 << ":\n"
                             << screens[i].art();
    }
}

TEST_F(Cli, EveryEarlierScreenThatCanBeRemovedIsAndEachOtherIsNamed) {
    // Directories by screens' names cannot be removed; the plain files after
    // them can, and must not be left to pass for this run's.
    const std::string dir = temp("stale");
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    for (const char* name : {"screen-20.png", "screen-40.png"}) {
        ASSERT_EQ(mkdir(temp("stale/" + std::string(name)).c_str(), 0777), 0);
    }
    for (const char* name : {"screen-30.png", "screen-99.png"}) {
        std::ofstream(temp("stale/" + std::string(name))) << "earlier";
    }
    Result r = run("--screens " + shell_quoted(dir) + " " + shell_quoted(board_file("flprog.bin")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "flprog-emu: " + dir + "/screen-20.png: cannot remove an earlier run's "
                     "screen: Is a directory\nflprog-emu: " + dir + "/screen-40.png: cannot "
                     "remove an earlier run's screen: Is a directory\n");
    const std::string last = "; an earlier run's screens not removed: " + dir + "/screen-20.png, " +
                             dir + "/screen-40.png (exit 1)\n";
    EXPECT_EQ(r.out.size() > last.size() ? r.out.substr(r.out.size() - last.size()) : r.out, last);

    std::set<std::string> names = names_in(dir);
    ASSERT_GE(names.size(), 5u);
    const size_t count = names.size() - 2;
    std::set<std::string> expected = {"screen-20.png", "screen-40.png"};
    for (size_t i = 1; i <= count; ++i) {
        expected.insert(emu::screen_name(i, count));
        temp("stale/" + emu::screen_name(i, count));  // removed after the test
    }
    EXPECT_EQ(names, expected) << "every earlier file removed, this run's screens written";
}

// A file the run reads, named as one that a run with --screens writes over
// (a screen of this run) or removes (an earlier run's): refused before the
// run, and left as it was, with no directory made.
TEST_F(Cli, InputNamedAsAScreenIsRefusedBeforeTheRun) {
    const std::string panel = temp("inpanel");
    ASSERT_EQ(mkdir(panel.c_str(), 0777), 0);
    const std::vector<uint8_t>& image = emu_test::bringup_image();
    const std::string first = write_image("inpanel/screen-01.png", image);
    const std::string late = write_image("inpanel/screen-50.png", image);
    const std::string raw = write_image("inpanel/screen-13.png", {'r', 'a', 'w'});
    // Links: to a screen, to a screen not made yet, and a screen that is a
    // link to a program image of the sample set (which shows screens).
    const std::string to_late = temp("to_screen.link");
    ASSERT_EQ(symlink(late.c_str(), to_late.c_str()), 0);
    const std::string to_new = temp("to_new_screen.link");
    ASSERT_EQ(symlink((panel + "/screen-60.png").c_str(), to_new.c_str()), 0);
    const std::string program = slurp(board_file("flprog.bin"));
    const std::string mine =
        write_image("mine.bin", std::vector<uint8_t>(program.begin(), program.end()));
    const std::string linked = temp("inpanel/screen-07.png");
    ASSERT_EQ(symlink(mine.c_str(), linked.c_str()), 0);
    // Another name of a screen's file (a hard link).
    const std::string hard = temp("hard.bin");
    ASSERT_EQ(link(first.c_str(), hard.c_str()), 0);
    // The same directory by another path; and one not made yet.
    const std::string dir = testing::TempDir();
    const std::string panel_dot = dir + "./" + panel.substr(dir.size());
    const std::string fresh = temp("inpanel_new");

    const std::string screens = "--screens " + shell_quoted(panel) + " ";
    const std::string img = shell_quoted(BRINGUP_IMAGE);
    const std::string names = " names a screen in the --screens directory, which the run writes "
                              "over or removes; give another file\n";
    const struct {
        std::string args;
        std::string err;  // the whole line
    } cases[] = {
        {screens + shell_quoted(first), "flprog-emu: the program image " + first + names},
        {"--screens " + shell_quoted(panel_dot + "/") + " " + shell_quoted(late),
         "flprog-emu: the program image " + late + names},
        {screens + shell_quoted(panel_dot + "/screen-50.png"),
         "flprog-emu: the program image " + panel_dot + "/screen-50.png" + names},
        {screens + shell_quoted(to_late), "flprog-emu: the program image " + to_late + names},
        {screens + shell_quoted(mine),
         "flprog-emu: the program image " + mine + " is named by " + linked +
             ", a link in the --screens directory, through which the run may write a screen "
             "over it; give another file\n"},
        {screens + shell_quoted(hard),
         "flprog-emu: the program image " + hard + ": " + first +
             " in the --screens directory is another name of that file (a hard link), which "
             "the run would replace with a screen or remove as an earlier one; give another "
             "file\n"},
        {screens + "--raw-in " + shell_quoted(raw) + " " + img,
         "flprog-emu: --raw-in " + raw + names},
        {screens + "--card 3:sdhc:8M --card-image " + shell_quoted(first) + " " + img,
         "flprog-emu: --card-image " + first + names},
        {screens + "--flash " + shell_quoted(to_new) + " " + img,
         "flprog-emu: --flash " + to_new + names},
        {screens + "--raw-out " + shell_quoted(to_late) + " " + img,
         "flprog-emu: --raw-out " + to_late + names},
        {"--screens " + shell_quoted(fresh) + " --flash " + shell_quoted(fresh + "/screen-02.png") +
             " " + img,
         "flprog-emu: --flash " + fresh + "/screen-02.png" + names},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "") << "nothing runs";
    }
    const std::string as_image(image.begin(), image.end());
    EXPECT_EQ(slurp(first), as_image);
    EXPECT_EQ(slurp(late), as_image);
    EXPECT_EQ(slurp(raw), "raw");
    EXPECT_EQ(slurp(mine), program);
    EXPECT_EQ(names_in(panel), (std::set<std::string>{"screen-01.png", "screen-07.png",
                                                       "screen-13.png", "screen-50.png"}));
    struct stat st;
    EXPECT_NE(lstat(fresh.c_str(), &st), 0) << "no screens directory made";
}

// Two names in the --screens directory that the run writes or removes and
// that lead to one file: one screen would be written over another, or a
// screen written and then removed as an earlier run's. Refused before the
// run, and nothing changed; a link to a file of its own is followed.
TEST_F(Cli, ScreensThatLeadToOneFileAreRefusedBeforeTheRun) {
    const std::string program = shell_quoted(board_file("flprog.bin"));
    const std::string elsewhere = temp("elsewhere.png");
    std::ofstream(elsewhere) << "mine";
    const std::string elsewhere_name = elsewhere.substr(elsewhere.rfind('/') + 1);
    struct Entry {
        std::string name;
        std::string link;  // what it links to; "" for a file of its own
    };
    const struct {
        std::string dir;
        std::vector<Entry> entries;
        std::string first, second;  // the two names the refusal gives
    } cases[] = {
        {"alias_back", {{"screen-20.png", ""}, {"screen-03.png", "screen-20.png"}},
         "screen-03.png", "screen-20.png"},
        {"alias_on", {{"screen-03.png", ""}, {"screen-04.png", "screen-03.png"}},
         "screen-03.png", "screen-04.png"},
        {"alias_new", {{"screen-30.png", "./screen-02.png"}}, "screen-02.png", "screen-30.png"},
        {"alias_out", {{"screen-05.png", elsewhere}, {"screen-06.png", "../" + elsewhere_name}},
         "screen-05.png", "screen-06.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        const std::string dir = temp(c.dir);
        ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
        std::set<std::string> names;
        for (const Entry& e : c.entries) {
            const std::string path = temp(c.dir + "/" + e.name);
            names.insert(e.name);
            if (e.link.empty()) {
                std::ofstream(path) << "x";
            } else {
                ASSERT_EQ(symlink(e.link.c_str(), path.c_str()), 0);
            }
        }
        Result r = run("--screens " + shell_quoted(dir) + " " + program);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "flprog-emu: " + dir + "/" + c.first + " and " + dir + "/" + c.second +
                             " lead to one file: the run would write one screen over the other "
                             "or remove one it wrote; give each screen a file of its own or give "
                             "another --screens directory\n");
        EXPECT_EQ(r.out, "") << "nothing runs";
        EXPECT_EQ(names_in(dir), names);
        for (const Entry& e : c.entries) {
            const std::string path = dir + "/" + e.name;
            if (e.link.empty()) {
                EXPECT_EQ(slurp(path), "x") << path;
                continue;
            }
            char to[4096];
            const ssize_t n = readlink(path.c_str(), to, sizeof to);
            EXPECT_EQ(std::string(to, n > 0 ? size_t(n) : 0), e.link) << path;
        }
    }
    EXPECT_EQ(slurp(elsewhere), "mine");

    // A screen that links to a file of its own, and a link by a name no run
    // writes (screen-7.png) to a screen's: the run goes ahead.
    const std::string dir = temp("alias_none");
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), temp("alias_none/screen-01.png").c_str()), 0);
    ASSERT_EQ(symlink("screen-02.png", temp("alias_none/screen-7.png").c_str()), 0);
    Result r = run("--screens " + shell_quoted(dir) + " " + program);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::set<std::string> names = names_in(dir);
    ASSERT_GE(names.size(), 4u);
    const size_t count = names.size() - 1;  // all but screen-7.png
    for (size_t i = 2; i <= count; ++i) temp("alias_none/" + emu::screen_name(i, count));
    EXPECT_EQ(read_png(elsewhere).width, sim::St7585::WIDTH * emu::SCREEN_SCALE);
    struct stat st;
    EXPECT_TRUE(lstat((dir + "/screen-7.png").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
}

// --screens makes its directory (and its parents) before the run, so an
// output in one of them is checked as if it existed; a refused run makes
// none of them. '@' stands for the temporary directory and the fixture's
// prefix.
TEST_F(Cli, OutputInAScreensDirectoryNotMadeYetIsTakenAsIfItExisted) {
    const std::string at = testing::TempDir() + "emu_cli_" + std::to_string(getpid()) + "_";
    auto paths = [&](std::string s) {
        for (size_t i; (i = s.find('@')) != std::string::npos;) s.replace(i, 1, at);
        return s;
    };
    const std::string have = paths("@have"), file = paths("@file");
    ASSERT_EQ(mkdir(have.c_str(), 0777), 0);
    files_.push_back(have);
    std::ofstream(file) << "x";
    files_.push_back(file);
    // Folders that can all be made, so deep that no file's name fits in the
    // innermost (PATH_MAX is 4096 bytes, its end included).
    std::string deep = "@deep";
    std::vector<std::string> deep_dirs = {deep};
    for (size_t left; (left = 4080 - paths(deep).size()) > 1;) {
        deep += "/" + std::string(std::min<size_t>(200, left - 1), 'd');
        deep_dirs.push_back(deep);
    }
    const struct {
        std::string args;
        std::vector<std::string> dirs;   // those the run makes (outer first), or must not
        std::vector<std::string> saved;  // the files it saves; none: refused with `err`
        std::string err;                 // the whole line
    } cases[] = {
        {"--screens @new1 --flash @new1/flash.bin --card 3:sdhc:8M --card-image @new1/card.img",
         {"@new1"}, {"@new1/flash.bin", "@new1/card.img"}, ""},
        {"--screens @new2/B --flash @new2/B/flash.bin", {"@new2", "@new2/B"},
         {"@new2/B/flash.bin"}, ""},
        {"--screens @new3/B/ --flash @new3/flash.bin", {"@new3", "@new3/B"},
         {"@new3/flash.bin"}, ""},
        // Only those directories are made; nothing is when the run is refused.
        {"--screens @new4/B --flash @new4/B/C/flash.bin", {"@new4"}, {},
         "flprog-emu: @new4/B/C/flash.bin: cannot create: No such file or directory\n"},
        {"--screens @new5 --flash @new5/flash.bin --bad-block 2048", {"@new5"}, {},
         "flprog-emu: --bad-block 2048: block 2048 is past the part (the part's last block is "
         "2047)\n"},
        // Two outputs that name one file there, as they would once it is made:
        // the second save would replace the first.
        {"--screens @new6 --flash @new6/f.bin --raw-out @new6/./f.bin", {"@new6"}, {},
         "flprog-emu: --raw-out @new6/./f.bin is the --flash file; give another file\n"},
        {"--screens @new7/B --flash @new7/f.bin --card 3:sdhc:8M --card-image @new7/B/../f.bin",
         {"@new7"}, {},
         "flprog-emu: --card-image may not name the program image, the flash file or a raw NAND "
         "image\n"},
        // An output that names a directory --screens makes, as it would be
        // refused once made.
        {"--screens @new8 --raw-out @new8/", {"@new8"}, {}, "flprog-emu: @new8/: is a directory\n"},
        {"--screens @new9 --flash @new9", {"@new9"}, {}, "flprog-emu: @new9: is a directory\n"},
        {"--screens @new10/B --flash @new10", {"@new10"}, {},
         "flprog-emu: @new10: is a directory\n"},
        {"--screens @new11/B/C --card 3:sdhc:8M --card-image @new11/B/C/..", {"@new11"}, {},
         "flprog-emu: @new11/B/C/..: is a directory\n"},
        // ".." after a folder that nothing makes: the save would find it
        // missing, in a folder that exists or in one --screens makes. After
        // one that --screens makes it is the folder before it.
        {"--screens @have --flash @have/x/../f.bin", {}, {},
         "flprog-emu: @have/x/../f.bin: cannot create: No such file or directory\n"},
        {"--screens @new12 --flash @new12/x/../f.bin", {"@new12"}, {},
         "flprog-emu: @new12/x/../f.bin: cannot create: No such file or directory\n"},
        {"--screens @new13/x --flash @new13/x/../f.bin", {"@new13", "@new13/x"},
         {"@new13/x/../f.bin"}, ""},
        // A file where a folder should be is none, whatever --screens makes.
        {"--screens @new15 --flash @file/f.bin", {"@new15"}, {},
         "flprog-emu: @file/f.bin: cannot create: Not a directory\n"},
        {"--screens @new16 --raw-out @file/../r.bin", {"@new16"}, {},
         "flprog-emu: @file/../r.bin: cannot create: Not a directory\n"},
        // A directory refused once some of its folders are made: none is left.
        {"--screens @new14/B/" + std::string(300, 'n'), {"@new14", "@new14/B"}, {},
         "flprog-emu: @new14/B/" + std::string(300, 'n') + ": cannot create: File name too "
         "long\n"},
        {"--screens " + deep, deep_dirs, {},
         "flprog-emu: " + deep + ": cannot create files in it: File name too long\n"},
    };
    for (const auto& c : cases) {
        const std::string args = paths(c.args);
        SCOPED_TRACE(args);
        for (const std::string& d : c.dirs) files_.push_back(paths(d));
        for (const std::string& f : c.saved) files_.push_back(paths(f));
        Result r = run(args + " " + shell_quoted(BRINGUP_IMAGE));
        struct stat st;
        if (c.saved.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, paths(c.err));
            EXPECT_EQ(r.out, "");
            for (const std::string& d : c.dirs) {
                EXPECT_NE(lstat(paths(d).c_str(), &st), 0) << d << ": made by a refused run";
            }
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        for (const std::string& f : c.saved) {
            EXPECT_TRUE(contains(r.out, " saved to " + paths(f) + "\n")) << r.out;
            EXPECT_TRUE(stat(paths(f).c_str(), &st) == 0 && S_ISREG(st.st_mode)) << f;
        }
    }
}

TEST_F(Cli, OutputThatCannotBeSavedAfterTheRunLeavesTheOthersSavedAndExit1) {
    // A directory where the second picture goes: that screen cannot be
    // saved; the other screens and the flash file are.
    std::string dir = temp("blocked");
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    std::string in_the_way = temp("blocked/screen-02.png");
    // A directory cannot be replaced by a picture, so saving the second screen fails while the
    // names around it stay free. It was named after its parent, so TearDown() removes it first.
    ASSERT_EQ(mkdir(in_the_way.c_str(), 0777), 0);
    std::string flash = temp("blocked.flash");
    Result r = run("--flash " + shell_quoted(flash) + " --screens " + shell_quoted(dir) + " " +
                   shell_quoted(board_file("flprog.bin")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "flprog-emu: " + in_the_way + ": is a directory\n");
    const std::string last = "\noutcome: reached its breakpoint; the result block reports no "
                             "failed partition; not saved: " + in_the_way + " (exit 1)\n";
    // Compares the end of the output with the whole expected last line. The size test keeps the
    // subtraction from wrapping below zero when the output is shorter than that line; the full
    // output is then compared and shown.
    EXPECT_EQ(r.out.size() > last.size() ? r.out.substr(r.out.size() - last.size()) : r.out, last)
        << "the last line tells the exit status";
    EXPECT_TRUE(contains(r.out, "\nflash saved to " + flash + "\n")) << r.out;
    struct stat st;
    EXPECT_EQ(stat(flash.c_str(), &st), 0);

    const std::set<std::string> names = names_in(dir);
    // The blocking directory is itself called screen-02.png, so the number of entries equals the
    // number of screens and one fewer was written: 12 entries mean "11 of 12". A temporary file
    // left behind would raise the count, but its name would not match the expected set.
    const size_t count = names.size();
    ASSERT_GE(count, 3u) << "the screens after the one that failed are written";
    std::set<std::string> expected;
    for (size_t i = 1; i <= count; ++i) {
        const std::string name = emu::screen_name(i, count);
        expected.insert(name);
        // Registers the pictures so that the directory can be emptied; number 2 was registered
        // when it was made.
        if (i != 2) temp("blocked/" + name);  // removed after the test
    }
    EXPECT_EQ(names, expected) << "every other screen written, no temporary file left";
    EXPECT_TRUE(contains(r.out, "\nscreens: " + std::to_string(count - 1) + " of " +
                                    std::to_string(count) + " written to " + dir + "/\n"))
        << r.out;
}

// Past a file-size limit a save fails as one on a full disk does: that
// output is named and left as it was, with no temporary file beside it, and
// the others are saved. The limit (in the shell's blocks, 512 or 1024
// bytes) lets the 2 MB flash file through but not the 8 MiB card image.
TEST_F(Cli, SaveThatPassesAFileSizeLimitFailsAloneAndLeavesNoTemporaryFile) {
    const std::string dir = temp("limited");
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    const std::string flash = temp("limited/flash.bin"), screens = temp("limited/screens");
    const std::vector<uint8_t> earlier(1024, 0x5a);
    const std::string card = write_image("limited/card.img", earlier);
    Result r = run("--flash " + shell_quoted(flash) + " --card 3:sdhc:8M --card-image " +
                       shell_quoted(card) + " --screens " + shell_quoted(screens) + " " +
                       shell_quoted(board_file("flprog.bin")),
                   "ulimit -f 6144; ");
    EXPECT_EQ(r.status, 1) << "killed by SIGXFSZ if not 1";
    EXPECT_EQ(r.err, "flprog-emu: " + card + ": cannot write: File too large\n");
    EXPECT_TRUE(contains(r.out, "\nflash saved to " + flash + "\n")) << r.out;
    const std::string last = "; not saved: " + card + " (exit 1)\n";
    EXPECT_EQ(r.out.size() > last.size() ? r.out.substr(r.out.size() - last.size()) : r.out, last);
    EXPECT_EQ(slurp(card), std::string(earlier.begin(), earlier.end()));
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"card.img", "flash.bin", "screens"}));
    const std::set<std::string> shown = names_in(screens);
    for (const std::string& name : shown) temp("limited/screens/" + name);
    EXPECT_GE(shown.size(), 3u);
    for (const std::string& name : shown) EXPECT_EQ(name.find(".png."), std::string::npos) << name;

    // The report (some 1.4 KB) on stdout past the limit: cut short, exit 1.
    const std::string report = temp("limited/report.txt");
    Result cut = run(shell_quoted(BRINGUP_IMAGE) + " >" + shell_quoted(report), "ulimit -f 1; ");
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.err, "flprog-emu: the report could not all be written to stdout\n");
}

// Outputs named with as many characters as their folder takes, or with one
// too many for their usual temporary name beside them: saved, and nothing
// else left in the folder.
TEST_F(Cli, OutputsWithTheLongestNamesTheirFolderTakesAreSaved) {
    const std::string dir = temp("longnames");
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    const long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
    ASSERT_GT(name_max, 8);
    const std::string flash = temp("longnames/" + std::string(static_cast<size_t>(name_max), 'f'));
    const std::string raw = temp("longnames/" + std::string(static_cast<size_t>(name_max) - 6, 'r'));
    Result r = run("--flash " + shell_quoted(flash) + " --raw-out " + shell_quoted(raw) + " " +
                   shell_quoted(BRINGUP_IMAGE));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(contains(r.out, "\nflash saved to " + flash + "\nraw image saved to " + raw + "\n"))
        << r.out;
    EXPECT_EQ(names_in(dir), (std::set<std::string>{flash.substr(dir.size() + 1),
                                                     raw.substr(dir.size() + 1)}));
}

TEST_F(Cli, CardImageIsLoadedBeforeTheRunAndSavedWholeAfterIt) {
    // Two sectors of data: the card (8 MiB) starts from them and is saved
    // whole, the rest blank, under a new file renamed into place.
    std::vector<uint8_t> sectors(1024);
    for (size_t i = 0; i < sectors.size(); ++i) sectors[i] = static_cast<uint8_t>(i * 7 + 1);
    std::string card = write_image("card.img", sectors);
    struct stat before;
    ASSERT_EQ(stat(card.c_str(), &before), 0);
    Result r = run("--boot sd --card 4:sdhc:8M --card-image " + shell_quoted(card) + " " +
                   shell_quoted(BRINGUP_IMAGE));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\ncard image saved to " + card + "\noutcome: ")) << r.out;
    std::string saved = slurp(card);
    ASSERT_EQ(saved.size(), 8u << 20);
    EXPECT_EQ(saved.substr(0, sectors.size()), std::string(sectors.begin(), sectors.end()));
    EXPECT_EQ(saved.find_first_not_of('\0', sectors.size()), std::string::npos);
    struct stat after;
    ASSERT_EQ(stat(card.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place";

    // A file that does not exist yet: a blank card, created after the run.
    std::string fresh = temp("fresh.img");
    EXPECT_EQ(run("--card=3:mmc3:2048 --card-image=" + shell_quoted(fresh) + " " +
                  shell_quoted(BRINGUP_IMAGE))
                  .status,
              0);
    EXPECT_EQ(slurp(fresh), std::string(2048 * 512, '\0'));

    // An image larger than the card is refused and left as it was.
    Result big = run("--card 3:sdhc:1024 --card-image " + shell_quoted(card) + " " +
                     shell_quoted(BRINGUP_IMAGE));
    EXPECT_EQ(big.status, 1);
    EXPECT_EQ(big.err, "flprog-emu: " + card +
                           ": 8388608 bytes, larger than the card's 524288 bytes (1024 sectors "
                           "of 512 bytes)\n");
    EXPECT_EQ(slurp(card).size(), 8u << 20);
}

// Numbers are padded to two digits, or to as many as the count needs: screen 7 is 07 of 99 but 007
// of 100. Names from one run thus have equal length, and sorting them as text gives the order of
// the run.
TEST(ScreenNames, SortInTheRunsOrder) {
    EXPECT_EQ(emu::screen_name(1, 1), "screen-01.png");
    EXPECT_EQ(emu::screen_name(7, 99), "screen-07.png");
    EXPECT_EQ(emu::screen_name(7, 100), "screen-007.png");
    EXPECT_EQ(emu::screen_name(1234, 1234), "screen-1234.png");
}

TEST_F(Cli, AdcChannelThreeDecidesTheBootstrapVariant) {
    const std::string program = shell_quoted(board_file("flprog.bin"));
    const struct {
        std::string args;
        int variant;
    } cases[] = {
        {"", 0},                          // reads 0: no board
        {"--adc 3=34 ", 1},               // EDB1
        {"--adc 3=0x196 ", 1},            // EVT1
        {"--adc 3=814 ", 0},              // EVT2
        {"--adc 3=4095 ", 0},             // undefined
        {"--adc 2=406 ", 0},              // another channel
    };
    std::string crc_line[2];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = run(c.args + program);
        EXPECT_TRUE(r.status == 0 || r.status == 2) << r.err;
        std::string chosen = "choose target bst image " + std::to_string(c.variant) +
                             " in 2\r\n\tcrc32:\t\t0x";
        size_t at = r.out.find(chosen);
        ASSERT_NE(at, std::string::npos) << r.out;
        // The CRC's 8 digits, then the length.
        const std::string length_line = "\r\n\timg_len:\t2048\r\n";
        std::string line = r.out.substr(at + chosen.size(), 8 + length_line.size());
        EXPECT_EQ(line.substr(8), length_line);
        if (crc_line[c.variant].empty()) crc_line[c.variant] = line;
        EXPECT_EQ(line, crc_line[c.variant]);
    }
    EXPECT_NE(crc_line[0], crc_line[1]) << "the variants' CRCs";
}

// Adds a known mark in the NAND contents: earlier_flash() writes it to a file and marker() reads
// it back, so a test can tell whether the contents survived a run. Both use a default sim::Board,
// so the file fits the part that flprog-emu has without --nand.
class CliFlash : public Cli {
protected:
    // A contents file as an earlier run leaves it: one programmed page.
    std::string earlier_flash(const std::string& name) {
        std::string path = temp(name);
        std::string error;
        sim::Board board;
        // Puts 0x12 and 0x34 at the start of page 3 of block 100; marker() looks at the second
        // byte. With 64 pages to a block this is page 100 * 64 + 3 = 6403, the number that the
        // test with a repeated page expects in its message.
        board.fio.chip()->poke_main(100, 3, 0, {0x12, 0x34});
        EXPECT_TRUE(board.fio.chip()->save(path, &error)) << error;
        return path;
    }

    // Byte 1 of page 3 of block 100 in the contents file, or -1.
    int marker(const std::string& path) {
        // Loads the file into a fresh board, so the answer depends on the file alone. The result
        // -1 cannot be mistaken for a byte, which lies between 0 and 255.
        std::string error;
        sim::Board after;
        if (!after.fio.chip()->load(path, &error)) {
            ADD_FAILURE() << error;
            return -1;
        }
        return after.fio.chip()->main(100, 3)[1];
    }

    // The names in the temporary directory that start with `prefix`.
    static std::vector<std::string> beside(const std::string& path) {
        // The path must contain a slash, as those from temp() do. The match covers the file itself
        // and names that continue it, which is how a temporary file of a save shows up next to its
        // target.
        std::string dir = path.substr(0, path.rfind('/'));
        std::string base = path.substr(path.rfind('/') + 1);
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                if (std::string(e->d_name).rfind(base, 0) == 0) names.push_back(e->d_name);
            }
            closedir(d);
        }
        return names;
    }
};

TEST_F(CliFlash, CarriesTheNandContentsFromRunToRun) {
    std::string flash = earlier_flash("flash.bin");
    struct stat before;
    ASSERT_EQ(stat(flash.c_str(), &before), 0);
    Result r = run("--flash " + shell_quoted(flash) + " " + shell_quoted(BRINGUP_IMAGE));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\nflash saved to " + flash + "\noutcome: ")) << r.out;
    // The mark was put there before the run, so finding it again means that the old contents were
    // loaded and written back. Had the run started from erased flash, the byte would be gone from
    // the new file.
    EXPECT_EQ(marker(flash), 0x34) << "loaded before the run, saved after";
    // Saved as a new file renamed into place, with nothing left beside it.
    struct stat after;
    ASSERT_EQ(stat(flash.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place";
    // A save that creates a new file has to carry over the old one's mode, or a user's permissions
    // would change with each run.
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(beside(flash), std::vector<std::string>{"emu_cli_" + std::to_string(getpid()) +
                                                      "_flash.bin"});

    // A run without the file starts erased and creates it.
    std::string fresh = temp("fresh.bin");
    EXPECT_EQ(run("--flash=" + shell_quoted(fresh) + " " + shell_quoted(BRINGUP_IMAGE)).status, 0);
    std::string error;
    sim::Board board;
    ASSERT_TRUE(board.fio.chip()->load(fresh, &error)) << error;
    // Loading succeeds, so the file is a complete contents file, and it stores no page: the image
    // leaves nothing programmed on an erased part.
    EXPECT_EQ(board.fio.chip()->stored_pages(), 0u);

    // A link is followed: the file it names gets the contents.
    std::string link = temp("link.bin");
    ASSERT_EQ(symlink(flash.c_str(), link.c_str()), 0);
    // Renaming the new file onto the link's own name would replace the link with a regular file.
    // The checks that follow require the link to remain and its target to hold the contents.
    EXPECT_EQ(run("--flash " + shell_quoted(link) + " " + shell_quoted(BRINGUP_IMAGE)).status, 0);
    struct stat l;
    ASSERT_EQ(lstat(link.c_str(), &l), 0);
    EXPECT_TRUE(S_ISLNK(l.st_mode));
    EXPECT_EQ(marker(flash), 0x34);
}

// A second run with the outputs the first one saved (as the README's
// workflow runs it) takes them as they are and saves every one again.
TEST_F(CliFlash, SecondRunOverTheFirstRunsOutputsSavesEveryOneAgain) {
    const std::string flash = temp("again.flash"), raw = temp("again.raw");
    const std::string screens = temp("again");
    const std::string args = "--flash " + shell_quoted(flash) + " --raw-out " + shell_quoted(raw) +
                             " --screens " + shell_quoted(screens) + " " +
                             shell_quoted(board_file("flprog.bin"));
    ino_t earlier[3] = {};
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        Result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::set<std::string> shown = names_in(screens);
        ASSERT_GE(shown.size(), 3u);
        const std::string first = *shown.begin(), last = *shown.rbegin();
        EXPECT_TRUE(contains(r.out, "\nflash saved to " + flash + "\nraw image saved to " + raw +
                                        "\nscreens: " + std::to_string(shown.size()) +
                                        " written to " + screens + "/ (" + first + " to " + last))
            << r.out;
        const std::string paths[3] = {flash, raw, screens + "/" + first};
        for (int i = 0; i < 3; ++i) {
            struct stat st;
            ASSERT_EQ(stat(paths[i].c_str(), &st), 0) << paths[i];
            EXPECT_NE(st.st_ino, earlier[i]) << paths[i] << ": not saved anew";
            earlier[i] = st.st_ino;
        }
        if (pass == 2) {
            for (const std::string& name : shown) temp("again/" + name);
        }
    }
}

TEST_F(CliFlash, RunThatDidNotReachItsBreakpointSavesAndSaysSo) {
    std::string faults = write_image(
        "faults.bin",
        emu_test::patched(emu_test::CALL_MAIN, {emu_test::MOV_R0_0, emu_test::LDR_R0_R0}));
    std::string spins =
        write_image("spins.bin", emu_test::patched(emu_test::CALL_MAIN, {emu_test::SPIN}));
    struct {
        std::string args;
        int status;
    } cases[] = {{shell_quoted(faults), 4}, {"--budget 100000 " + shell_quoted(spins), 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // Made anew for each case, so the second does not depend on what the first run saved.
        std::string flash = earlier_flash("kept.bin");
        Result r = run("--flash " + shell_quoted(flash) + " " + c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(contains(r.out, "\nflash saved to " + flash +
                                        " as the run left it, although it did not reach its "
                                        "breakpoint\n"))
            << r.out;
        EXPECT_EQ(marker(flash), 0x34);
    }
}

TEST_F(CliFlash, FileThatIsNotOneOrForAnotherPartRunsNothing) {
    std::string flash = earlier_flash("flash.bin");
    std::string junk = write_image("junk.bin", {1, 2, 3});
    Result bad = run("--flash " + shell_quoted(junk) + " " + shell_quoted(BRINGUP_IMAGE));
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(contains(bad.err, "not a NAND contents file")) << bad.err;
    // The contents file was made for the default part, so its geometry does not match the part
    // given here. It has to be refused before the program runs, which is why standard output must
    // be empty.
    Result other = run("--nand ec76a5c0:1:4096:32:512:16 --flash " + shell_quoted(flash) + " " +
                       shell_quoted(BRINGUP_IMAGE));
    EXPECT_EQ(other.status, 1);
    EXPECT_TRUE(contains(other.err, "geometry")) << other.err;
    EXPECT_EQ(other.out, "");
    EXPECT_EQ(run("--nand ecd35195:5:8192:64:2048:64 " + shell_quoted(BRINGUP_IMAGE)).status, 1);
    EXPECT_EQ(slurp(junk), std::string("\1\2\3")) << "a file that is refused is left as it was";

    // The earlier run's one page record twice (the count in the header raised).
    std::string twice = slurp(flash);
    // A record is 8 bytes followed by the page's 2048 + 64 bytes, 2120 in all; with the 40-byte
    // header, a file with one page has 2160 bytes. Asserting this first makes a change of the
    // format fail here and not in the edits that follow.
    const size_t record = 8 + 2048 + 64;
    ASSERT_EQ(twice.size(), 40 + record);
    // Appends a copy of the record after the header and raises the low byte of the count at offset
    // 36 to 2. The length and the count then agree, so the repeated page is the one thing left to
    // refuse.
    twice += twice.substr(40);
    twice[36] = 2;
    std::string repeated = write_image("repeated.bin", {twice.begin(), twice.end()});
    Result r = run("--flash " + shell_quoted(repeated) + " " + shell_quoted(BRINGUP_IMAGE));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "flprog-emu: " + repeated + ": page 6403 repeated\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(slurp(repeated) == twice) << "the refused file is left as it was";
}

// ---- one way to save, interrupts ----------------------------------------------

TEST_F(CliFlash, EveryOutputThroughALinkReplacesTheFileItNames) {
    // Links to files that do not exist yet (the flash, card and raw images;
    // the raw image's link relative to its directory), and one to an earlier
    // picture in place of the first screen.
    std::string dir = temp("linked");
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    std::string screens = temp("linked/screens");
    ASSERT_EQ(mkdir(screens.c_str(), 0777), 0);
    // A relative link is resolved from the directory that holds it and not from the current one.
    // The raw image's link lies beside the "linked" directory, so its target is that directory's
    // name followed by /flash.raw.
    const std::string base = dir.substr(dir.rfind('/') + 1);
    // An empty "to" makes the link point to the full path in "file"; otherwise the link holds "to"
    // as written, and "file" says where that leads.
    struct Link {
        std::string link, file, to;
    };
    const Link links[] = {
        {temp("flash.link"), temp("linked/flash.bin"), ""},
        {temp("card.link"), temp("linked/card.img"), ""},
        {temp("raw.link"), temp("linked/flash.raw"), base + "/flash.raw"},
        {temp("linked/screens/screen-01.png"), temp("linked/first.png"), ""},
    };
    std::ofstream(links[3].file) << "earlier";
    for (const Link& l : links) {
        ASSERT_EQ(symlink((l.to.empty() ? l.file : l.to).c_str(), l.link.c_str()), 0) << l.link;
    }

    Result r = run("--flash " + shell_quoted(links[0].link) + " --card 3:sdhc:8M --card-image " +
                   shell_quoted(links[1].link) + " --raw-out " + shell_quoted(links[2].link) +
                   " --screens " + shell_quoted(screens) + " " +
                   shell_quoted(board_file("flprog.bin")));
    EXPECT_EQ(r.status, 0) << r.err;
    for (const Link& l : links) {
        struct stat st;
        EXPECT_TRUE(lstat(l.link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << l.link;
    }
    std::string error;
    sim::Board board;
    EXPECT_TRUE(board.fio.chip()->load(links[0].file, &error)) << error;
    struct stat card, raw;
    ASSERT_EQ(stat(links[1].file.c_str(), &card), 0);
    EXPECT_EQ(card.st_size, off_t{8} << 20);
    ASSERT_EQ(stat(links[2].file.c_str(), &raw), 0);
    // The expected size comes from the board's part: 2048 blocks of 64 pages of 2048 + 64 bytes
    // are 276824064 bytes, or 264 MiB.
    EXPECT_EQ(static_cast<uint64_t>(raw.st_size), board.fio.chip()->raw_size());
    // The file held "earlier" before the run, so the first bytes of the PNG signature show that
    // the picture went to the link's target.
    EXPECT_EQ(slurp(links[3].file).substr(0, 4), "\x89PNG");
    // The first screen's name was registered with the links. The others have to be registered here
    // for the directory to be emptied; a name that was not written does no harm, but a program
    // with more than 12 screens would leave files that keep the directory in place.
    for (size_t i = 2; i <= 12; ++i) temp("linked/screens/" + emu::screen_name(i, 12));
}

// flprog-emu started by the test itself, so that a signal can be sent to it
// in the state it aims at: the child is stopped in that state, the test
// checks that the state holds, sends the signal and lets the child go on.
// During the run the test waits for the state (woken by what happens in the
// temporary directory) and stops the child itself; during the saves, which
// may take less time than a loaded machine gives the test, the child stops
// itself at its first fsync (tests/shim/stop_at_sync.cpp, preloaded).
class CliInterrupt : public CliFlash {
protected:
    static constexpr auto SAFETY = std::chrono::seconds(120);  // a hung child fails the test

    void SetUp() override {
        CliFlash::SetUp();
        watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch_, 0);
        ASSERT_GE(inotify_add_watch(watch_, testing::TempDir().c_str(),
                                    IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO |
                                        IN_DELETE),
                  0);
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (watch_ >= 0) close(watch_);
        CliFlash::TearDown();
    }

    // Starts it with `args`, its stdout and stderr into files of their own,
    // with the interrupt signals caught whatever the test was started with;
    // with `stop_at_sync` it stops itself at its first fsync.
    void start(const std::vector<std::string>& args, bool stop_at_sync) {
        out_ = temp("intr.out");
        err_ = temp("intr.err");
        std::vector<char*> argv;
        std::string program = FLPROG_EMU;
        argv.push_back(&program[0]);
        std::vector<std::string> words = args;
        for (std::string& w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0666);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0666);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int sig : sim::INTERRUPT_SIGNALS) sigaddset(&defaults, sig);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        pid_ = -1;
        exited_ = -2;
        deadline_ = std::chrono::steady_clock::now() + SAFETY;
        std::vector<std::string> env_words;
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0) env_words.push_back(*e);
        }
        if (stop_at_sync) env_words.push_back(std::string("LD_PRELOAD=") + STOP_AT_SYNC);
        std::vector<char*> env;
        for (std::string& w : env_words) env.push_back(&w[0]);
        env.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), env.data()), 0);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
    }

    // Whether the child has exited (its status then in exited_), or, with
    // `stopped`, has stopped itself (*stopped then true).
    bool reaped(bool* stopped = nullptr) {
        int st;
        if (exited_ == -2 && waitpid(pid_, &st, WNOHANG | (stopped ? WUNTRACED : 0)) == pid_) {
            if (stopped && WIFSTOPPED(st)) return *stopped = true;
            exited_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            pid_ = -1;
        }
        return exited_ != -2;
    }

    // Waits until `state()` holds, or (`until_stopped`) the child has stopped
    // itself, or the child has exited, woken by a change in the temporary
    // directory (the child's output is written there too, and closed when it
    // exits) or, to see an exit or a stop, every 50 ms. A child that gets to
    // none of these within the safety time is killed: false then, as for an
    // exit.
    bool await(const std::function<bool()>& state, bool until_stopped = false) {
        while (std::chrono::steady_clock::now() < deadline_) {
            bool stopped = false;
            if (!until_stopped && state()) return true;
            if (reaped(until_stopped ? &stopped : nullptr)) return stopped;
            pollfd p{watch_, POLLIN, 0};
            poll(&p, 1, 50);
            char events[4096];
            while (read(watch_, events, sizeof events) > 0) {
            }
        }
        ADD_FAILURE() << "flprog-emu did not get there in " << SAFETY.count() << " s";
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        exited_ = -1;
        return false;
    }

    // Stops the child once `state` is seen, or (`stops_itself`) waits until
    // it has stopped itself; then sends `sig` if it is in `state`, and lets
    // it go on. False, with a failure, when it was not.
    bool signal_in(int sig, const std::function<bool()>& state, bool stops_itself) {
        if (stops_itself) {
            if (!await(state, true)) {
                ADD_FAILURE() << "flprog-emu exited (" << exited_ << ") without stopping";
                return false;
            }
        } else {
            if (!await(state)) {
                ADD_FAILURE() << "flprog-emu exited (" << exited_ << ") before the state was seen";
                return false;
            }
            kill(pid_, SIGSTOP);
            int st;
            if (waitpid(pid_, &st, WUNTRACED) != pid_ || !WIFSTOPPED(st)) {
                ADD_FAILURE() << "flprog-emu ended before it could be stopped";
                pid_ = -1;
                exited_ = -1;
                return false;
            }
        }
        const bool holds = state();
        if (holds) {
            kill(pid_, sig);
        } else {
            ADD_FAILURE() << "flprog-emu had left the state when it stopped";
        }
        kill(pid_, SIGCONT);
        return holds;
    }

    // Its exit status, once it has exited (else it is killed at the safety
    // time): -1 when it did not exit.
    int finish() {
        await([] { return false; });
        return exited_;
    }

    std::string out_, err_;
    int watch_ = -1;
    pid_t pid_ = -1;
    int exited_ = -2;  // the exit status once reaped; -2 before
    std::chrono::steady_clock::time_point deadline_;
};

TEST_F(CliInterrupt, SignalDuringTheRunOrItsSavesLeavesEveryOutputAsItWas) {
    // mov r0, #0x70000000 / orr r0, r0, #0x5000 / mov r1, #'\n' / str r1, [r0]:
    // a line on the console, then a spin that a large budget lets run on.
    const std::string image = write_image(
        "prints.bin", emu_test::with_routine({0xe3a00207, 0xe3800a05, 0xe3a0100a, 0xe5801000,
                                              emu_test::SPIN}));
    const struct {
        int sig;
        bool while_saving;  // else during the run
    } cases[] = {{SIGHUP, false}, {SIGINT, false}, {SIGTERM, false},
                 {SIGHUP, true},  {SIGINT, true},  {SIGTERM, true}};
    for (const auto& c : cases) {
        const std::string name = sim::interrupt_signal_name(c.sig);
        SCOPED_TRACE(name + (c.while_saving ? " while saving" : " during the run"));
        const std::string flash = earlier_flash("intr.flash");
        const std::string before = slurp(flash);
        const std::string raw = temp("intr.raw");
        const std::string card = temp("intr.card");
        // The saves: a small flash file, a sparse card image, then the whole
        // raw image (264 MiB), each through a temporary file of its own
        // before any is renamed into place.
        start({"--budget", c.while_saving ? "1000000" : "100000000000", "--flash", flash, "--card",
               "3:sdhc:8M", "--card-image", card, "--raw-out", raw, image},
              c.while_saving);
        ASSERT_GT(pid_, 0);
        const std::string flash_base = flash.substr(flash.rfind('/') + 1);
        // The run has begun: its console line is out, its report is not.
        const auto running = [&] {
            const std::string out = slurp(out_);
            return !out.empty() && !contains(out, "stopped: ");
        };
        // The saves have begun (the report is out; the checks before the run
        // also make and remove a temporary file beside each output) and the
        // renames have not: a temporary file is there, no output is in
        // place and the flash file is as it was.
        const auto saving = [&] {
            if (!contains(slurp(out_), "\nNAND: ")) return false;
            bool temp_file = false;
            for (const std::string* output : {&flash, &card, &raw}) {
                const std::string base = output->substr(output->rfind('/') + 1);
                for (const std::string& n : beside(*output)) temp_file |= n != base;
            }
            return temp_file && access(raw.c_str(), F_OK) != 0 && access(card.c_str(), F_OK) != 0 &&
                   slurp(flash) == before;
        };
        signal_in(c.sig, c.while_saving ? std::function<bool()>(saving) : running,
                  c.while_saving);
        EXPECT_EQ(finish(), 128 + c.sig) << slurp(err_);
        const std::string out = slurp(out_);
        const std::string last = "outcome: interrupted by " + name +
                                 (c.while_saving ? " while saving" : "") +
                                 "; nothing saved, every output as it was before the run (exit " +
                                 std::to_string(128 + c.sig) + ")\n";
        EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), last) << out;
        if (!c.while_saving) {
            EXPECT_TRUE(contains(out, "\nstopped: interrupted at pc ")) << out;
        }
        EXPECT_EQ(slurp(err_), "");
        EXPECT_EQ(slurp(flash), before) << "the flash file as it was";
        EXPECT_EQ(beside(flash), std::vector<std::string>{flash_base})
            << "no temporary file of the flash file";
        EXPECT_TRUE(beside(raw).empty()) << "no raw image, no temporary file of one";
        EXPECT_TRUE(beside(card).empty()) << "no card image, no temporary file of one";
    }
}

}  // namespace
