// Engine paths that the unit tests of each operation leave out: a worn
// mark that will not stick after a failed erase or page, the erase of "add"
// and "adc" that fails after a programming, a table write that fails after
// a failed programming, a whole-firmware run on a boot medium without a
// bootstrap road; the device block kept when an outdated table is
// sanitised, the table that cannot be read after a successful programming,
// and the slot that is just as long as its partition.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "engine/firmware.h"
#include "engine/prog_loops.h"
#include "engine_fixture.h"
#include "firmware_blob.h"
#include "sm_double.h"

namespace {

// The boot straps that give no boot-from bits at all: neither a NAND nor a
// sector-media boot, and no PROM.
constexpr uint32_t NO_BOOT_MEDIUM = 1u << 10 | 1u << 0;

// Where start-up lays these partitions out on the board's part without bad
// blocks.
constexpr uint32_t HAL_FIRST = 19;
constexpr uint32_t ADD_FIRST = 1477;
constexpr uint32_t ADC_FIRST = 1479;

class EnginePaths : public EngineTest {
public:
    using EngineTest::Bytes;
    using EngineTest::make_image;
    using EngineTest::prog;
    using EngineTest::chip;
    using EngineTest::board;

    ~EnginePaths() override { sm_double::uninstall(); }

    // Whether the console holds `text`; the console is shown when not.
    ::testing::AssertionResult console_holds(const std::string& text) const {
        if (board.uart.tx.find(text) != std::string::npos) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << text << "\nin:\n" << board.uart.tx;
    }

    void SetUp() override {
        start();
        ASSERT_EQ(flnand.sblk[PART_HAL], HAL_FIRST);
        ASSERT_EQ(flnand.sblk[PART_ADD], ADD_FIRST);
        ASSERT_EQ(flnand.sblk[PART_ADC], ADC_FIRST);
    }

    // The erase of `block` fails, and so does the worn mark written after it.
    void unmarkable_erase(uint32_t block) {
        chip->fail_erase(block);
        chip->marker_wont_stick(block, 2);
    }
    // An image in `id`, with the table and meta block it leaves behind.
    void programmed(int id, uint32_t seed) {
        Bytes img = make_image(3000, 0, seed);
        ASSERT_EQ(prog(id, img), 0);
    }
};

std::string unmarked(uint32_t block) {
    return "mark bad block failed >> verify failed at block " + std::to_string(block) + "\r\n";
}
std::string failed_erase(const char* name, uint32_t block) {
    return std::string("erase ") + name + " ... \r\n failed! <block " + std::to_string(block) +
           ">\r\n" + unmarked(block);
}

EnginePaths::Bytes g_data = EnginePaths::make_image(2 * 64 * 2048, 0, 9);

struct PathCase {
    const char* name;
    void (*arrange)(EnginePaths&);
    int (*act)(EnginePaths&);
    int result;
    std::vector<std::string> console;  // each appears in the console as it stands
    std::string absent;   // does not appear ("" for no such check)
};

const PathCase PATH_CASES[] = {
    {"loop: the block whose erase failed cannot be marked",
     [](EnginePaths& t) { t.unmarkable_erase(HAL_FIRST); },
     [](EnginePaths&) { return nand_prog_block_loop(g_data.data(), 5000, HAL_FIRST, 2, nullptr); },
     -6, {"erase failed. <block 19>\r\nTry next block...\r\n" + unmarked(HAL_FIRST)},
     "Not enough space"},
    {"loop: the block whose page failed cannot be marked",
     [](EnginePaths& t) {
         t.chip->fail_program(HAL_FIRST, 1);
         t.chip->marker_wont_stick(HAL_FIRST, 2);
     },
     [](EnginePaths&) { return nand_prog_block_loop(g_data.data(), 5000, HAL_FIRST, 2, nullptr); },
     -6, {"program failed. <block 19, page 1>\r\n" + unmarked(HAL_FIRST)}, "bad block. <block 19>"},
    {"partition erase: the block whose erase failed cannot be marked",
     [](EnginePaths& t) {
         t.programmed(PART_HAL, 2);
         t.unmarkable_erase(HAL_FIRST);
     },
     [](EnginePaths&) { return flprog_erase_partition(PART_HAL); }, -6,
     {failed_erase("hal", HAL_FIRST)}, "done\r\n"},
    {"programming add with the erase flag erases adc only",
     [](EnginePaths& t) { t.unmarkable_erase(ADC_FIRST); },
     [](EnginePaths&) {
         EnginePaths::Bytes img = EnginePaths::make_image(3000, IMAGE_FLAG_ERASE_BACKUPS, 3);
         return EnginePaths::prog(PART_ADD, img);
     },
     -6, {failed_erase("adc", ADC_FIRST) + "Erase Android partitions failed\r\n"}, "erase add"},
    {"programming adc with the erase flag erases add only",
     [](EnginePaths& t) { t.unmarkable_erase(ADD_FIRST); },
     [](EnginePaths&) {
         EnginePaths::Bytes img = EnginePaths::make_image(3000, IMAGE_FLAG_ERASE_BACKUPS, 4);
         return EnginePaths::prog(PART_ADC, img);
     },
     -6, {failed_erase("add", ADD_FIRST) + "Erase Android partitions failed\r\n"}, "erase adc"},
    {"programming bld with the erase flag erases both, also after the first failed",
     [](EnginePaths& t) {
         t.unmarkable_erase(ADD_FIRST);
         t.unmarkable_erase(ADC_FIRST);
     },
     [](EnginePaths&) {
         EnginePaths::Bytes img = EnginePaths::make_image(3000, IMAGE_FLAG_ERASE_BACKUPS, 5);
         return EnginePaths::prog(PART_BLD, img);
     },
     -6,
     {failed_erase("add", ADD_FIRST) + failed_erase("adc", ADC_FIRST) +
      "Erase Android partitions failed\r\n"},
     ""},
    {"restoring adc with the erase flag erases add only",
     [](EnginePaths& t) { t.unmarkable_erase(ADD_FIRST); },
     [](EnginePaths&) {
         const EnginePaths::Bytes img =
             firmware_blob::make_image(3000, 6, firmware_blob::BODY_ADDR, IMAGE_FLAG_ERASE_BACKUPS);
         u8* const body = reinterpret_cast<u8*>(firmware_blob::BODY_ADDR);
         std::memcpy(body, img.data() + IMAGE_HEADER_SIZE, 3000);
         return flprog_prog_bak_to_orig(PART_ADC, img.data());
     },
     -6, {failed_erase("add", ADD_FIRST) + "Erase Android partitions failed\r\n"}, "erase adc"},
    {"failed programming whose table write fails returns the write failure",
     [](EnginePaths& t) {
         for (uint32_t b = 0; b < flnand.nblk[PART_HAL]; ++b) t.chip->fail_erase(HAL_FIRST + b);
         for (uint32_t b = 0; b < flnand.nblk[PART_PTB]; ++b)
             t.chip->fail_erase(flnand.sblk[PART_PTB] + b);
     },
     [](EnginePaths&) {
         EnginePaths::Bytes img = EnginePaths::make_image(3000, 0, 7);
         return EnginePaths::prog(PART_HAL, img);
     },
     FLPROG_ERR_SET_PTB, {"Not enough space for programming this partition!\r\nSet ptb failed\r\n"},
     ""},
    {"whole firmware on a boot medium without a bootstrap road",
     [](EnginePaths& t) {
         t.board.rct.sys_config = NO_BOOT_MEDIUM;
         sm_double::install();  // a card that would take boot parameters
     },
     [](EnginePaths&) {
         firmware_blob::Blob b = firmware_blob::full_blob();
         return prog_firmware(b.bytes.data(), static_cast<u32>(b.bytes.size()));
     },
     0,
     {"adc code found in firmware!\r\nScanning device for bad blocks\r\n"
      "\r\nfailed: (wrong magic number)!\r\n",
      "\r\n------ Report ------\r\nbst:\t*** FAILED! ***\r\n"},
     "program bst"},
};

// "a name: in words" as ANameInWords.
std::string test_name(const char* text) {
    std::string out;
    bool upper = true;
    for (const char* p = text; *p; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) {
            out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
            upper = false;
        } else {
            upper = true;
        }
    }
    return out;
}

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class ErrorPaths : public EnginePaths, public ::testing::WithParamInterface<PathCase> {};

TEST_P(ErrorPaths, FailureIsReportedAndReturned) {
    const PathCase& c = GetParam();
    c.arrange(*this);
    board.uart.tx.clear();
    EXPECT_EQ(c.act(*this), c.result);
    for (const std::string& line : c.console) {
        EXPECT_TRUE(console_holds(line));
    }
    if (!c.absent.empty()) {
        EXPECT_EQ(board.uart.tx.find(c.absent), std::string::npos) << board.uart.tx;
    }
}

INSTANTIATE_TEST_SUITE_P(Engine, ErrorPaths, ::testing::ValuesIn(PATH_CASES),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                             return test_name(info.param.name);
                         });

// ---- the record of a successful programming -----------------------------------------

// A stored table with a sound device block but one entry without its magic:
// the entries and the bytes up to the device block are cleared, the device
// block and what follows it are kept, the command line is replaced.
TEST_F(EnginePaths, OutdatedTableKeepsASoundDeviceBlock) {
    part_table old;
    u8* bytes = reinterpret_cast<u8*>(&old);
    for (size_t i = 0; i < sizeof old; ++i) bytes[i] = static_cast<u8>(i * 7 + 3);
    for (ptb_entry& e : old.entry) le32_put(e.magic, PTB_MAGIC);
    le32_put(old.entry[PART_PRI].magic, 0);
    le32_put(old.dev.magic, PTB_MAGIC);
    ASSERT_EQ(nand_prog_pages(flnand.sblk[PART_PTB], 0, 2, bytes), 0);
    std::strcpy(cmdline_buffer, "console=ttyS0 fwupdate_done=0");

    Bytes img = make_image(1000, 0, 11);
    EXPECT_EQ(prog(PART_HAL, img), 0);
    EXPECT_TRUE(console_holds("PTB on flash is outdated, sanitizing ...\r\n"
                              "keep net device info ...\r\n"));

    part_table want = old;
    std::memset(&want, 0, offsetof(part_table, dev));
    for (ptb_entry& e : want.entry) le32_put(e.magic, PTB_MAGIC);
    std::memcpy(&want.entry[PART_HAL], img.data(), 24);
    want.dev.cmdline_flag = 1;
    std::memset(want.dev.cmdline, 0, 1023);  // the field's last byte is left
    std::strcpy(want.dev.cmdline, "console=ttyS0 fwupdate_done=0");
    const part_table got = stored_ptb();
    const u8* g = reinterpret_cast<const u8*>(&got);
    const u8* w = reinterpret_cast<const u8*>(&want);
    for (size_t i = 0; i < sizeof want; ++i) ASSERT_EQ(g[i], w[i]) << "table byte " << i;
}

// A programming that succeeds while the table cannot be read: the table is
// rebuilt from the all-ones the reader leaves and stored, the result stays
// 0, and the log entry's status records the read's result.
TEST_F(EnginePaths, UnreadableTableAfterSuccessIsRebuiltAndItsReadResultLogged) {
    programmed(PART_BLD, 12);
    le32_put(fw_prog_log.entry[PART_HAL].failed_count, 2);
    for (uint32_t b = 0; b < flnand.nblk[PART_PTB]; ++b)
        chip->fail_transfer(flnand.sblk[PART_PTB] + b, 0, sim::NandChip::MAIN_READ, 1);
    board.uart.tx.clear();
    Bytes img = make_image(1000, 0, 13);
    EXPECT_EQ(prog(PART_HAL, img), 0);
    EXPECT_TRUE(console_holds("Get ptb failed\r\nCan't get ptb, erase it\r\n"
                              "PTB on flash is outdated, sanitizing ...\r\n"));
    EXPECT_EQ(static_cast<int32_t>(log_word(PART_HAL, 4)), FLPROG_ERR_GET_PTB) << "status";
    EXPECT_EQ(log_word(PART_HAL, 8), 0u) << "failed_count";
    const part_table t = stored_ptb();
    EXPECT_EQ(entry_bytes(t, PART_HAL), want_entry(&img));
    EXPECT_EQ(entry_bytes(t, PART_BLD), want_entry(nullptr)) << "the table was rebuilt from zero";
}

// ---- whole firmware: the slot against its partition ------------------------------------

// "hal" is 256 KiB: a slot of that length, header included, is programmed;
// one byte more is refused with -2 before any programming call (the body
// itself would fit).
TEST_F(EnginePaths, SlotAsLongAsItsPartitionIsProgrammedAndOneByteMoreIsNot) {
    const firmware_blob::Blob small = firmware_blob::full_blob();
    for (const uint32_t extra : {1u, 0u}) {
        SCOPED_TRACE(extra);
        const uint32_t slot = 0x40000 + extra;
        firmware_blob::Blob b;
        for (int id = 0; id < FIRMWARE_PARTS; ++id) {
            if (id == PART_HAL) b.add(id, firmware_blob::make_image(slot - IMAGE_HEADER_SIZE, 12));
            else if (id != PART_PTB) b.add(id, small.images[id]);
        }
        board.uart.tx.clear();
        ASSERT_EQ(prog_firmware(b.bytes.data(), static_cast<u32>(b.bytes.size())), 0);
        const std::string& out = board.uart.tx;
        if (extra != 0) {
            EXPECT_EQ(out.find("program hal"), std::string::npos);
            // bld, then hal and pba refused, then pri's header.
            EXPECT_NE(out.find("\r\nprogram ok\r\n\r\nfailed: (invalid length)!\r\n"
                               "\r\nfailed: (invalid length)!\r\n\tcrc32:"),
                      std::string::npos)
                << out;
            EXPECT_NE(out.find("\r\nhal:\t*** FAILED! ***\r\n"), std::string::npos) << out;
            EXPECT_TRUE(chip->block_erased(HAL_FIRST));
            EXPECT_TRUE(chip->block_erased(HAL_FIRST + 1));
        } else {
            EXPECT_NE(out.find("program hal to NAND flash ...\r\n"), std::string::npos);
            EXPECT_NE(out.find("\r\nhal:\tsuccess\r\n"), std::string::npos) << out;
            EXPECT_EQ(stored(HAL_FIRST, slot - IMAGE_HEADER_SIZE), body(b.images[PART_HAL]));
        }
    }
}

}  // namespace
