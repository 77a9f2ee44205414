// The update sequence's own bookkeeping, with the operations it calls in
// other units replaced by scripted doubles: result words and mask, the
// failed and swp flags, the backups, the command lines, the blink, the
// reset request, the report and the boot-medium cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bld/gpio.h"
#include "clock_fixture.h"
#include "doubles.h"
#include "engine/bytes.h"
#include "engine/flprog.h"
#include "engine/partition.h"
#include "hal/rct.h"
#include "sim/dram.h"
#include "sim/rct.h"

// The entry point under test. Failed partitions do not show in its return value: run() expects 0
// in every test, those with failing codes included.
int engine_main();
// Decides which screen the next toggle shows: counting from 0, the first toggle gives the logo and
// the second the start screen. Tests that run the sequence repeatedly and check screens or LED
// therefore set it back to 0.
extern u32 blink_count;

// The load base as the image head's word holds it.
extern "C" {
u32 firmware_start = 0xc8000000;
}

namespace {

constexpr u32 LOAD = 0xc8000000;
// Where the test link puts __END_FIRMWARE_IMAGE__ (see cmake/host.cmake).
constexpr u32 TABLE = 0xc9800000;
// Works out as 0x1800000, the offset from the load base at which the image area ends and the
// layout table begins. Images laid by add_image have to stay below it.
constexpr u32 TABLE_OFFSET = TABLE - LOAD;
// Where the test link puts the end of the program's own code (__firmware_images).
constexpr u32 IMAGES_OFFSET = 0x1000;

// Boot straps and the boot-from bits they decode to.
constexpr u32 STRAPS_NAND = 0;               // 0x1
constexpr u32 STRAPS_SDMMC = 1u << 18;       // 0x40
constexpr u32 STRAPS_PROM = 1u << 16;        // 0x4: no storage path
constexpr u32 STRAPS_UNKNOWN = 1u << 10 | 1;  // 0: no storage path

constexpr char DEFAULT_TEXT[] = "lcd=td030thea2 app_ucode=q5tx q5txfreq=1";
constexpr char TERMINATED[] = "\r\n\t- Program Terminated -\r\n";
// Closes each printed image header, so counting this line counts the headers, and finding it at
// the end of a text shows that a header was the last thing printed.
constexpr char HEADER_LAST_LINE[] = "\tmagic:\t\t0xa324eb90\r\n";

u8* at(u32 addr) { return reinterpret_cast<u8*>(addr); }

// Counts occurrences of `what`, overlapping ones too, because the search resumes one character
// after the last hit. `what` must not be empty, or the matches would be positions and not texts.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// Runs the real sequence against the simulated board and the doubles. The constructor prepares
// memory and script, a test lays images with add_image or bare slots with set_slot, run() executes
// the sequence, and the accessors read the result block, the console and the recorded calls.
// Memory outside the object (table, result block, log, script) carries over between runs of one
// test unless the test clears it.
class Sequence : public ClockTest {
protected:
    Sequence() {
        dram_ = sim::map_dram_in_place();
        // A fatal assertion cannot end a constructor's test properly, so a missing mapping only
        // leaves dram_ null here and SetUp reports it. Writing to the fixed addresses below
        // without the mapping would crash.
        if (!dram_) return;
        // An all-zero table means that no partition has an image, because a slot with begin equal
        // to end counts as absent.
        std::memset(at(TABLE), 0, LAYOUT_TABLE_SIZE);
        // Whatever the agent left: the sequence must clear both.
        std::memset(at(PROG_RESULT_ADDRESS), 0xee, PROG_RESULT_SIZE);
        // A non-zero fill makes the later checks for zero meaningful: they can pass only if the
        // sequence cleared the log itself.
        std::memset(&fw_prog_log, 0x5a, sizeof fw_prog_log);
        std::memset(g_part_dev, 0, sizeof g_part_dev);
        blink_count = 0;
        doubles::reset();
        gpio_init();
        // NAND is the default medium; a test for another one changes the straps before run().
        board.rct.sys_config = STRAPS_NAND;
    }

    void SetUp() override { ASSERT_NE(dram_, nullptr) << "DRAM window not mapped"; }

    // Lays an image for part_id id with a body of body_len bytes at the next
    // free offset and enters it in the layout table; returns its embedded
    // length.
    u32 add_image(int id, u32 body_len) {
        // The length covers header and body. A body of 10 bytes gives 266, which is also the value
        // expected in the low bits of the status word.
        u32 length = IMAGE_HEADER_SIZE + body_len;
        u8* h = at(LOAD + next_);
        // Only the header is written. The body keeps whatever the memory holds, which is enough
        // here because flprog_prog is a double that records address and size without reading the
        // image.
        std::memset(h, 0, IMAGE_HEADER_SIZE);
        le32_put(h + IH_VER_NUM, 0x00010003);
        // Packed as year, month, day: 2013, 8, 13 becomes 0x07dd080d.
        le32_put(h + IH_VER_DATE, 2013u << 16 | 8 << 8 | 13);
        // The header stores the body length alone, without its own 256 bytes, whereas the slot
        // below spans both.
        le32_put(h + IH_IMG_LEN, body_len);
        le32_put(h + IH_MAGIC, IMAGE_MAGIC);
        set_slot(id, next_, next_ + length);
        image_[id] = LOAD + next_;
        // Rounds up to the next 4 KiB page: a 266-byte image at 0x1000 moves next_ to 0x2000.
        // next_ is not rewound between runs of one test, so laying the same id again uses fresh
        // memory and repoints its slot.
        next_ += (length + 0xfff) & ~0xfffu;
        return length;
    }

    // Writes the two words as given, with no check, so that tests can also enter impossible
    // ranges. Both are offsets from the load base and end is exclusive.
    void set_slot(int id, u32 begin, u32 end) {
        le32_put(at(TABLE) + LT_BEGIN + 4 * id, begin);
        le32_put(at(TABLE) + LT_END + 4 * id, end);
    }

    void run() { EXPECT_EQ(engine_main(), 0); }

    const std::string& console() const { return board.uart.tx; }
    doubles::Script& script() { return doubles::script(); }
    // Word 0 of the result block is the magic, word 1 the mask of failed programmings with one bit
    // per part_id, and the status words start at word 2.
    u32 word(int i) const { return le32_get(at(PROG_RESULT_ADDRESS) + 4 * i); }
    // The low 24 bits hold the image length and the top 8 the magnitude of the code. Length 356
    // with code -6 reads 0x06000164.
    u32 status(int id) const { return word(2 + id); }

    std::vector<int> prog_order() {
        std::vector<int> ids;
        for (const doubles::ProgCall& c : script().prog_calls) ids.push_back(c.id);
        return ids;
    }

    // Returns the values in the order written, so a test can tell a pulse of 0 then 1 from the
    // reverse.
    std::vector<u32> soft_reset_writes() const {
        std::vector<u32> v;
        for (const sim::Rct::Write& w : board.rct.writes_to(sim::Rct::SOFT_RESET)) v.push_back(w.value);
        return v;
    }

    // The image address of each id laid by add_image.
    u32 image_[FIRMWARE_PARTS] = {};

private:
    u8* dram_ = nullptr;
    // Starts right behind the program's own code, the lowest offset at which an image is accepted.
    u32 next_ = IMAGES_OFFSET;
};

// ---- result words and flags -------------------------------------------------

TEST_F(Sequence, RecordsLengthAndCodeOfEveryAttemptAndMasksOnlyProgrammingFailures) {
    struct Case {
        int id;
        u32 body;
        int code;
    };
    // Several different codes in one run show that a failure does not stop the partitions after
    // it. For the swp case the length is 0x1000100, of which 0x100 fits the field, so its word is
    // 0x06000100.
    const Case cases[] = {
        {PART_BLD, 1000, 0},
        {PART_SEC, 0x12345, FLPROG_ERR_PROG},
        {PART_ROM, 77, FLPROG_ERR_CRC},
        {PART_LNX, 5, FLPROG_ERR_SET_META},
        {PART_SWP, 0x1000000, FLPROG_ERR_PROG},  // length field keeps the low 24 bits
        {PART_RMD, 40, FLPROG_ERR_PROG},  // an OR of erase results after success: no mask bit
    };
    for (const Case& c : cases) {
        add_image(c.id, c.body);
        script().prog_code[c.id] = c.code;
    }
    // Without this entry the double would log rmd's code as a failed programming, and its bit
    // would be expected in the mask like those of sec and swp.
    script().prog_erase_failures = {PART_RMD};
    run();

    EXPECT_EQ(word(0), PROG_RESULT_MAGIC);
    // CRC and meta failures stay out of the mask although their codes stand in the status words.
    EXPECT_EQ(word(1), 1u << PART_SEC | 1u << PART_SWP);
    for (const Case& c : cases) {
        u32 magnitude = static_cast<u32>(-c.code);
        EXPECT_EQ(status(c.id), ((c.body + 256) & 0xffffff) | magnitude << 24) << g_part_str[c.id];
    }
    // These are the ids without an image in this run. Their words began as 0xeeeeeeee, so a zero
    // shows that the whole block was cleared before use.
    for (int id : {0, 1, 3, 4, 5, 7, 10, 13, 14, 15, 16, 17, 18, 19}) {
        EXPECT_EQ(status(id), 0u) << g_part_str[id];
    }
    // The single update is the "fwupdate_done=0" line written before programming; the
    // "fwupdate_done=1" line would be the second.
    EXPECT_EQ(script().cmdline_updates.size(), 1u) << "a failed run writes no final command line";
    EXPECT_EQ(script().events.back(), "fp_display 5");
}

TEST_F(Sequence, ProgramsBackupsFromTheirSourcesBeforeBldThenEveryPartitionInIdOrder) {
    u32 hal = add_image(PART_HAL, 300);
    u32 pri = add_image(PART_PRI, 5000);
    u32 dsp = add_image(PART_DSP, 70);
    add_image(PART_BLD, 10);
    u32 add = add_image(PART_ADD, 40);  // an image of its own: attempted again
    run();

    // The first three calls are the backups: add takes the image of hal, bak that of pri and adc
    // that of dsp. After them the partitions with an image of their own follow by id, which is why
    // add appears twice.
    EXPECT_EQ(prog_order(), (std::vector<int>{PART_ADD, PART_BAK, PART_ADC, PART_BLD, PART_HAL,
                                              PART_PRI, PART_DSP, PART_ADD}));
    const std::vector<doubles::ProgCall>& calls = script().prog_calls;
    EXPECT_EQ(calls[0].image, image_[PART_HAL]);
    EXPECT_EQ(calls[1].image, image_[PART_PRI]);
    EXPECT_EQ(calls[2].image, image_[PART_DSP]);
    EXPECT_EQ(calls[0].size, static_cast<int>(hal));
    EXPECT_EQ(calls[7].image, image_[PART_ADD]);

    // A backup's word carries the length of its source image: 5000 + 256 = 5256 for bak, with code
    // 0 in the top bits.
    EXPECT_EQ(status(PART_BAK), pri);
    EXPECT_EQ(status(PART_ADC), dsp);
    // The first attempt stored 556, the length of hal; the second replaces it with 40 + 256 = 296.
    EXPECT_EQ(status(PART_ADD), add) << "the second attempt overwrites the backup's word";
    // Every attempt prints its header once.
    EXPECT_EQ(count(console(), HEADER_LAST_LINE), 8u);
    EXPECT_NE(console().find("\r\nbak code found in firmware!\r\n"), std::string::npos);
}

TEST_F(Sequence, FinalCommandLineAndScreenFollowTheFailedFlagWhichIgnoresTheBootstrap) {
    struct Case {
        const char* what;
        int failing;  // part_id whose programming fails, -1 none
        bool success;
    };
    // The backup case fails only bak while pri itself, from the same image, succeeds. It shows
    // that a backup alone is enough to fail the run.
    const Case cases[] = {
        {"no failure", -1, true},
        {"only the bootstrap fails", PART_BST, true},
        {"a backup fails", PART_BAK, false},
        {"a firmware partition fails", PART_DSP, false},
    };
    // The slots stay in the table from one case to the next and are simply entered again, so each
    // run sees the same three images.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        doubles::reset();
        blink_count = 0;
        add_image(PART_BST, 100);
        add_image(PART_PRI, 100);
        add_image(PART_DSP, 100);
        if (c.failing >= 0) script().prog_code[c.failing] = FLPROG_ERR_PROG;
        run();

        std::vector<std::string> expected = {std::string(DEFAULT_TEXT) + " fwupdate_done=0"};
        // A failed run leaves "fwupdate_done=0" as the last line written, so the stored text keeps
        // saying that the update did not finish.
        if (c.success) expected.push_back(std::string(DEFAULT_TEXT) + " fwupdate_done=1");
        EXPECT_EQ(script().cmdline_updates, expected);
        EXPECT_EQ(script().update_cmdline_flags, std::vector<std::string>{"fwupdate_done=0"});
        // Compares only the end of the event list. A successful run closes with three panel calls
        // and a failed one with two, so the slice length follows the expected outcome.
        std::vector<std::string> tail(script().events.end() - (c.success ? 3 : 2), script().events.end());
        EXPECT_EQ(tail, c.success
                            ? (std::vector<std::string>{"fp_update 2", "fp_update 11", "fp_display 1"})
                            : (std::vector<std::string>{"fp_update 2", "fp_display 5"}));
    }
}

TEST_F(Sequence, FinalCommandLineNotStoredShowsTheFailedScreen) {
    struct Case {
        const char* what;
        int result;  // of the final command-line write
        bool stored;
    };
    // Only the codes that leave the table unwritten count as not stored. A meta block failure
    // comes after the table was written, so the run still ends on the success screen.
    const Case cases[] = {
        {"stored", 0, true},
        {"stored, only the meta block failed", FLPROG_ERR_SET_META, true},
        {"table write failed", FLPROG_ERR_SET_PTB, false},
        {"table could not be read: nothing written", FLPROG_ERR_GET_PTB, false},
        {"stored map could not be read: nothing written", FLPROG_ERR_GET_META, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        doubles::reset();
        board.uart.tx.clear();
        add_image(PART_PRI, 100);
        // The first result answers the "fwupdate_done=0" write and the second the final one, which
        // is the write under test.
        script().cmdline_results = {0, c.result};
        run();
        ASSERT_EQ(script().cmdline_updates.size(), 2u);
        EXPECT_EQ(console().find("final command line not stored\r\n") != std::string::npos,
                  !c.stored);
        std::vector<std::string> tail(script().events.end() - 2, script().events.end());
        EXPECT_EQ(tail, c.stored ? (std::vector<std::string>{"fp_update 11", "fp_display 1"})
                                 : (std::vector<std::string>{"fp_update 2", "fp_display 5"}));
        // The partition itself was programmed, so a lost command line changes the screen but not
        // what the result block reports: 356 with code 0.
        EXPECT_EQ(status(PART_PRI), (100u + IMAGE_HEADER_SIZE)) << "result words unchanged";
    }
}

TEST_F(Sequence, SwpAttemptAddsTheHibernationFlagOnlyToASuccessfulRun) {
    struct Case {
        const char* what;
        bool swp_image;
        int swp_code;
        std::vector<std::string> updates;
    };
    const std::string running = std::string(DEFAULT_TEXT) + " fwupdate_done=0";
    // When swp fails the whole run fails, so no final line is written and the hibernation flag has
    // nowhere to appear. When it succeeds, the flag stands before "fwupdate_done=1".
    const Case cases[] = {
        {"no swp", false, 0, {running, std::string(DEFAULT_TEXT) + " fwupdate_done=1"}},
        {"swp programmed", true, 0,
         {running, std::string(DEFAULT_TEXT) + " hiber_img_stage=create_new fwupdate_done=1"}},
        {"swp failed", true, FLPROG_ERR_PROG, {running}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        doubles::reset();
        add_image(PART_BLD, 10);
        if (c.swp_image) add_image(PART_SWP, 10);
        // Set in the case without a swp image as well, where it has no effect because flprog_prog
        // is not called for that id.
        script().prog_code[PART_SWP] = c.swp_code;
        run();
        EXPECT_EQ(script().cmdline_updates, c.updates);
    }
}

TEST_F(Sequence, BlinkAlternatesLogoWithLedOffAndStartScreenWithLedOn) {
    add_image(PART_BLD, 10);
    add_image(PART_SEC, 10);
    add_image(PART_ROM, 10);
    run();

    // Start screen, then one toggle per partition, then the success screen.
    const std::vector<std::string> panel = [&] {
        std::vector<std::string> v;
        for (const std::string& e : script().events) {
            // Searching backwards from position 0 can match only at the start, so this keeps the
            // events with the prefix "fp_".
            if (e.rfind("fp_", 0) == 0) v.push_back(e);
        }
        return v;
    }();
    const std::vector<std::string> expected = {
        "fp_init", "fp_update 2", "fp_update 3", "fp_update 1", "fp_display 4",  // start
        "fp_update 2", "fp_display 1",                                           // bld: logo
        "fp_update 2", "fp_update 3", "fp_update 1", "fp_display 4",             // sec: start
        "fp_update 2", "fp_display 1",                                           // rom: logo
        "fp_update 2", "fp_update 11", "fp_display 1",                           // success
    };
    EXPECT_EQ(panel, expected);
    // One level per fp_display: on for the start screen, off for bld, on for sec, off for rom. The
    // last 0 is not a toggle of its own: the success screen finds the LED as the third one left
    // it.
    EXPECT_EQ(script().led_at_display, (std::vector<int>{1, 0, 1, 0, 0}));
    EXPECT_EQ(blink_count, 3u);
}

TEST_F(Sequence, LedEndsOffAfterOneAttemptAndOnAfterTwo) {
    for (int attempts : {1, 2}) {
        SCOPED_TRACE(attempts);
        doubles::reset();
        blink_count = 0;
        // Removes the slots of the previous pass, so the number of images is exactly `attempts`.
        std::memset(at(TABLE), 0, LAYOUT_TABLE_SIZE);
        add_image(PART_BLD, 10);
        if (attempts == 2) add_image(PART_SEC, 10);
        run();
        // An odd number of toggles ends on the logo with the LED off, an even number on the start
        // screen with it on. The shift binds tighter than the mask, so this tests bit 8.
        EXPECT_EQ(board.gpio.bank(3).data >> 8 & 1, attempts == 2 ? 1u : 0u);
        // GPIO 109 and 119 are bits 13 and 23 of the same bank. They have to stay low whatever the
        // blink does.
        EXPECT_EQ(board.gpio.bank(3).data >> (109 - 96) & 1, 0u);
        EXPECT_EQ(board.gpio.bank(3).data >> (119 - 96) & 1, 0u);
    }
}

// ---- bootstrap ----------------------------------------------------------------

TEST_F(Sequence, BootstrapByBootMediumAndVariantChoice) {
    struct Case {
        const char* what;
        u32 straps;
        u32 body;
        int variant_result;
        bool chooses;   // the variant choice is asked
        bool programs;  // flprog_prog is called for it
        int code;       // recorded for the bootstrap
        const char* result_line;
    };
    // The body size selects the path on NAND: 2048 bytes are programmed directly, while 4096 bytes
    // lead to the variant choice first. On SD/MMC neither happens and code -9 is recorded instead.
    const Case cases[] = {
        {"NAND, single", STRAPS_NAND, 2048, 0, false, true, FLPROG_ERR_PROG,
         "\r\nfailed: (program image failed)!\r\n"},
        {"NAND, variants chosen", STRAPS_NAND, 4096, 0, true, true, FLPROG_ERR_PROG,
         "\r\nfailed: (program image failed)!\r\n"},
        {"NAND, no valid variant", STRAPS_NAND, 4096, -1, true, false, FLPROG_ERR_MAGIC,
         "\r\nfailed: (wrong magic number)!\r\n"},
        {"SD/MMC boot", STRAPS_SDMMC, 2048, 0, false, false, FLPROG_ERR_NOT_WRITTEN,
         "\r\nfailed: (code -9, not written on this boot medium)!\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        doubles::reset();
        board.uart.tx.clear();
        board.rct.sys_config = c.straps;
        // Clears the medium codes of the previous case, which may have run with other straps.
        std::memset(g_part_dev, 0, sizeof g_part_dev);
        u32 length = add_image(PART_BST, c.body);
        script().variant_result = c.variant_result;
        // Set in every case, so if flprog_prog were called where it should not be, the recorded
        // code would be -6 and the status check would fail.
        script().prog_code[PART_BST] = FLPROG_ERR_PROG;
        run();

        EXPECT_EQ(std::count(script().events.begin(), script().events.end(), "choose_variant"),
                  c.chooses ? 1 : 0);
        if (c.chooses) {
            // The header is printed as embedded, before the choice rewrites it.
            const std::string& before = script().console_at_choice;
            EXPECT_NE(before.find("bst code found in firmware!\r\n\tcrc32:\t\t0x"), std::string::npos);
            ASSERT_GE(before.size(), std::strlen(HEADER_LAST_LINE));
            EXPECT_EQ(before.substr(before.size() - std::strlen(HEADER_LAST_LINE)), HEADER_LAST_LINE);
        }
        EXPECT_EQ(prog_order(), c.programs ? std::vector<int>{PART_BST} : std::vector<int>{});
        // For the SD/MMC case the length is 2048 + 256 = 0x900 and the code 9, giving 0x09000900.
        EXPECT_EQ(status(PART_BST), length | static_cast<u32>(-c.code) << 24);
        // The bootstrap is part_id 0, so its mask bit is the value 1. It is set only when the
        // programming itself failed, not for a bad magic or a skipped medium.
        EXPECT_EQ(word(1), c.code == FLPROG_ERR_PROG ? 1u : 0u);
        // No line break before the bootstrap's line, unlike every other.
        EXPECT_NE(console().find("old meta appears damaged...\r\nbst code found in firmware!\r\n"),
                  std::string::npos);
        EXPECT_NE(console().find(c.result_line), std::string::npos);
        EXPECT_NE(console().find("bst:\t*** FAILED! ***\r\n"), std::string::npos);
        // The bootstrap's outcome never makes the run fail, nor blinks.
        EXPECT_EQ(script().cmdline_updates.size(), 2u);
        EXPECT_EQ(blink_count, 0u);
    }
}

TEST_F(Sequence, NoBootstrapImageMeansNoLineNoWordAndNoReport) {
    add_image(PART_BLD, 10);
    run();
    // Searches for the bare name, so that neither the "code found" line nor a report entry can
    // slip through.
    EXPECT_EQ(console().find("bst"), std::string::npos);
    EXPECT_EQ(status(PART_BST), 0u);
}

// ---- image table ----------------------------------------------------------------

TEST_F(Sequence, SlotsThatAreEmptyOrPointOutsideTheImageSetAreNotHandedOn) {
    add_image(PART_BLD, 10);
    // end - begin is 0xfff00000, negative as a signed number, and the slot counts as absent.
    set_slot(PART_SEC, 0x200000, 0x100000);                 // end below begin: absent
    set_slot(PART_ROM, 0x300000, 0x300000);                 // empty: absent
    set_slot(PART_PTB, 0x1000, 0x2000);                     // never used
    set_slot(PART_LNX, TABLE_OFFSET - 16, TABLE_OFFSET + 600);  // runs into the table
    set_slot(PART_SWP, 0x400000, 0x400000 + 100);           // shorter than a header
    // Here end is also the smaller number, yet end - begin wraps to 0x20000000, positive as a
    // signed number. The slot is therefore treated as present and refused for where it lies.
    set_slot(PART_ADC, 0xf0000000, 0x10000000);             // begin beyond the window
    set_slot(PART_ADD, IMAGES_OFFSET - 4, IMAGES_OFFSET + 300);  // begins inside the program
    run();

    // A refused image must not reach the programming, since its address or size would lead outside
    // the image area.
    EXPECT_EQ(prog_order(), std::vector<int>{PART_BLD});
    EXPECT_EQ(status(PART_SEC), 0u);
    EXPECT_EQ(status(PART_ROM), 0u);
    EXPECT_EQ(status(PART_PTB), 0u);
    // The length is 16 + 600 = 616 even though the range was refused; the 2 in the top bits is the
    // magnitude of the code for it.
    EXPECT_EQ(status(PART_LNX), 616u | 2u << 24);
    EXPECT_EQ(status(PART_SWP), 100u | 2u << 24);
    EXPECT_EQ(status(PART_ADC), 2u << 24);  // length 0x20000000: length field 0
    EXPECT_EQ(status(PART_ADD), 304u | 2u << 24);
    // One line each for lnx, swp, adc and add. The absent slots and ptb print none.
    EXPECT_EQ(count(console(), "image lies outside the image set!\r\n"), 4u);
    EXPECT_EQ(script().cmdline_updates.size(), 1u) << "a rejected image fails the run";
}

// ---- reset request ----------------------------------------------------------------

TEST_F(Sequence, StoredSdupAnywhereInTheCommandLineRequestsTheSoftReset) {
    struct Case {
        const char* what;
        int ptb_result;
        std::string stored;
        bool reset;
    };
    // The full-field case is 1018 + 6 = 1024 characters, so the search has to find the key without
    // relying on a terminator. The text with an embedded NUL needs its length of 10, because a
    // plain literal would end at "abc". A positive result such as 8 still counts as a table that
    // was read.
    const Case cases[] = {
        {"alone", 0, "sdup=1", true},
        {"inside a longer word", 0, std::string(DEFAULT_TEXT) + " xsdup=12", true},
        {"at the very end of a full field", 8, std::string(1018, 'a') + "sdup=1", true},
        {"other value", 0, "sdup=0 sdup=", false},
        {"behind the terminator", 0, std::string("abc\0sdup=1", 10), false},
        {"table not read", -7, "sdup=1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        doubles::reset();
        // Drops the register writes of the previous case; otherwise its reset pulse would be
        // counted again.
        board.rct.writes.clear();
        board.uart.tx.clear();
        script().ptb_result = c.ptb_result;
        script().stored_cmdline = c.stored;
        run();
        // The request is a pulse, 0 followed by 1, and has to appear exactly once.
        EXPECT_EQ(soft_reset_writes(), c.reset ? (std::vector<u32>{0, 1}) : std::vector<u32>{});
        // The reset comes after the termination line.
        ASSERT_GE(console().size(), std::strlen(TERMINATED));
        EXPECT_EQ(console().substr(console().size() - std::strlen(TERMINATED)), TERMINATED);
    }
}

// ---- report ---------------------------------------------------------------------

TEST_F(Sequence, ReportListsEveryNonZeroLengthFieldAndNamesTheFirstShortMediaPartition) {
    add_image(PART_BLD, 10);
    add_image(PART_HAL, 10);
    // 0x1000000 needs 25 bits, so the 24-bit field becomes 0 and the report, which lists non-zero
    // fields, leaves out pri and also bak, its backup.
    add_image(PART_PRI, 0x1000000 - 256);  // embedded length 16 MiB: length field 0
    script().prog_code[PART_HAL] = FLPROG_ERR_PROG;
    // The meta writer of a later programming found "prf" and "cal" short.
    script().on_prog = [](int) {
        // The word combines magnitude 0x0b = 11 in the top byte with a length field of 0x40000;
        // the one for cal has 0x200000. The hook runs at every programming and writes the same
        // values each time.
        le32_put(at(PROG_RESULT_ADDRESS) + 4 * (2 + PART_PRF), 0x0b040000);
        le32_put(at(PROG_RESULT_ADDRESS) + 4 * (2 + PART_CAL), 0x0b200000);
        // The last line of the report depends on the log too. Both partitions are marked short
        // here, but only the first, prf, is expected by name.
        le32_put(fw_prog_log.entry[PART_PRF].status, static_cast<u32>(FLPROG_ERR_PRF_SPACE));
        le32_put(fw_prog_log.entry[PART_CAL].status, static_cast<u32>(FLPROG_ERR_CAL_SPACE));
    };
    run();

    const std::string report =
        "\r\n------ Report ------\r\n"
        "bld:\tsuccess\r\n"
        "hal:\t*** FAILED! ***\r\n"
        "add:\tsuccess\r\n"
        "prf:\t*** FAILED! ***\r\n"
        "cal:\t*** FAILED! ***\r\n"
        "\r\nhook_post_quillon\r\n"
        "\r\nprf:\tfailed!!\n";
    // The report is matched as one contiguous text, which also proves that no other partition is
    // listed in between. add succeeds although hal, its source, fails under its own id.
    EXPECT_NE(console().find(report), std::string::npos) << console();
    EXPECT_EQ(console().find("pri:\t"), std::string::npos);
    EXPECT_EQ(console().find("bak:\t"), std::string::npos);
}

TEST_F(Sequence, MetaReadsAndComparisonAreReported) {
    struct Case {
        const char* what;
        doubles::MetaRead old_read, new_read;
        int compare;
        std::vector<std::string> lines, absent;
    };
    // The leading line break in "\nmeta appears damaged" matters: without it the text would also
    // match inside "old meta appears damaged". The last row has a read that succeeds with a wrong
    // magic, which must be reported like a failed one.
    const Case cases[] = {
        {"both good, unchanged", {0, true}, {0, true}, 0, {"ptb is not changed ...\r\n"},
         {"appears damaged"}},
        {"old unreadable, changed", {-20, false}, {0, true}, 1,
         {"old meta appears damaged...\r\n", "ptb is changed ...\r\n"}, {"\nmeta appears damaged"}},
        {"new with a wrong magic", {0, true}, {0, false}, 0,
         {"\nmeta appears damaged...\r\n", "ptb is not changed ...\r\n"}, {"old meta"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        doubles::reset();
        board.uart.tx.clear();
        script().meta[0] = c.old_read;
        script().meta[1] = c.new_read;
        script().compare_result = c.compare;
        run();
        for (const std::string& l : c.lines) EXPECT_NE(console().find(l), std::string::npos) << l;
        for (const std::string& l : c.absent) EXPECT_EQ(console().find(l), std::string::npos) << l;
        EXPECT_EQ(script().meta_reads, 2);
        // Both reads must land in separate buffers. With a shared one the second read would
        // overwrite the first and the comparison would find no change.
        EXPECT_NE(script().compared[0], script().compared[1]);
    }
}

// ---- start-up and order ---------------------------------------------------------

TEST_F(Sequence, StartsTheDevicesAndReadsTheMediumBeforeAnyPartitionInOrder) {
    add_image(PART_PRI, 10);
    add_image(PART_BLD, 10);
    run();

    // The images are laid with pri before bld, but the calls follow the ids: 7 is bak, written
    // from pri's image, then 2 is bld and 5 is pri. Each programming is followed by one toggle, so
    // three of them alternate logo, start screen, logo.
    const std::vector<std::string> expected = {
        "sm_dev_init -1", "nand_dev_init", "hook_pre", "get_ptb", "fp_init", "fp_update 2",
        "fp_update 3", "fp_update 1", "fp_display 4", "get_meta",
        std::string("cmdline_update ") + DEFAULT_TEXT + " fwupdate_done=0",
        "update_cmdline fwupdate_done=0", "prog 7", "fp_update 2", "fp_display 1", "prog 2",
        "fp_update 2", "fp_update 3", "fp_update 1", "fp_display 4", "prog 5", "fp_update 2",
        "fp_display 1", "hook_post", "get_meta", "compare",
        std::string("cmdline_update ") + DEFAULT_TEXT + " fwupdate_done=1", "fp_update 2",
        "fp_update 11", "fp_display 1"};
    EXPECT_EQ(script().events, expected);
    EXPECT_EQ(script().hook_args, (std::vector<u32>{QUILLON_COMMAND_ADDRESS, QUILLON_COMMAND_ADDRESS}));

    const std::string banner =
        "\x1b[4l\r\n\r\n------------------------------------------------------\r\n"
        "          Firmware flash programming utility\r\n"
        "------------------------------------------------------\r\n"
        "\r\nhook_pre_quillon\r\n";
    // Compares from position 0, so nothing may be printed ahead of the banner.
    EXPECT_EQ(console().compare(0, banner.size(), banner), 0) << console();

    // Every partition is given the boot medium's code; the log is cleared.
    for (int id = 0; id < RECORDED_PARTS; ++id) EXPECT_EQ(g_part_dev[id], MEDIA_NAND);
    for (size_t i = 0; i < sizeof fw_prog_log; ++i) {
        // Stops at the first wrong byte; a log that was not cleared would otherwise produce one
        // message per byte.
        ASSERT_EQ(reinterpret_cast<const u8*>(&fw_prog_log)[i], 0) << "log byte " << i;
    }
    // The register at 0x7000c00c is cleared once, and the flash blocks pulsed.
    bool cleared = false;
    for (const sim::Access& a : board.unowned) cleared |= a.write && a.addr == 0x7000c00c && a.value == 0;
    EXPECT_TRUE(cleared);
    EXPECT_FALSE(board.rct.writes_to(sim::Rct::BLOCK_RESET).empty());
    EXPECT_EQ(get_sd_freq_hz(), 48000000u) << "the SD clock is set up for 48 MHz";
}

TEST_F(Sequence, BootMediumWithoutStoragePathEndsTheRunWithALine) {
    for (u32 straps : {STRAPS_PROM, STRAPS_UNKNOWN}) {
        SCOPED_TRACE(straps);
        doubles::reset();
        board.uart.tx.clear();
        board.rct.sys_config = straps;
        // An image is present on purpose: the run ends because of the medium and not for want of
        // something to program.
        add_image(PART_BLD, 10);
        run();

        EXPECT_NE(console().find("no storage path for this boot medium (boot-from bits 0x"),
                  std::string::npos);
        // The two fragments are checked apart because the number between them differs with the
        // straps. This one runs straight into the termination text, so nothing may be printed
        // after the message.
        EXPECT_NE(console().find("): nothing programmed\r\n" + std::string(TERMINATED)), std::string::npos);
        // Not even the storage start-up, the hooks or the front panel are called.
        EXPECT_TRUE(script().events.empty());
        // A fresh block, so that the agent does not take an earlier run's.
        EXPECT_EQ(word(0), PROG_RESULT_MAGIC);
        // In the first pass this clears the 0xee fill of the constructor. Only the magic remains
        // set, so the block reads as a run with no attempts.
        for (u32 i = 1; i < PROG_RESULT_SIZE / 4; ++i) EXPECT_EQ(word(i), 0u) << "word " << i;
        for (int id = 0; id < RECORDED_PARTS; ++id) EXPECT_EQ(g_part_dev[id], MEDIA_UNSET);
    }
}

}  // namespace
