// Whole-firmware programming from one blob and the restore of a partition
// from a body in RAM, on the simulated NAND and on the small card.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/firmware.h"
#include "firmware_blob.h"
#include "records_fixture.h"
#include "sm_double.h"

namespace {

using firmware_blob::Blob;
using firmware_blob::BODY_ADDR;
using firmware_blob::full_blob;
using firmware_blob::make_image;

// Restores single partitions from a header and a body in simulated DRAM, and programs complete
// blobs, then compares the result with what reached the medium, the stored table, the log entry
// and the console text. A restore takes the header by pointer but finds the body through the
// address in that header, so place_body must run before a restore that is meant to succeed. The
// NAND tests begin with part(2048). The sector-media tests switch the partitions' media codes and
// the boot straps, then install a card and lay out its sector ranges before the call. The card
// double is global state, and the destructor removes it so that it can't leak into the next test.
class Firmware : public RecordsTest {
protected:
    ~Firmware() override { sm_double::uninstall(); }

    // The body of `img` placed where its header says.
    static void place_body(const std::vector<u8>& img) {
        // The header's 32-bit address becomes a host pointer as it stands, so this works only for
        // images whose address lies in the DRAM mapped by the simulator. The cases with addresses
        // outside it must not call this helper.
        const u32 addr = le32_get(img.data() + IH_MEM_ADDR);
        std::memcpy(reinterpret_cast<u8*>(addr), img.data() + IMAGE_HEADER_SIZE,
                    img.size() - IMAGE_HEADER_SIZE);
    }
    static std::vector<u8> body(const std::vector<u8>& img) { return firmware_blob::body(img); }
    static part_table table() {
        part_table t;
        // A non-fatal check, because an ASSERT can't be used in a function that returns a value.
        // After a failed read the test goes on with whatever is in the table, so later mismatches
        // may follow from this one.
        EXPECT_GE(flprog_get_part_table(&t), 0);
        return t;
    }
    // The table keeps the first 24 bytes of an image header, so the tests compare this copy with
    // img.begin() to img.begin() + 24.
    static std::vector<u8> entry_header(const part_table& t, int id) {
        return std::vector<u8>(t.entry[id].header, t.entry[id].header + 24);
    }
    // `bytes` main-area bytes from page 0 of `block` on, across blocks.
    std::vector<u8> stored_from(u32 block, u32 bytes) {
        std::vector<u8> out;
        // Whole pages are gathered and the surplus is cut off afterwards: 5000 bytes on 2048-byte
        // pages take three pages, 6144 bytes, of which 1144 are dropped. The fixed 64 pages per
        // block must match the attached chip, and bad blocks are not skipped, so the data has to
        // lie in consecutive blocks.
        for (u32 page = 0; out.size() < bytes; ++page) {
            std::vector<u8> p = board.fio.chip()->main(block + page / 64, page % 64);
            out.insert(out.end(), p.begin(), p.end());
        }
        out.resize(bytes);
        return out;
    }
    // The offset counts bytes within the log entry: the tests read last_prog at 0, status at 4 and
    // failed_count at 8. The words are unsigned, so negative results are cast back to s32 before
    // they are compared.
    static u32 log_word(int id, size_t offset) {
        return le32_get(reinterpret_cast<const u8*>(&fw_prog_log.entry[id]) + offset);
    }
};

// ---- backup restore ----------------------------------------------------------

TEST_F(Firmware, RestoreOnNandStoresTheBodyAndRecordsTheHeader) {
    part(2048);
    // Three full blocks of 64 * 2048 = 131072 bytes and 5000 bytes in a fourth. The data thus
    // occupies first to first + 3, and first + 4 is the first block that has to be blank.
    const std::vector<u8> img = make_image(3 * 131072 + 5000, 7);
    place_body(img);
    ASSERT_EQ(flprog_prog_bak_to_orig(PART_PRI, img.data()), 0);

    const u32 first = flnand.sblk[PART_PRI];
    EXPECT_EQ(stored_from(first, static_cast<u32>(img.size()) - 256), body(img));
    EXPECT_TRUE(board.fio.chip()->block_erased(first + 4)) << "the rest of the range is erased";
    const part_table t = table();
    EXPECT_EQ(entry_header(t, PART_PRI), std::vector<u8>(img.begin(), img.begin() + 24));
    EXPECT_EQ(le32_get(t.entry[PART_PRI].magic), PTB_MAGIC);
    EXPECT_EQ(log_word(PART_PRI, 0), 1u) << "last_prog";
    EXPECT_EQ(log_word(PART_PRI, 4), 0u) << "status";
    // With a start position of 0, rfind can match only at the very beginning, so this proves that
    // nothing was printed before the line.
    EXPECT_EQ(console().rfind("program pri to NAND flash ...\r\n", 0), 0u) << console();
    EXPECT_NE(console().find("progress: 100%\r"), std::string::npos);
}

TEST_F(Firmware, RestoreThatRunsOutOfBlocksIsRecordedAsAFailure) {
    sim::NandChip& chip = part(2048);
    const u32 first = flnand.sblk[PART_HAL];
    // With an erase failure in each block of the partition, the loop uses up the range without
    // placing a single page.
    for (u32 b = first; b < first + flnand.nblk[PART_HAL]; ++b) chip.fail_erase(b);
    // Starts from 2 so that the expected 3 shows the count being raised, not merely set to 1.
    le32_put(fw_prog_log.entry[PART_HAL].failed_count, 2);
    const std::vector<u8> img = make_image(1000, 3);
    place_body(img);
    EXPECT_EQ(flprog_prog_bak_to_orig(PART_HAL, img.data()), FLPROG_ERR_PROG);
    EXPECT_EQ(static_cast<s32>(log_word(PART_HAL, 4)), FLPROG_ERR_PROG);
    EXPECT_EQ(log_word(PART_HAL, 8), 3u) << "failed_count";
    EXPECT_EQ(entry_header(table(), PART_HAL), std::vector<u8>(24, 0)) << "entry not taken";
    EXPECT_NE(console().find("Not enough space for programming this partition!\r\n"),
              std::string::npos);
}

TEST_F(Firmware, RestoreOnSectorMediaGoesThroughTheChunkLoop) {
    // Both settings are needed for this road: the media codes make the partitions sector media,
    // and the strap bit selects the SD/MMC boot. Card ranges are given as first sector and number
    // of sectors, and the table needs a range of its own because a restore also stores the table.
    for (u32& code : g_part_dev) code = MEDIA_SECTOR;
    board.rct.sys_config = 1u << 18;  // SD/MMC boot
    sm_double::Card& card = sm_double::install();
    card.dev.part[PART_PTB] = {4, 512};
    card.dev.part[PART_DSP] = {20000, 16384};
    // One full chunk of 32 sectors, 16384 bytes, and a tail of 100 bytes, so the restore has to go
    // round the loop twice.
    const std::vector<u8> img = make_image(16384 + 100, 5);
    place_body(img);
    ASSERT_EQ(flprog_prog_bak_to_orig(PART_DSP, img.data()), 0);
    EXPECT_EQ(card.read_bytes(20000, 16384 + 100), body(img));
    EXPECT_EQ(entry_header(table(), PART_DSP), std::vector<u8>(img.begin(), img.begin() + 24));
    EXPECT_EQ(console().rfind("program dsp to SDMMC ...\r\n", 0), 0u) << console();

    // A chunk that does not verify fails the restore and is recorded.
    card.corrupt_read_byte = 5;
    // Just one read is corrupted, the read-back of the first chunk. The table read that follows is
    // sound, so the failure can come only from the verification.
    card.corrupt_reads = 1;
    EXPECT_EQ(flprog_prog_bak_to_orig(PART_DSP, img.data()), -1);
    EXPECT_EQ(static_cast<s32>(log_word(PART_DSP, 4)), -1);
    EXPECT_EQ(log_word(PART_DSP, 8), 1u);

    // No sectors laid out: nothing is written, and that is no success.
    card.dev.part[PART_DSP] = {0, 0};
    card.calls.clear();
    EXPECT_EQ(flprog_prog_bak_to_orig(PART_DSP, img.data()), FLPROG_ERR_PROG);
    // Table traffic at sector 4 remains allowed. What must stay untouched is the range from 20000
    // on, where dsp was laid out before.
    for (const sm_double::Card::Call& c : card.calls) EXPECT_LT(c.sector, 20000u) << c.op;
    EXPECT_EQ(static_cast<s32>(log_word(PART_DSP, 4)), FLPROG_ERR_PROG);
}

TEST_F(Firmware, FailedRestoreWithoutAReadableTableWritesNoTable) {
    for (u32& code : g_part_dev) code = MEDIA_SECTOR;
    board.rct.sys_config = 1u << 18;  // SD/MMC boot
    sm_double::Card& card = sm_double::install();
    card.dev.part[PART_PTB] = {4, 512};
    card.dev.part[PART_HAL] = {9000, 512};
    const std::vector<u8> img = make_image(700, 2);
    place_body(img);
    card.corrupt_read_byte = 0;
    card.corrupt_reads = 1;  // the read-back of the body
    // Reads are numbered from 0. A body of 700 bytes fits one chunk and so causes exactly one
    // read-back, number 0, which makes the table read number 1. A body of more than 16384 bytes
    // would shift these numbers.
    card.failing_reads = {1};  // the table read after it
    EXPECT_EQ(flprog_prog_bak_to_orig(PART_HAL, img.data()), -1);
    for (const sm_double::Card::Call& c : card.calls) {
        // The table's range starts at sector 4 and hal's at 9000, so a write below 9000 would be a
        // table write. The body's own write is expected and passes.
        EXPECT_FALSE(c.op == "write" && c.sector < 9000) << "a table was written at " << c.sector;
    }
    EXPECT_EQ(static_cast<s32>(log_word(PART_HAL, 4)), -1);
    EXPECT_EQ(log_word(PART_HAL, 8), 1u);
}

TEST_F(Firmware, RestoreOfAdcWithTheEraseFlagErasesAddButNotItself) {
    part(2048);
    const std::vector<u8> add = make_image(3000, 4);
    place_body(add);
    // Puts data into add first. Without it the block would be blank from the start, and the later
    // check that it was erased would prove nothing.
    ASSERT_EQ(flprog_prog_bak_to_orig(PART_ADD, add.data()), 0);
    const std::vector<u8> adc = make_image(5000, 6, BODY_ADDR, IMAGE_FLAG_ERASE_BACKUPS);
    place_body(adc);
    // Drops the output of the first restore, so that the searches for the erase lines see the
    // second one alone.
    board.uart.tx.clear();
    EXPECT_EQ(flprog_prog_bak_to_orig(PART_ADC, adc.data()), 0);
    EXPECT_NE(console().find("erase add ... \r\n"), std::string::npos);
    EXPECT_EQ(console().find("erase adc"), std::string::npos);
    EXPECT_TRUE(board.fio.chip()->block_erased(flnand.sblk[PART_ADD]));
    EXPECT_EQ(stored_from(flnand.sblk[PART_ADC], 5000), body(adc));
    EXPECT_EQ(entry_header(table(), PART_ADC), std::vector<u8>(adc.begin(), adc.begin() + 24));
}

TEST_F(Firmware, RestoreRefusesBadIdsAndBodiesOutsideThePartitionOrDram) {
    sim::NandChip& chip = part(2048);
    // Some cases turn on their sums. 0xcffffff0 + 0x20 ends at 0xd0000010, 16 bytes past the end
    // of DRAM. 0xfffff000 + 0x40000 wraps to 0x3f000 in 32 bits, so a check of the end alone would
    // miss it. 0x40001 is one byte more than hal's 256 KiB.
    struct Case {
        int id;
        u32 len, addr;
        int result;
        const char* line;  // "" for nothing printed
    } cases[] = {
        {0, 100, BODY_ADDR, -1, ""},
        {1, 100, BODY_ADDR, -1, ""},
        {15, 100, BODY_ADDR, -1, ""},
        {-1, 100, BODY_ADDR, -1, ""},
        {PART_HAL, 0x40001, BODY_ADDR, -2, "hal length is bigger than partition\r\n"},
        {PART_PBA, 1, BODY_ADDR, -2, "pba length is bigger than partition\r\n"},
        {PART_HAL, 100, 0xbffffff0, -2, "hal body lies outside DRAM\r\n"},
        {PART_HAL, 100, 0x00001000, -2, "hal body lies outside DRAM\r\n"},
        {PART_HAL, 0x20, 0xcffffff0, -2, "hal body lies outside DRAM\r\n"},
        {PART_HAL, 0x40000, 0xfffff000, -2, "hal body lies outside DRAM\r\n"},
        // Inside DRAM, but the loop reads the last page whole, past its end.
        {PART_HAL, 100, 0xd0000000 - 100, -2, "hal body lies outside DRAM\r\n"},
    };
    for (const Case& c : cases) {
        board.uart.tx.clear();
        std::vector<u8> img = make_image(0, 1, c.addr);
        // The length is written into the header of an image without a body. The refusals rest on
        // the header fields alone, so no body has to exist at the odd addresses.
        le32_put(img.data() + IH_IMG_LEN, c.len);
        EXPECT_EQ(flprog_prog_bak_to_orig(c.id, img.data()), c.result) << c.id << " " << c.len;
        // A valid id has its target line printed before the length and address are checked, while
        // a bad id prints nothing. The id is tested first here because -1 must not be used as an
        // index into g_part_str.
        const std::string target =
            c.id < 0 || c.id == 0 || c.id == 1 || c.id > 14
                ? std::string()
                : "program " + std::string(g_part_str[c.id]) + " to NAND flash ...\r\n";
        EXPECT_EQ(console(), target + c.line) << c.id << " " << c.len;
    }
    // Covers the whole chip, so it also shows that a refused restore stores no partition table.
    for (u32 b = 0; b < 2048; ++b) ASSERT_TRUE(chip.block_erased(b)) << "medium touched: " << b;
    EXPECT_EQ(log_word(PART_BST, 0), 0u) << "a bad id records nothing";
}

TEST_F(Firmware, RestoreOfABodyEndingAtAPageEndAtTheTopOfDramIsTaken) {
    part(2048);
    // The body ends exactly at 0xd0000000 and fills two whole 2048-byte pages, so reading the last
    // page whole stays inside DRAM. This is the accepted counterpart of the refused 100-byte body
    // that ends at the same address.
    const std::vector<u8> img = make_image(4096, 9, 0xd0000000 - 4096);
    place_body(img);
    EXPECT_EQ(flprog_prog_bak_to_orig(PART_HAL, img.data()), 0);
    EXPECT_EQ(stored(flnand.sblk[PART_HAL], 0, 4096), body(img));
}

// ---- whole firmware: the slot check ----------------------------------------------

TEST_F(Firmware, WrongSlotsAreAllReportedAndNothingIsDone) {
    sim::NandChip& chip = part(2048);
    // Several cases aim at 32-bit wrap-around. With begin 0xfffffff0 and end 0, end minus begin
    // gives 16. A body length of 0xffffff80 plus the 256-byte header gives 128, which would seem
    // to fit the slot. The case of 255 bytes is one short of a header.
    struct Case {
        const char* what;
        void (*spoil)(Blob&);
        std::vector<int> wrong;
    } cases[] = {
        {"empty pba slot", [](Blob& b) { b.set(PART_PBA, 0, 0); }, {PART_PBA}},
        {"end past the blob", [](Blob& b) { b.set(PART_SWP, b.begin(PART_SWP), 1u << 30); }, {PART_SWP}},
        {"end before begin", [](Blob& b) { b.set(PART_ROM, b.begin(PART_ROM), b.begin(PART_ROM) - 4); },
         {PART_ROM}},
        {"begin past the blob, end at 0",
         [](Blob& b) { b.set(PART_LNX, 0xfffffff0, 0); }, {PART_LNX}},
        {"255 bytes", [](Blob& b) { b.set(PART_BST, b.begin(PART_BST), b.begin(PART_BST) + 255); },
         {PART_BST}},
        {"body longer than the slot",
         [](Blob& b) {
             u8* h = b.bytes.data() + b.begin(PART_ADC);
             // The slot's bounds stay as they are and only the header's length grows by one, so
             // header and body together are one byte longer than the slot.
             le32_put(h + IH_IMG_LEN, le32_get(h + IH_IMG_LEN) + 1);
         },
         {PART_ADC}},
        {"body length that would wrap",
         [](Blob& b) { le32_put(b.bytes.data() + b.begin(PART_BLD) + IH_IMG_LEN, 0xffffff80); },
         {PART_BLD}},
        {"two slots", [](Blob& b) { b.set(PART_HAL, 0, 0); b.set(PART_ADD, 8, 4); }, {PART_HAL, PART_ADD}},
    };
    for (const Case& c : cases) {
        board.uart.tx.clear();
        Blob b = full_blob();
        c.spoil(b);
        // The result is minus the number of wrong slots, so the case with two wrong slots expects
        // -2.
        EXPECT_EQ(prog_firmware(b.bytes.data(), static_cast<u32>(b.bytes.size())),
                  -static_cast<int>(c.wrong.size()))
            << c.what;
        std::string want = "\x1b[4l";
        // Lines come in id order, and a wrong slot gets its "found" line as well, followed by the
        // complaint. The table partition has no slot in a blob and is passed over.
        for (int id = 0; id < FIRMWARE_PARTS; ++id) {
            if (id == PART_PTB) continue;
            want += std::string(g_part_str[id]) + " code found in firmware!\r\n";
            for (int w : c.wrong) {
                if (w == id) want += std::string(g_part_str[id]) + " code is not correct!\r\n";
            }
        }
        EXPECT_EQ(console(), want) << c.what;
    }
    // One wrong slot keeps the sound ones from being programmed too, since the check of the slots
    // comes before any write.
    for (u32 b = 0; b < 2048; ++b) ASSERT_TRUE(chip.block_erased(b)) << "medium touched: " << b;

    // A blob too short to hold the bounds words: every slot is wrong.
    board.uart.tx.clear();
    Blob b = full_blob();
    // The buffer is complete and only the stated size is short, so the size alone decides. -14
    // stands for the 14 partitions that have a slot, without the table partition.
    EXPECT_EQ(prog_firmware(b.bytes.data(), 255), -14);
}

// ---- whole firmware: programming and report ---------------------------------------

std::string report(const std::string& console) {
    // An absent report gives an empty string, so a comparison with the expected text fails instead
    // of throwing from substr.
    const size_t at = console.find("\r\n------ Report ------\r\n");
    return at == std::string::npos ? std::string() : console.substr(at);
}

TEST_F(Firmware, WholeFirmwareOnNandIsStoredByteExactAndReported) {
    part(2048);
    Blob b = full_blob();
    // "pri" in a slot of exactly 16 MiB (a short body and padding): the
    // length field of its status word reads 0, and it is reported all the same.
    // "hal" in a slot of exactly 256 bytes, a header with an empty body (as
    // an empty image is laid): the smallest slot the check takes.
    std::vector<u8> pri = make_image(3000, 5);
    pri.resize(16u << 20, 0xee);
    Blob big;
    for (int id = 0; id < FIRMWARE_PARTS; ++id) {
        if (id == PART_PRI) big.add(id, pri);
        else if (id == PART_HAL) big.add(id, make_image(0, 3));
        else if (id != PART_PTB) big.add(id, b.images[id]);
    }
    ASSERT_EQ(big.images[PART_HAL].size(), 256u);
    // Both statuses are set beforehand, yet the expected report has a line for prf alone.
    le32_put(fw_prog_log.entry[PART_PRF].status, static_cast<u32>(FLPROG_ERR_PRF_SPACE));
    le32_put(fw_prog_log.entry[PART_CAL].status, static_cast<u32>(FLPROG_ERR_CAL_SPACE));

    // The result is 0 although pba and rmd can't be programmed: such failures show in the report,
    // not in the return value.
    ASSERT_EQ(prog_firmware(big.bytes.data(), static_cast<u32>(big.bytes.size())), 0);
    for (int id = 0; id < FIRMWARE_PARTS; ++id) {
        if (id == PART_PTB || id == PART_PBA || id == PART_RMD) continue;
        const std::vector<u8>& img = big.images[id];
        // The length comes from the header, not from the slot: 3000 bytes for pri in its 16 MiB
        // slot, and 0 for hal, where two empty vectors are compared.
        const u32 n = le32_get(img.data() + IH_IMG_LEN);
        EXPECT_EQ(stored_from(flnand.sblk[id], n),
                  std::vector<u8>(img.begin() + IMAGE_HEADER_SIZE, img.begin() + IMAGE_HEADER_SIZE + n))
            << g_part_str[id];
        if (id != PART_BST) {
            EXPECT_EQ(entry_header(table(), id), std::vector<u8>(img.begin(), img.begin() + 24))
                << g_part_str[id];
        }
    }
    EXPECT_EQ(report(console()),
              "\r\n------ Report ------\r\n"
              "bst:\tsuccess\r\nbld:\tsuccess\r\nhal:\tsuccess\r\npba:\t*** FAILED! ***\r\n"
              "pri:\tsuccess\r\nsec:\tsuccess\r\nbak:\tsuccess\r\nrmd:\t*** FAILED! ***\r\n"
              "rom:\tsuccess\r\ndsp:\tsuccess\r\nlnx:\tsuccess\r\nswp:\tsuccess\r\n"
              "add:\tsuccess\r\nadc:\tsuccess\r\n"
              "\r\nprf:\tfailed!!\n"
              "\r\n\t- Program Terminated -\r\n");
    EXPECT_EQ(console().find("pba length is bigger"), std::string::npos) << "pba is not attempted";
    EXPECT_EQ(console().rfind("\x1b[4lbst code found in firmware!\r\n", 0), 0u);
    EXPECT_EQ(nand_has_bbt(), 1) << "the bad-block table was rebuilt";
}

TEST_F(Firmware, WholeFirmwareOnSectorMediaWritesTheBootParametersForTheBootstrap) {
    part(2048);
    for (u32& code : g_part_dev) code = MEDIA_SECTOR;
    board.rct.sys_config = 1u << 18;  // SD/MMC boot
    struct Case {
        std::vector<unsigned> failing_writes;
        int parameter_result;
        const char* lines;  // between the bootstrap's and the first partition's output
        const char* verdict;
    } cases[] = {
        {{}, 0, "program sm boot parameters\r\ndone\r\n\r\nprogram ok\r\n", "success"},
        {{0}, 0, "program sm boot parameters\r\nfailed\r\n\r\nfailed: (wrong magic number)!\r\n",
         "*** FAILED! ***"},
        {{}, -1, "\r\nfailed: (wrong magic number)!\r\n", "*** FAILED! ***"},
    };
    const Blob b = full_blob();
    for (const Case& c : cases) {
        board.uart.tx.clear();
        sm_double::Card& card = sm_double::install();
        card.dev.part[PART_PTB] = {4, 512};
        // Ranges start 100 sectors apart and are 64 long, so they can't overlap. bld, with id 2,
        // starts at 1200, the number looked for in the boot parameters below.
        for (int id = PART_BLD; id < FIRMWARE_PARTS; ++id) card.dev.part[id] = {1000u + 100u * id, 64};
        card.failing_writes = c.failing_writes;
        card.parameter_result = c.parameter_result;

        ASSERT_EQ(prog_firmware(b.bytes.data(), static_cast<u32>(b.bytes.size())), 0);
        const std::string out = console();
        const std::string scan = "Scanning device for bad blocks\r\n";
        const size_t bst_at = out.find("adc code found in firmware!\r\n" + scan);
        ASSERT_NE(bst_at, std::string::npos) << out;
        // 29 is the length of the "adc code found in firmware!" line with its CR and LF. The text
        // from here to the first crc32 line is what the bootstrap step printed, and it is compared
        // as a whole.
        const size_t from = bst_at + 29 + scan.size();
        EXPECT_EQ(out.substr(from, out.find("\tcrc32:", from) - from), c.lines);
        EXPECT_NE(report(out).find(std::string("bst:\t") + c.verdict + "\r\nbld:\tsuccess\r\n"),
                  std::string::npos)
            << out;
        // Sector 1 holds the parameters only where they were both obtained and written, so the
        // other two cases skip this check.
        if (c.failing_writes.empty() && c.parameter_result == 0) {
            const std::vector<u8> sector = card.read_bytes(1, 512);
            EXPECT_EQ(le32_get(&sector[112]), 1200u) << "bld's first sector";
            EXPECT_EQ(le32_get(&sector[116]), 64u);
            EXPECT_EQ(std::vector<u8>(sector.begin() + 128, sector.end()), std::vector<u8>(384, 0));
        }
        for (int id = PART_BLD; id < FIRMWARE_PARTS; ++id) {
            if (id == PART_PBA || id == PART_RMD) continue;
            EXPECT_EQ(card.read_bytes(1000u + 100u * id, static_cast<u32>(b.images[id].size()) - 256),
                      body(b.images[id]))
                << g_part_str[id];
        }
        for (const sm_double::Card::Call& call : card.calls) {
            EXPECT_FALSE(call.op == "write" && call.sector == 0) << "the bootstrap is not written";
        }
    }
}

}  // namespace
