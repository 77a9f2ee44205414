// The emulator's NAND options: each fault option, parsed and set on a part,
// provokes its fault; a bad value or a block past the part gives one line
// naming the option and what it wants; the raw-image options load, save and
// refuse files that would clash.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "emu/nand_faults.h"
#include "sim/board.h"

namespace {

using emu::NandOptions;
using emu::OptionParse;
using sim::NandChip;
using sim::NandChipConfig;

// Parses the words as a command line's NAND options, all of them.
OptionParse parse_all(const std::vector<std::string>& words, NandOptions& options,
                      std::string* error) {
    // Word 0 stands in for the program name, so the loop below starts at 1. The pointers borrow
    // from the strings in words, which must outlive the parse.
    std::vector<const char*> argv{"flprog-emu"};
    for (const std::string& w : words) argv.push_back(w.c_str());
    int argc = static_cast<int>(argv.size());
    // The parser takes i by reference and moves it onto a value it reads from the next word; the
    // ++i then steps past that value. With "--bad-block", "7", i goes from 1 to 2 in the call,
    // then to 3, which equals argc and ends the loop.
    for (int i = 1; i < argc; ++i) {
        OptionParse r = emu::parse_nand_option(argc, argv.data(), i, options, error);
        // The first word that is not taken ends the parse with its own result. What earlier words
        // put into options stays there.
        if (r != OptionParse::Taken) return r;
    }
    return OptionParse::Taken;
}

// Holds one simulated board per test. The helpers act on whichever part is attached at the moment
// of the call, so a case can change the part and go on using them.
class NandFaults : public testing::Test {
public:  // the cases' checks reach the helpers through the fixture
    // The pin belongs to the board and not to the part, so setting it once is enough even though
    // the tests attach new parts later.
    NandFaults() { board.gpio.set_input(39, true); }  // write-protect off

    // Looked up at each call instead of being kept, because attach() puts another part on the
    // board. A part must be attached, since the pointer is dereferenced unchecked.
    NandChip& chip() { return *board.fio.chip(); }
    // Page number across the whole part, from the attached part's own geometry: with 64 pages a
    // block, block 3 page 5 is 3 × 64 + 5 = 197.
    uint32_t page(uint32_t block, uint32_t p) { return block * chip().config().pages_per_block + p; }
    // The status fail bit after programming or erasing.
    bool program_fails(uint32_t block, uint32_t p) {
        // Sized from the attached part, so the helper works for small pages too. Only main data is
        // handed over; the spare pointer is null.
        std::vector<uint8_t> data(chip().config().main_size, 0x5a);
        chip().begin_program();
        chip().program(page(block, p), data.data(), nullptr);
        // Bit 0 of the status is the fail bit. It has to be read before another operation runs:
        // the cases try a failing page and then a good one, and expect each answer to be about the
        // latest operation.
        return chip().status() & 1;
    }
    // Performs a real erase, so whatever the block held is gone when the answer comes back.
    bool erase_fails(uint32_t block) {
        chip().erase(block);
        return chip().status() & 1;
    }
    // Goes through the part's read operation, where stuck and flipped bits show. The cases set
    // this against chip().main(), which gives the bytes as stored.
    std::vector<uint8_t> read(uint32_t block, uint32_t p) {
        std::vector<uint8_t> data(chip().config().main_size);
        chip().read(page(block, p), data.data(), nullptr);
        return data;
    }
    // Hands out a path without creating the file. The process id in the name keeps test processes
    // running at the same time apart, and the path is noted for removal.
    std::string temp(const std::string& name) {
        std::string path = testing::TempDir() + "nand_faults_" + std::to_string(getpid()) + "_" + name;
        files_.push_back(path);
        return path;
    }
    void TearDown() override {
        // Runs after a failed ASSERT as well. The result of remove is ignored because some paths
        // may never have become files; for a symbolic link it is the link that goes, not its
        // target.
        for (const std::string& f : files_) std::remove(f.c_str());
    }

    sim::Board board;
    std::vector<std::string> files_;
};

// Every case runs the full path: attach a part, parse the words, apply the options, then look for
// the fault on the part. Most checks also look at a neighbouring block or page, to show that the
// fault stays where it was put.
TEST_F(NandFaults, EachOptionSetsItsFaultOnThePart) {
    struct Case {
        std::vector<std::string> words;
        std::function<void(NandFaults&)> check;
    };
    // Options are written both as two words and with '=', so both spellings are seen to reach the
    // part and not just the parser.
    const Case cases[] = {
        {{"--bad-block", "7"},
         [](NandFaults& t) {
             EXPECT_TRUE(t.chip().factory_bad(7));
             EXPECT_EQ(t.chip().spare(7, 0)[0], 0x00);
             EXPECT_FALSE(t.chip().factory_bad(6));
         }},
        {{"--bad-block=0x10"}, [](NandFaults& t) { EXPECT_TRUE(t.chip().factory_bad(16)); }},
        {{"--worn-block", "9"},
         [](NandFaults& t) {
             // The worn marker sits in page 2. Pages 0 and 1 carry the factory marker, which is
             // why the block must not count as factory bad.
             EXPECT_EQ(t.chip().spare(9, 2)[0], 0x00);
             EXPECT_FALSE(t.chip().factory_bad(9));
         }},
        {{"--fail-program=3:5"},
         [](NandFaults& t) {
             // The failing page comes first, so the second check also shows that a failure does
             // not stick to later programs in the same block.
             EXPECT_TRUE(t.program_fails(3, 5));
             EXPECT_FALSE(t.program_fails(3, 4));
         }},
        {{"--fail-program", "4"},
         [](NandFaults& t) {
             // Without a page the fault covers the whole block, tested at its first and last page
             // (0 and 63).
             EXPECT_TRUE(t.program_fails(4, 0));
             EXPECT_TRUE(t.program_fails(4, 63));
             EXPECT_FALSE(t.program_fails(5, 0));
         }},
        {{"--fail-erase", "6"},
         [](NandFaults& t) {
             EXPECT_TRUE(t.erase_fails(6));
             EXPECT_TRUE(t.erase_fails(6));  // every time
             EXPECT_FALSE(t.erase_fails(7));
         }},
        {{"--stuck-bit", "2:1:100:3"},
         [](NandFaults& t) {
             // Erased, the bit reads 0 (stuck at 0 by default); the stored
             // bytes and a read of another page are untouched.
             EXPECT_EQ(t.read(2, 1)[100], 0xf7);
             // The faulty read gave 0xf7, which is 0xff with bit 3 (0x08) cleared. The stored byte
             // is still 0xff, so the fault acts on reading and not on the contents.
             EXPECT_EQ(t.chip().main(2, 1)[100], 0xff);
             EXPECT_EQ(t.read(2, 0)[100], 0xff);
         }},
        {{"--stuck-bit=2:1:100:3:1"},
         [](NandFaults& t) {
             // A bit stuck at 1 cannot be seen on an erased page, which is all ones. Programming
             // zeros first makes it stand out: 0x00 with bit 3 set reads 0x08.
             std::vector<uint8_t> zeros(2048, 0);
             t.chip().program(t.page(2, 1), zeros.data(), nullptr);
             EXPECT_EQ(t.read(2, 1)[100], 0x08);
         }},
        {{"--flip-bit", "5:0:0x7ff:7"},
         [](NandFaults& t) {
             // 0x7ff is byte 2047, the last of the main area, given in hex among decimal fields.
             // Flipping bit 7 turns the erased 0xff into 0x7f.
             EXPECT_EQ(t.read(5, 0)[2047], 0x7f);
             EXPECT_EQ(t.chip().main(5, 0)[2047], 0xff);
         }},
        {{"--fail-transfer", "1:2"},
         [](NandFaults& t) {
             // The same page is asked twice, for a main read and a spare program: the error covers
             // both kinds of transfer and is not used up by the first.
             EXPECT_TRUE(t.chip().take_transfer_error(t.page(1, 2), NandChip::MAIN_READ));
             EXPECT_TRUE(t.chip().take_transfer_error(t.page(1, 2), NandChip::SPARE_PROGRAM));
             EXPECT_FALSE(t.chip().take_transfer_error(t.page(1, 3), NandChip::MAIN_READ));
         }},
        {{"--no-nand-id"}, [](NandFaults& t) { EXPECT_EQ(t.chip().read_id(), 0u); }},
        // Repeated options add up.
        {{"--bad-block", "1", "--bad-block", "2047", "--worn-block=1"},
         [](NandFaults& t) {
             // Block 1 is given both marks. They lie in different pages, so neither option undoes
             // the other.
             EXPECT_TRUE(t.chip().factory_bad(1));
             EXPECT_TRUE(t.chip().factory_bad(2047));
             EXPECT_EQ(t.chip().spare(1, 2)[0], 0x00);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0]);
        // A new part for each case, so that marks, data and faults from the case before cannot
        // satisfy or spoil this one.
        board.fio.attach(NandChipConfig::board_default());
        NandOptions options;
        std::string error;
        ASSERT_EQ(parse_all(c.words, options, &error), OptionParse::Taken) << error;
        // Parsing only judges the form of a value; applying needs the part, because that is where
        // blocks, pages and bytes are held against its geometry.
        ASSERT_TRUE(emu::apply_nand_options(options, chip(), &error)) << error;
        c.check(*this);
    }
}

// These errors come from parsing alone, so no board or part is needed.
TEST(NandFaultOptions, BadValuesGiveOneLineNamingTheOptionAndWhatItWants) {
    struct Case {
        std::vector<std::string> words;
        std::string error;
    };
    // The common tail of the number messages. It ends in an open quote, so each case adds the
    // refused value and the closing quote: for x the message ends in not "x".
    const std::string number = "; decimal, or hex with 0x), not \"";
    // The values sit at the edges of what is accepted: 4294967296 is 2^32, one more than 32 bits
    // hold, "0x" has no digits, and bit 8 and value 2 are one too high. A separate word that
    // starts with '-' is taken for a forgotten value, while the same text after '=' is read as the
    // value and refused as a number.
    const Case cases[] = {
        {{"--bad-block"}, "--bad-block wants B"},
        {{"--bad-block", "x"}, "--bad-block wants B (a block number" + number + "x\""},
        {{"--bad-block="}, "--bad-block wants B (a block number" + number + "\""},
        {{"--bad-block", "-1"},
         "--bad-block wants B, not the option -1 (write --bad-block=-1 for a value that starts "
         "with '-')"},
        {{"--bad-block=-1"}, "--bad-block wants B (a block number" + number + "-1\""},
        {{"--raw-out", "--budget=5000000000"},
         "--raw-out wants FILE, not the option --budget=5000000000 (write "
         "--raw-out=--budget=5000000000 for a value that starts with '-')"},
        {{"--bad-block", "12a"}, "--bad-block wants B (a block number" + number + "12a\""},
        {{"--bad-block", "0x"}, "--bad-block wants B (a block number" + number + "0x\""},
        {{"--bad-block", "4294967296"},
         "--bad-block wants B (a block number" + number + "4294967296\""},
        {{"--bad-block", "1:2"}, "--bad-block wants B (a block number" + number + "1:2\""},
        {{"--worn-block", " 3"}, "--worn-block wants B (a block number" + number + " 3\""},
        {{"--fail-erase=0x1g"}, "--fail-erase wants B (a block number" + number + "0x1g\""},
        {{"--fail-program", "3:"}, "--fail-program wants B[:P] (block[:page]" + number + "3:\""},
        {{"--fail-program", ":3"}, "--fail-program wants B[:P] (block[:page]" + number + ":3\""},
        {{"--fail-transfer", "3"}, "--fail-transfer wants B:P (block:page" + number + "3\""},
        {{"--stuck-bit", "1:2:3"},
         "--stuck-bit wants B:P:BYTE:BIT[:VALUE] (block:page:byte:bit[:value], bit 0-7, value 0 "
         "or 1" + number + "1:2:3\""},
        {{"--stuck-bit", "1:2:3:8"},
         "--stuck-bit wants B:P:BYTE:BIT[:VALUE] (block:page:byte:bit[:value], bit 0-7, value 0 "
         "or 1" + number + "1:2:3:8\""},
        {{"--stuck-bit", "1:2:3:4:2"},
         "--stuck-bit wants B:P:BYTE:BIT[:VALUE] (block:page:byte:bit[:value], bit 0-7, value 0 "
         "or 1" + number + "1:2:3:4:2\""},
        {{"--stuck-bit", "1:2:3:4:1:0"},
         "--stuck-bit wants B:P:BYTE:BIT[:VALUE] (block:page:byte:bit[:value], bit 0-7, value 0 "
         "or 1" + number + "1:2:3:4:1:0\""},
        {{"--flip-bit", "1:2:3:4:1"},
         "--flip-bit wants B:P:BYTE:BIT (block:page:byte:bit, bit 0-7" + number + "1:2:3:4:1\""},
        {{"--no-nand-id=1"}, "--no-nand-id takes no value"},
        {{"--raw-in="}, "--raw-in wants a file name"},
        {{"--raw-out"}, "--raw-out wants FILE"},
        {{"--raw-in", "a", "--raw-in", "b"}, "--raw-in given twice"},
    };
    for (const Case& c : cases) {
        // Many cases share their first word, so the second is added to tell them apart in a
        // failure.
        SCOPED_TRACE(c.words[0] + (c.words.size() > 1 ? " " + c.words[1] : ""));
        NandOptions options;
        std::string error;
        // The bad word need not be the first: with --raw-in given twice, the first is taken and
        // the repeat gives the error.
        EXPECT_EQ(parse_all(c.words, options, &error), OptionParse::Bad);
        EXPECT_EQ(error, c.error);
    }
}

TEST(NandFaultOptions, OtherWordsAreLeftToTheCaller) {
    // "--bad" and "--bad-blocks" are one option's name cut short and run on, so names must match
    // whole and not by prefix.
    for (const char* word : {"--flash", "--nand=ecda1015:1:2048:64:2048:64", "--bad", "--bad-blocks",
                             "--raw", "image.bin", "-h"}) {
        const char* argv[] = {"flprog-emu", word, "3"};
        int i = 1;
        NandOptions options;
        std::string error;
        EXPECT_EQ(emu::parse_nand_option(3, argv, i, options, &error), OptionParse::NotMine)
            << word;
        // The index stays on the word, so the caller can try its own options there. The "3" behind
        // it must not be swallowed either.
        EXPECT_EQ(i, 1);
        EXPECT_TRUE(options.faults.empty());
    }
    // A value in the next word is taken with it; one after '=' is not.
    const char* argv[] = {"flprog-emu", "--raw-out", "out.raw", "--raw-in=in.raw", "--no-nand-id", "x"};
    NandOptions options;
    std::string error;
    int i = 1;
    EXPECT_EQ(emu::parse_nand_option(6, argv, i, options, &error), OptionParse::Taken);
    // The index rests on the last word used, here the value at 2, and not on the one after. The
    // caller's own loop step moves on.
    EXPECT_EQ(i, 2);
    i = 3;
    EXPECT_EQ(emu::parse_nand_option(6, argv, i, options, &error), OptionParse::Taken);
    EXPECT_EQ(i, 3);
    i = 4;
    EXPECT_EQ(emu::parse_nand_option(6, argv, i, options, &error), OptionParse::Taken);
    // "x" follows, but --no-nand-id takes no value and leaves it alone.
    EXPECT_EQ(i, 4);
    EXPECT_EQ(options.raw_out, "out.raw");
    EXPECT_EQ(options.raw_in, "in.raw");
}

// Each value here is well formed, so it parses, and is refused only once the part's size is known.
TEST_F(NandFaults, PlacesPastThePartAreRefusedWhenSet) {
    struct Case {
        NandChipConfig part;
        std::vector<std::string> words;
        std::string error;
    };
    // The arguments are the ID, dies, blocks per die, pages per block, main bytes and spare bytes.
    const NandChipConfig small = NandChipConfig::make(0xec76a5c0, 1, 4096, 32, 512, 16);
    // Blocks are numbered across both dies: 2 × 2048 gives 4096, so the last is 4095.
    const NandChipConfig two_dies = NandChipConfig::make(0xecda1015, 2, 2048, 64, 2048, 64);
    // Nearly all places are just one past the limit, to catch a comparison that is off by one.
    // 0xffffffff still fits 32 bits, so it gets through the parser; the message shows it as typed
    // and then in decimal. A byte place counts within the main area only, so 2048 is refused
    // although spare bytes follow.
    const Case cases[] = {
        {NandChipConfig::board_default(), {"--bad-block", "2048"},
         "--bad-block 2048: block 2048 is past the part (the part's last block is 2047)"},
        {NandChipConfig::board_default(), {"--fail-erase=0xffffffff"},
         "--fail-erase 0xffffffff: block 4294967295 is past the part (the part's last block is "
         "2047)"},
        {NandChipConfig::board_default(), {"--fail-program", "1:64"},
         "--fail-program 1:64: page 64 is past the part (a block's last page is 63)"},
        {NandChipConfig::board_default(), {"--flip-bit", "0:0:2048:0"},
         "--flip-bit 0:0:2048:0: byte 2048 is past the part (the main area's last byte is 2047)"},
        {small, {"--stuck-bit", "4095:31:512:0"},
         "--stuck-bit 4095:31:512:0: byte 512 is past the part (the main area's last byte is "
         "511)"},
        {small, {"--fail-transfer", "1:32"},
         "--fail-transfer 1:32: page 32 is past the part (a block's last page is 31)"},
        {two_dies, {"--worn-block", "4096"},
         "--worn-block 4096: block 4096 is past the part (the part's last block is 4095)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0]);
        board.fio.attach(c.part);
        NandOptions options;
        std::string error;
        ASSERT_EQ(parse_all(c.words, options, &error), OptionParse::Taken) << error;
        EXPECT_FALSE(emu::apply_nand_options(options, chip(), &error));
        EXPECT_EQ(error, c.error);
    }
    // The last block of the second die is on the part.
    board.fio.attach(two_dies);
    NandOptions options;
    std::string error;
    ASSERT_EQ(parse_all({"--worn-block", "4095"}, options, &error), OptionParse::Taken);
    EXPECT_TRUE(emu::apply_nand_options(options, chip(), &error)) << error;
    EXPECT_EQ(chip().spare(4095, 2)[0], 0x00);
}

// The part on the board must have the geometry of the chip record the
// program takes for its ID (the program's own table, as built): the records
// here are the program's G_nand_db positions 19, 0 and 26 and its default.
TEST(NandPartCheck, GeometryOtherThanTheChosenRecordsIsRefusedWithTheRecordNamed) {
    struct Case {
        const char* what;
        NandChipConfig part;
        // When set, the case parses --no-nand-id first, so the check must go by the default record
        // whatever ID the part has.
        bool no_id;
        std::string error;  // "": accepted
    };
    const std::string hint = "; give --nand that geometry (the chip records: src/nand/chips/)";
    // The middle of the message for parts driven by the default record. The case puts the ID or
    // the missing-ID text before it and the part's own geometry after it.
    const std::string default_record =
        " with its built-in default record \"Spansion S34ML02G1_256MB_PG2K\": 1 die of 2048 "
        "blocks of 64 pages of 2048 + 64 bytes, not the part's ";
    // A listed record is compared per die, so ecda1015 passes with two dies. The default record
    // fixes the die count as well, so 01da9095 with two dies is refused although each die matches.
    // IDs print from the high byte down: 0xecda1015 becomes EC DA 10 15.
    const Case cases[] = {
        {"the board's part", NandChipConfig::board_default(), false, ""},
        {"two dies of a listed record: counted on the part",
         NandChipConfig::make(0xecda1015, 2, 2048, 64, 2048, 64), false, ""},
        {"unknown ID, the default record's geometry",
         NandChipConfig::make(0x45f10095, 1, 2048, 64, 2048, 64), false, ""},
        {"no ID on the board's part: the default record fits", NandChipConfig::board_default(),
         true, ""},
        {"the board's ID cut to 1024 blocks",
         NandChipConfig::make(0xecda1015, 1, 1024, 64, 2048, 64), false,
         "NAND part ecda1015:1:1024:64:2048:64: the program drives ID EC DA 10 15 with the chip "
         "record at list position 19 \"SAMSUNG K9F2G08u0c_256MB_PG2K\": 2048 blocks of 64 pages "
         "of 2048 + 64 bytes per die, not the part's 1024 blocks of 64 pages of 2048 + 64 bytes "
         "per die" + hint},
        {"a bigger part than its record", NandChipConfig::make(0xadf1801d, 1, 2048, 64, 2048, 64),
         false,
         "NAND part adf1801d:1:2048:64:2048:64: the program drives ID AD F1 80 1D with the chip "
         "record at list position 0 \"HYNIX HY27UF081G2A_128MB_PG2K\": 1024 blocks of 64 pages of "
         "2048 + 64 bytes per die, not the part's 2048 blocks of 64 pages of 2048 + 64 bytes per "
         "die" + hint},
        {"maker 0x01, device 0xDA, two dies",
         NandChipConfig::make(0x01da9095, 2, 2048, 64, 2048, 64), false,
         "NAND part 01da9095:2:2048:64:2048:64: the program drives ID 01 DA 90 95" +
             default_record + "2 dies of 2048 blocks of 64 pages of 2048 + 64 bytes" + hint},
        {"unknown ID, small pages", NandChipConfig::make(0x45760000, 1, 4096, 32, 512, 16), false,
         "NAND part 45760000:1:4096:32:512:16: the program drives ID 45 76 00 00" +
             default_record + "1 die of 4096 blocks of 32 pages of 512 + 16 bytes" + hint},
        {"no ID on a listed small-page part",
         NandChipConfig::make(0xec76a5c0, 1, 4096, 32, 512, 16), true,
         "NAND part ec76a5c0:1:4096:32:512:16: with no ID to read (--no-nand-id), the program "
         "drives the part with its built-in default record \"Spansion S34ML02G1_256MB_PG2K\": 1 "
         "die of 2048 blocks of 64 pages of 2048 + 64 bytes, not the part's 1 die of 4096 blocks "
         "of 32 pages of 512 + 16 bytes" + hint},
        {"shared ID, dies of half the size: the probe counts two",
         NandChipConfig::make(0xecd35195, 3, 4096, 64, 2048, 64), false,
         "NAND part ecd35195:3:4096:64:2048:64: the program drives ID EC D3 51 95 with the chip "
         "record at list position 26 \"SAMSUNG K9WAG08_2GB_PG2K\": 8192 blocks of 64 pages of "
         "2048 + 64 bytes per die, not the part's 4096 blocks of 64 pages of 2048 + 64 bytes per "
         "die" + hint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NandOptions options;
        std::string error;
        if (c.no_id) {
            ASSERT_EQ(parse_all({"--no-nand-id"}, options, &error), OptionParse::Taken);
        }
        // The check needs only the options and the geometry, so nothing is attached. It must
        // accept exactly those cases that expect no message.
        EXPECT_EQ(emu::check_nand_part(options, c.part, &error), c.error.empty());
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error);
        }
    }
}

TEST(NandFaultOptions, HelpHasOneLinePerOption) {
    std::string help = emu::nand_option_help();
    // Listed in the order the help must print them. The space after each name makes sure the whole
    // argument form is matched and not just its beginning.
    const char* names[] = {"--bad-block B ", "--worn-block B ", "--fail-program B[:P] ",
                           "--fail-erase B ", "--stuck-bit B:P:BYTE:BIT[:VALUE] ",
                           "--flip-bit B:P:BYTE:BIT ", "--fail-transfer B:P ", "--no-nand-id ",
                           "--raw-in FILE ", "--raw-out FILE "};
    std::vector<std::string> lines;
    // Only text closed by a newline counts as a line, so a last line without one would show up as
    // a wrong count below.
    for (size_t start = 0, end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(help.substr(start, end - start));
    }
    // Must stop the test on a mismatch, because the loop after it uses the line number as an index
    // into names.
    ASSERT_EQ(lines.size(), std::size(names)) << help;
    for (size_t k = 0; k < lines.size(); ++k) {
        // Searching backwards from position 0 can only match at the start, so this is a "starts
        // with" test.
        EXPECT_EQ(lines[k].rfind(std::string("  ") + names[k], 0), 0u) << lines[k];
        EXPECT_LE(lines[k].size(), 80u) << lines[k];
    }
}

TEST_F(NandFaults, RawImageOptionsLoadSaveAndRefuseClashingFiles) {
    // A raw image with one page of data, loaded through --raw-in with a fault
    // set on top; --raw-out writes the part back.
    std::string in = temp("in.raw"), out = temp("out.raw"), flash = temp("flash.bin");
    // Puts three known bytes at the start of block 3, page 0, to be followed through both files.
    chip().poke_main(3, 0, 0, {1, 2, 3});
    std::string error;
    ASSERT_TRUE(chip().save_raw(in, &error)) << error;
    // A new part drops the bytes just written, so if they appear again they came from the file.
    board.fio.attach(NandChipConfig::board_default());
    NandOptions options;
    ASSERT_EQ(parse_all({"--raw-in", in, "--raw-out=" + out, "--bad-block", "8"}, options, &error),
              OptionParse::Taken);
    // The flash path has been named but no file made there, so it does not clash with --raw-in
    // yet.
    EXPECT_TRUE(emu::check_nand_files(options, "image.bin", flash, &error)) << error;
    ASSERT_TRUE(emu::apply_nand_options(options, chip(), &error)) << error;
    EXPECT_EQ(chip().main(3, 0)[2], 3);
    // The mark is set on top of the loaded image; in the other order, loading could replace it.
    EXPECT_TRUE(chip().factory_bad(8));
    ASSERT_TRUE(emu::save_nand_raw(options, chip(), &error)) << error;
    // The saved file is loaded on a second board, so nothing left on the first can make the
    // comparison pass.
    sim::Board other;
    NandChip& copy = other.fio.attach(NandChipConfig::board_default());
    ASSERT_TRUE(copy.load_raw(out, &error)) << error;
    EXPECT_EQ(copy.main(3, 0)[2], 3);
    EXPECT_TRUE(copy.factory_bad(8));

    // A raw image of another part is refused with its reason.
    board.fio.attach(NandChipConfig::make(0xec76a5c0, 1, 4096, 32, 512, 16));
    // The same options now meet a small-page part, for which the saved image has the wrong size.
    // Only the start of the message is compared: the file name and the size complaint.
    EXPECT_FALSE(emu::apply_nand_options(options, chip(), &error));
    EXPECT_EQ(error.rfind(in + ": size ", 0), 0u) << error;

    // --raw-out may not name an input or the --flash file; --raw-in clashes
    // with a --flash file that exists.
    struct Clash {
        std::string raw_in, raw_out, image, flash, error;
    };
    std::string alias = temp("alias.raw");
    // The link gives the input file a second name, so the clash can only be found by comparing the
    // files and not the path texts.
    ASSERT_EQ(symlink(in.c_str(), alias.c_str()), 0);
    // The fourth case names a flash file that does not exist and is still refused, since both
    // options would write there. The last uses out as the flash file because the save above has
    // created it, and --raw-in clashes only with one that exists.
    const Clash clashes[] = {
        {"", in, in, "", "--raw-out " + in + " is the program image"},
        {in, in, "image.bin", "", "--raw-out " + in + " is the --raw-in file; give another file"},
        {in, alias, "image.bin", "", "--raw-out " + alias + " is the --raw-in file; give another file"},
        {"", flash, "image.bin", flash, "--raw-out " + flash + " is the --flash file; give another file"},
        {in, "", "image.bin", out,
         "--raw-in and --flash " + out + " (which exists) both give the flash contents; give one"},
    };
    for (const Clash& c : clashes) {
        // The names are set directly, without parsing, so each case holds just the two files it is
        // about.
        NandOptions o;
        o.raw_in = c.raw_in;
        o.raw_out = c.raw_out;
        EXPECT_FALSE(emu::check_nand_files(o, c.image, c.flash, &error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
