// Board identification from the ADC channel 3 reading, and the choice of the
// bootstrap variant: which variant each board class takes, what the header
// and body hold afterwards (what programming then validates), and the
// records that lie outside their slot, which are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bld/hugebuf.h"
#include "board_fixture.h"
#include "bus/adc.h"
#include "engine/bytes.h"
#include "engine/crc32.h"
#include "engine/firmfl.h"
#include "engine/quillon.h"
#include "sim/dram.h"

namespace {

constexpr unsigned CHANNEL = 3;

class BoardId : public BoardTest {
protected:
    BoardId() { forget(); }
    ~BoardId() override { forget(); }

    // A board not identified yet, and an ADC driver that has not started.
    void forget() {
        board_rev = BOARD_REV_UNDEFINED;
        G_adc_init = 0;
        G_adc_obj = adc_object{};
        board.adc.data_reads[CHANNEL] = 0;
        board.uart.tx.clear();
    }
    unsigned readings() const { return board.adc.data_reads[CHANNEL]; }
};

TEST_F(BoardId, RevisionTableOnAndAroundEveryBoundary) {
    const struct {
        u32 reading;
        u32 rev;
    } cases[] = {
        {0, 9},    {4, 9},    {5, 1},    {34, 1},   {48, 1},   {49, 9},   {55, 9},
        {56, 2},   {98, 2},   {99, 2},   {100, 3},  {141, 3},  {142, 9},  {376, 9},
        {377, 4},  {420, 4},  {421, 9},  {784, 9},  {785, 5},  {828, 5},  {829, 9},
        {1203, 9}, {1204, 6}, {1247, 6}, {1248, 9}, {1615, 9}, {1616, 7}, {1659, 7},
        {1660, 9}, {2018, 9}, {2019, 8}, {2062, 8}, {2063, 9}, {4065, 9}, {4066, 9},
        {4095, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reading);
        forget();
        board.adc.set_channel(CHANNEL, c.reading);
        board_identify();
        EXPECT_EQ(board_rev, c.rev);
        EXPECT_EQ(readings(), 1u);
        EXPECT_EQ(board_is_evt1(), c.rev == 4 ? 1 : 0);
        EXPECT_EQ(board_is_edb2(), c.rev == 2 ? 1 : 0);
        EXPECT_EQ(board_is_edb1(), c.rev == 1 ? 1 : 0);
        EXPECT_EQ(board_is_q5t_ref(), 0) << "the reference board is never read from the ADC";
        // An unidentified board is read again by every query, a known one never.
        EXPECT_EQ(readings(), c.rev == 9 ? 5u : 1u);
    }
}

TEST_F(BoardId, AReadingThatNeverArrivesIdentifiesNoBoard) {
    board.adc.set_channel(CHANNEL, 406);
    board.adc.never_ready = true;
    board_identify();
    EXPECT_EQ(board_rev, BOARD_REV_UNDEFINED);
    // Once a reading arrives the board is known.
    board.adc.never_ready = false;
    EXPECT_EQ(board_is_evt1(), 1);
}

// ---- variant choice -------------------------------------------------------------

class Variant : public BoardId {
protected:
    Variant() { EXPECT_NE(sim::map_dram_in_place(), nullptr) << "the scratch area is not mapped"; }

    // A two-variant bootstrap in a slot of exactly 256 + room bytes: the
    // variants' bytes back to back, the header's CRC and length covering
    // both, the records naming each.
    static std::vector<u8> image(u32 len0, u32 len1, u32 room) {
        std::vector<u8> img(IMAGE_HEADER_SIZE + room, 0);
        u8* h = img.data();
        u8* body = h + IMAGE_HEADER_SIZE;
        for (u32 i = 0; i < room; ++i) {
            body[i] = static_cast<u8>(i < len0 ? i * 7 + 1 : i * 13 + 5);
        }
        u32 total = len0 + len1;
        le32_put(h + IH_CRC32, crc32(body, static_cast<int>(total)));
        le32_put(h + IH_VER_NUM, 1u << 16 | 2);
        le32_put(h + IH_VER_DATE, 2013u << 16 | 8 << 8 | 13);
        le32_put(h + IH_IMG_LEN, total);
        le32_put(h + IH_MAGIC, IMAGE_MAGIC);
        le32_put(h + IH_VARIANT_COUNT, 2);
        le32_put(h + IH_VARIANTS, crc32(body, static_cast<int>(len0)));
        le32_put(h + IH_VARIANTS + 4, len0);
        le32_put(h + IH_VARIANTS + 8, crc32(body + len0, static_cast<int>(len1)));
        le32_put(h + IH_VARIANTS + 12, len1);
        return img;
    }
};

constexpr u32 KIB = 1024;
constexpr u32 EVT1 = 406, EDB1 = 34, EVT2 = 814, UNKNOWN = 3000;
constexpr int INVALID = -1;

TEST_F(Variant, EachBoardClassGetsItsVariantAndRecordsOutsideTheSlotAreRefused) {
    using Tweak = std::function<void(u8* header)>;
    auto count = [](u32 n) { return [n](u8* h) { le32_put(h + IH_VARIANT_COUNT, n); }; };
    auto record = [](int k, u32 crc, u32 len) {
        return [=](u8* h) {
            le32_put(h + IH_VARIANTS + 8 * k, crc);
            le32_put(h + IH_VARIANTS + 8 * k + 4, len);
        };
    };
    auto record_len = [](int k, u32 len) {
        return [=](u8* h) { le32_put(h + IH_VARIANTS + 8 * k + 4, len); };
    };
    auto zero_crc = [](int k) { return [=](u8* h) { le32_put(h + IH_VARIANTS + 8 * k, 0); }; };
    const struct Case {
        const char* what;
        u32 reading;
        u32 len0, len1, room;  // the variants and the slot's body bytes
        Tweak tweak;
        int variant;       // chosen, or INVALID
        bool rewritten;    // the header (and for variant 1 the body) changed
        unsigned reads;    // ADC readings taken
    } cases[] = {
        {"EVT1 takes variant 1", EVT1, 2 * KIB, 2 * KIB, 4 * KIB, nullptr, 1, true, 1},
        {"EDB1 takes variant 1", EDB1, 2 * KIB, 2 * KIB, 4 * KIB, nullptr, 1, true, 1},
        {"EVT2 takes variant 0", EVT2, 2 * KIB, 2 * KIB, 4 * KIB, nullptr, 0, true, 1},
        {"an unknown board is read twice and takes variant 0", UNKNOWN, 2 * KIB, 2 * KIB,
         4 * KIB, nullptr, 0, true, 2},
        {"variants of other sizes", EVT1, 1000, 3000, 4000, nullptr, 1, true, 1},
        {"variant 1 ending at the slot's end", EVT1, 1 * KIB, 3 * KIB, 4 * KIB, nullptr, 1, true,
         1},
        {"variant 0 the whole slot", EVT2, 4 * KIB, 0, 4 * KIB, nullptr, 0, true, 1},
        {"variant 1 as large as the scratch area", EVT1, 2 * KIB, HUGEBUF_SIZE,
         2 * KIB + HUGEBUF_SIZE, nullptr, 1, true, 1},
        // Variant 1 needs two records; variant 0 needs none counted.
        {"EVT1, one variant", EVT1, 2 * KIB, 2 * KIB, 4 * KIB, count(1), INVALID, false, 1},
        {"EVT1, count negative", EVT1, 2 * KIB, 2 * KIB, 4 * KIB, count(0x80000000), INVALID,
         false, 1},
        {"EVT2, no variant counted", EVT2, 2 * KIB, 2 * KIB, 4 * KIB, count(0), 0, true, 1},
        // The count is printed as the unsigned word the header holds.
        {"EVT2, count 0xffffffff", EVT2, 2 * KIB, 2 * KIB, 4 * KIB, count(0xffffffff), 0, true,
         1},
        {"EVT2, count 0x80000000", EVT2, 2 * KIB, 2 * KIB, 4 * KIB, count(0x80000000), 0, true,
         1},
        {"EVT1, count 1000000000", EVT1, 2 * KIB, 2 * KIB, 4 * KIB, count(1000000000), 1, true,
         1},
        {"EVT1, count 1000000001", EVT1, 2 * KIB, 2 * KIB, 4 * KIB, count(1000000001), 1, true,
         1},
        // Records whose bytes lie outside the slot.
        {"variant 0 past the slot", EVT2, 2 * KIB, 2 * KIB, 4 * KIB, record_len(0, 4 * KIB + 1),
         INVALID, false, 1},
        {"variant 0 past the slot, no CRC", EVT2, 2 * KIB, 2 * KIB, 4 * KIB,
         record(0, 0, 0xffffffff), INVALID, false, 1},
        {"variant 1 past the slot", EVT1, 2 * KIB, 2 * KIB, 4 * KIB, record_len(1, 2 * KIB + 1),
         INVALID, false, 1},
        {"variant 1 behind a variant 0 past the slot", EVT1, 2 * KIB, 2 * KIB, 4 * KIB,
         record_len(0, 4 * KIB + 1), INVALID, false, 1},
        {"variant 1 whose end wraps round", EVT1, 2 * KIB, 2 * KIB, 4 * KIB,
         record_len(0, 0xfffff800), INVALID, false, 1},
        {"variant 1 larger than the scratch area", EVT1, 2 * KIB, HUGEBUF_SIZE + 1,
         2 * KIB + HUGEBUF_SIZE + 1, nullptr, INVALID, false, 1},
        // A record without a CRC or a length leaves the image as embedded.
        {"variant 1 without a CRC", EVT1, 2 * KIB, 2 * KIB, 4 * KIB, zero_crc(1), 1, false, 1},
        {"variant 0 without a length", EVT2, 2 * KIB, 2 * KIB, 4 * KIB, record_len(0, 0), 0,
         false, 1},
        {"unchanged header whose length reaches past the slot", EVT2, 2 * KIB, 2 * KIB, 4 * KIB,
         [](u8* h) {
             le32_put(h + IH_VARIANTS, 0);
             le32_put(h + IH_IMG_LEN, 64 * KIB);
         },
         0, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        forget();
        board.adc.set_channel(CHANNEL, c.reading);
        std::vector<u8> img = image(c.len0, c.len1, c.room);
        if (c.tweak) c.tweak(img.data());
        const std::vector<u8> before = img;
        const u8* body = img.data() + IMAGE_HEADER_SIZE;
        const u8* embedded_body = before.data() + IMAGE_HEADER_SIZE;

        int result = bst_choose_variant(img.data(), static_cast<u32>(img.size()));
        EXPECT_EQ(readings(), c.reads);
        if (c.variant == INVALID) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(board.uart.tx, "choose invalid bst image\r\n");
            EXPECT_EQ(img, before) << "a refused image is left as embedded";
            continue;
        }
        ASSERT_EQ(result, 0);
        const u32 offset = c.variant == 1 ? le32_get(before.data() + IH_VARIANTS + 4) : 0;
        const u32 len = le32_get(before.data() + IH_VARIANTS + 8 * c.variant + 4);
        if (c.rewritten) {
            EXPECT_EQ(le32_get(img.data() + IH_IMG_LEN), len);
            EXPECT_EQ(le32_get(img.data() + IH_CRC32),
                      le32_get(before.data() + IH_VARIANTS + 8 * c.variant));
            // The variant's bytes start the body; the rest is as embedded.
            EXPECT_TRUE(std::equal(body, body + len, embedded_body + offset));
            EXPECT_TRUE(std::equal(body + len, body + c.room, embedded_body + len));
            if (c.variant == 1) {
                EXPECT_TRUE(std::equal(g_hugebuf_addr, g_hugebuf_addr + len, body))
                    << "moved through the scratch area";
            }
            // What programming gets: a valid single bootstrap of the variant.
            EXPECT_EQ(flprog_validate_image(img.data(), static_cast<u32>(img.size())), FLPROG_OK);
        } else {
            EXPECT_EQ(img, before) << "header and body left as embedded";
        }
        const u32 img_len = le32_get(img.data() + IH_IMG_LEN);
        const u32 covered = std::min(img_len, c.room);
        // The console's decimal printer: unsigned, "?" above 1,000,000,000.
        const u32 n = le32_get(img.data() + IH_VARIANT_COUNT);
        const std::string count_text = n > 1000000000u ? "?" : std::to_string(n);
        char lines[160];
        std::snprintf(lines, sizeof lines,
                      "choose target bst image %d in %s\r\n"
                      "\tcrc32:\t\t0x%08x\r\n"
                      "\timg_len:\t%u\r\n",
                      c.variant, count_text.c_str(), crc32(body, static_cast<int>(covered)),
                      img_len);
        EXPECT_EQ(board.uart.tx.substr(0, std::strlen(lines)), lines);
    }
}

TEST_F(Variant, AnUnidentifiedBoardIsAskedAgainWithAFreshReading) {
    const struct {
        std::vector<uint32_t> readings;
        int variant;
    } cases[] = {
        {{3000, 406}, 1},  // the second reading finds an EVT1
        {{3000, 34}, 0},   // an EDB1 only on the second reading: too late for that question
        {{406, 34}, 1},    // known after the first: read once
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.readings[1]);
        forget();
        board.adc.set_channel_sequence(CHANNEL, c.readings);
        std::vector<u8> img = image(2 * KIB, 2 * KIB, 4 * KIB);
        ASSERT_EQ(bst_choose_variant(img.data(), static_cast<u32>(img.size())), 0);
        EXPECT_EQ(board.uart.tx.rfind("choose target bst image " + std::to_string(c.variant) +
                                          " in 2\r\n",
                                      0),
                  0u)
            << board.uart.tx;
        EXPECT_EQ(readings(), c.readings[0] == 3000 ? 2u : 1u);
    }
}

}  // namespace
