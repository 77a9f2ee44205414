// Image validation in its order (magic, version, date, length, CRC) with its
// console lines, and the header print.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_fixture.h"
#include "engine/bytes.h"
#include "engine/crc32.h"
#include "engine/firmfl.h"

namespace {

class Image : public BoardTest {
protected:
    // A valid image with a body of n bytes, starting `skew` bytes into the
    // buffer so that its words are unaligned.
    std::vector<u8> make(u32 n, u32 skew = 0) {
        std::vector<u8> buf(skew + IMAGE_HEADER_SIZE + n, 0);
        u8* h = buf.data() + skew;
        for (u32 i = 0; i < n; ++i) h[IMAGE_HEADER_SIZE + i] = static_cast<u8>(i * 7 + 3);
        // The CRC covers the body alone, so it must be computed after the body is filled, and a
        // test may alter header fields without spoiling it.
        le32_put(h + IH_CRC32, crc32(h + IMAGE_HEADER_SIZE, static_cast<int>(n)));
        // The high half is the major and the low half the minor number, so this prints as 1.3. The
        // date below packs year, month and day in the same way, as 2013/8/13.
        le32_put(h + IH_VER_NUM, 1u << 16 | 3);
        le32_put(h + IH_VER_DATE, 2013u << 16 | 8 << 8 | 13);
        le32_put(h + IH_IMG_LEN, n);
        le32_put(h + IH_MEM_ADDR, 0xc0208000);
        le32_put(h + IH_FLAG, 0x11);
        le32_put(h + IH_MAGIC, IMAGE_MAGIC);
        return buf;
    }
    const std::string& console() const { return board.uart.tx; }
};

// The second argument is the size of the whole embedded image, header included: 256 + 1001. The
// skew is not part of it.
TEST_F(Image, ValidImageAtAnOddAddressPasses) {
    std::vector<u8> buf = make(1001, 3);
    EXPECT_EQ(flprog_validate_image(buf.data() + 3, 256 + 1001), FLPROG_OK);
    EXPECT_EQ(console(), "verifying image crc ... done\r\n");
}

// The CRC of no bytes is 0, so a stored 0 has to pass as a real checksum and not count as a
// missing one.
TEST_F(Image, EmptyBodyWithZeroCrcPasses) {
    std::vector<u8> buf = make(0);
    EXPECT_EQ(le32_get(buf.data() + IH_CRC32), 0u);
    EXPECT_EQ(flprog_validate_image(buf.data(), 256), FLPROG_OK);
    EXPECT_EQ(console(), "verifying image crc ... done\r\n");
}

TEST_F(Image, ChecksInOrderAndReportsOnlyTheFirstFailure) {
    // The spoilers capture nothing, which lets them convert to plain function pointers. A null
    // line means that the text depends on computed CRCs and is built in the loop.
    struct Case {
        const char* what;
        void (*spoil)(u8* h);
        int code;
        const char* line;
    };
    // The first three cases each spoil two things, the second of which a later check would catch,
    // so a wrong order of checks gives the wrong code. A length of 101 is one more than the 356 -
    // 256 = 100 body bytes available. The last case flips a bit in the final body byte, which
    // shows that the CRC reaches the end.
    const Case cases[] = {
        {"magic and version", [](u8* h) { h[IH_MAGIC] ^= 1; le32_put(h + IH_VER_NUM, 0); },
         FLPROG_ERR_MAGIC, "wrong magic!\r\n"},
        {"version and date", [](u8* h) { le32_put(h + IH_VER_NUM, 0); le32_put(h + IH_VER_DATE, 0); },
         FLPROG_ERR_VER_NUM, "invalid version!\r\n"},
        {"date and body", [](u8* h) { le32_put(h + IH_VER_DATE, 0); h[IMAGE_HEADER_SIZE] ^= 0xff; },
         FLPROG_ERR_VER_DATE, "invalid date!\r\n"},
        {"length beyond the embedded image", [](u8* h) { le32_put(h + IH_IMG_LEN, 101); },
         FLPROG_ERR_LENGTH, "image length 101 exceeds the embedded image!\r\n"},
        {"body", [](u8* h) { h[IMAGE_HEADER_SIZE + 99] ^= 0x80; }, FLPROG_ERR_CRC, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        board.uart.tx.clear();
        std::vector<u8> buf = make(100, 1);
        u8* h = buf.data() + 1;
        c.spoil(h);
        EXPECT_EQ(flprog_validate_image(h, 356), c.code);
        if (c.line) {
            EXPECT_EQ(console(), c.line);
        } else {
            // The computed CRC is printed first and the stored one second.
            char want[80];
            std::snprintf(want, sizeof want, "verifying image crc ... 0x%08x != 0x%08x failed!\r\n",
                          crc32(h + IMAGE_HEADER_SIZE, 100), le32_get(h + IH_CRC32));
            EXPECT_EQ(console(), want);
        }
    }
}

// An embedded image shorter than a header is refused before any field is
// read: the buffers hold just the embedded bytes, so a field read past them
// is an overflow that the sanitizer reports (the magic's word lies at 24).
TEST_F(Image, EmbeddedImageShorterThanAHeaderIsRefusedBeforeAnyFieldIsRead) {
    // 255 is one byte short of a header. The code is the same as for an excessive image length, so
    // the console line is what tells the two refusals apart.
    for (u32 len : {0u, 10u, 100u, 255u}) {
        SCOPED_TRACE(len);
        board.uart.tx.clear();
        // Cut from a valid header, so only the missing bytes can be the cause of the refusal.
        std::vector<u8> full = make(0);
        std::vector<u8> buf(full.begin(), full.begin() + len);
        EXPECT_EQ(flprog_validate_image(buf.data(), len), FLPROG_ERR_LENGTH);
        EXPECT_EQ(console(), "embedded image of " + std::to_string(len) +
                                 " bytes holds no whole header!\r\n");
    }
}

TEST_F(Image, HeaderPrintGivesEveryFieldWithoutPadding) {
    std::vector<u8> buf = make(4096, 1);
    // Starts at an odd address, so the fields must be read bytewise. Version, date and length
    // print without leading zeros, while the CRC, flag and magic take eight hex digits.
    output_header(buf.data() + 1, 0);
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", le32_get(buf.data() + 1 + IH_CRC32));
    EXPECT_EQ(console(), std::string("\tcrc32:\t\t0x") + crc +
                             "\r\n"
                             "\tver_num:\t1.3\r\n"
                             "\tver_date:\t2013/8/13\r\n"
                             "\timg_len:\t4096\r\n"
                             "\tmem_addr:\t0xc0208000\r\n"
                             "\tflag:\t\t0x00000011\r\n"
                             "\tmagic:\t\t0xa324eb90\r\n");
}

}  // namespace
