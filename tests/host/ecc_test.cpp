// The sector code and the three-byte code, against vectors worked out by
// hand from the code's bit layout.
#include "nand/ecc.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "board_fixture.h"

namespace {

using Code = std::array<uint8_t, 3>;

Code ecc512(const std::vector<uint8_t>& d) {
    Code c{};
    EXPECT_EQ(hamming_calculate_ecc_512(d.data(), c.data()), 0);
    return c;
}

Code ecc256(const std::vector<uint8_t>& d) {
    Code c{};
    EXPECT_EQ(hamming_calculate_ecc(d.data(), c.data()), 0);
    return c;
}

int code_bits(const Code& a, const Code& b) {
    int n = 0;
    for (int i = 0; i < 3; ++i) n += __builtin_popcount(a[i] ^ b[i]);
    return n;
}

// A single set bit (byte, bit) in an otherwise zero sector: byte 0 and 1
// hold, per address bit j of the byte number, bit 2j when it is 0 and bit
// 2j+1 when it is 1; byte 2 has the half's bit (0: bytes 0-255, 1: 256-511)
// and the column parities of the bit number in bits 2-7.
struct SingleBit {
    unsigned byte, bit;
    Code code;
};

const SingleBit kSingleBits512[] = {
    {0, 0, {0x55, 0x55, 0x55}},    // first half, first byte and bit
    {0, 7, {0x55, 0x55, 0xa9}},    // first byte, last bit: CP1, CP3, CP5
    {255, 0, {0xaa, 0xaa, 0x55}},  // last byte of the first half
    {255, 7, {0xaa, 0xaa, 0xa9}},
    {256, 0, {0x55, 0x55, 0x56}},  // second half: byte 2 bit 1
    {256, 7, {0x55, 0x55, 0xaa}},
    {511, 0, {0xaa, 0xaa, 0x56}},
    {511, 7, {0xaa, 0xaa, 0xaa}},
    {0x5a, 3, {0x99, 0x66, 0x69}},  // address 01011010; bit 3: CP1 CP3 CP4
};

TEST(SectorEcc, SingleSetBitGivesTheCodeOfItsPosition) {
    for (const auto& c : kSingleBits512) {
        std::vector<uint8_t> d(512, 0);
        d[c.byte] = static_cast<uint8_t>(1u << c.bit);
        EXPECT_EQ(ecc512(d), c.code) << "byte " << c.byte << " bit " << c.bit;
    }
}

TEST(SectorEcc, ErasedAndZeroSectorsHaveCodeZero) {
    EXPECT_EQ(ecc512(std::vector<uint8_t>(512, 0x00)), (Code{0, 0, 0}));
    EXPECT_EQ(ecc512(std::vector<uint8_t>(512, 0xff)), (Code{0, 0, 0}));
}

// The 256-byte code is complemented, with byte 2 bits 0 and 1 always set.
TEST(SectorEcc, HalfSectorCodeIsComplemented) {
    EXPECT_EQ(ecc256(std::vector<uint8_t>(256, 0x00)), (Code{0xff, 0xff, 0xff}));
    EXPECT_EQ(ecc256(std::vector<uint8_t>(256, 0xff)), (Code{0xff, 0xff, 0xff}));
    std::vector<uint8_t> d(256, 0);
    d[0] = 0x01;
    EXPECT_EQ(ecc256(d), (Code{0xaa, 0xaa, 0xab}));
    d[0] = 0;
    d[255] = 0x80;
    EXPECT_EQ(ecc256(d), (Code{0x55, 0x55, 0x57}));
}

TEST(SectorEcc, OneFlippedDataBitChangesTwelveCodeBits) {
    std::mt19937 rng(5);
    std::vector<uint8_t> d(512);
    for (auto& b : d) b = static_cast<uint8_t>(rng());
    const Code base = ecc512(d);
    for (unsigned i = 0; i < 512 * 8; ++i) {
        d[i / 8] ^= static_cast<uint8_t>(1u << (i % 8));
        ASSERT_EQ(code_bits(base, ecc512(d)), 12) << "data bit " << i;
        d[i / 8] ^= static_cast<uint8_t>(1u << (i % 8));
    }
}

// Two flipped bits of one byte leave its parity: only the column parities
// of the two bit numbers change, never zero bits and never twelve.
TEST(SectorEcc, TwoFlippedDataBitsAreNotMistakenForOne) {
    std::vector<uint8_t> d(512, 0x3c);
    const Code base = ecc512(d);
    d[17] ^= 0x03;
    const int n = code_bits(base, ecc512(d));
    EXPECT_NE(n, 0);
    EXPECT_NE(n, 1);
    EXPECT_NE(n, 12);
}

TEST(SectorEcc, BitCount) {
    const uint8_t d[] = {0x00, 0xff, 0x81, 0x10};
    EXPECT_EQ(bit_count(d, 0), 0);
    EXPECT_EQ(bit_count(d, 1), 0);
    EXPECT_EQ(bit_count(d, 4), 11);
}

// ---- three-byte code ---------------------------------------------------------

using Code3 = std::array<uint8_t, 2>;

Code3 ecc3(const uint8_t* d, int* result = nullptr) {
    Code3 c{};
    int r = hamming_calculate_ecc_3(d, c.data());
    if (result) *result = r;
    return c;
}

TEST(ThreeByteEcc, HandVectors) {
    struct Case {
        uint8_t d[3];
        Code3 code;
    } const cases[] = {
        {{0x00, 0x00, 0x00}, {0xff, 0xff}},
        {{0xff, 0xff, 0xff}, {0xff, 0xff}},
        {{0x01, 0x00, 0x00}, {0xaa, 0xfe}},  // (0,0): bits 0 2 4 6, and out[1] bit 0
        {{0x00, 0x00, 0x80}, {0x56, 0xfd}},  // (2,7): bits 0 3 5 7, and out[1] bit 1
        {{0x00, 0x04, 0x00}, {0x69, 0xfe}},  // (1,2): bits 1 2 4 7, and out[1] bit 0
    };
    for (const auto& c : cases) {
        int r = -7;
        EXPECT_EQ(ecc3(c.d, &r), c.code) << int(c.d[0]) << " " << int(c.d[1]) << " " << int(c.d[2]);
        EXPECT_EQ(r, c.code[1] & 1);
    }
}

class ThreeByteCorrection : public BoardTest {};

TEST_F(ThreeByteCorrection, EveryFlippedDataBitIsFoundAndInverted) {
    const uint8_t good[3] = {0x5a, 0xc3, 0x0f};
    const Code3 stored = ecc3(good);
    for (unsigned i = 0; i < 24; ++i) {
        uint8_t d[3] = {good[0], good[1], good[2]};
        d[i / 8] ^= static_cast<uint8_t>(1u << (i % 8));
        const Code3 now = ecc3(d);
        EXPECT_EQ(hamming_correct_data_3(d, stored.data(), now.data()), 1) << "bit " << i;
        EXPECT_EQ(0, memcmp(d, good, 3)) << "bit " << i;
    }
    EXPECT_EQ(board.uart.tx, "");
}

TEST_F(ThreeByteCorrection, FlippedCodeBitLeavesDataAlone) {
    uint8_t d[3] = {0x12, 0x34, 0x56};
    const Code3 stored = ecc3(d);
    for (unsigned i = 0; i < 10; ++i) {
        Code3 bad = stored;
        bad[i / 8] ^= static_cast<uint8_t>(1u << (i % 8));
        EXPECT_EQ(hamming_correct_data_3(d, stored.data(), bad.data()), 2);
    }
    EXPECT_EQ(d[0], 0x12);
    EXPECT_EQ(d[1], 0x34);
    EXPECT_EQ(d[2], 0x56);
    // Equal codes: nothing to correct.
    EXPECT_EQ(hamming_correct_data_3(d, stored.data(), stored.data()), 0);
}

TEST_F(ThreeByteCorrection, TwoFlippedDataBitsAreRejected) {
    const uint8_t good[3] = {0x00, 0xff, 0x33};
    uint8_t d[3] = {0x01, 0xff, 0x13};  // (0,0) and (2,5) flipped
    const Code3 stored = ecc3(good);
    const Code3 now = ecc3(d);
    EXPECT_EQ(hamming_correct_data_3(d, stored.data(), now.data()), -1);
    EXPECT_EQ(board.uart.tx, "More than 1-bit error, the error can't be corrected!\n");
    EXPECT_EQ(d[0], 0x01);
    EXPECT_EQ(d[2], 0x13);
}

// Five differing bits with both byte bits (1 and 3 of the first byte) set
// name a fourth byte that does not exist: nothing outside the three bytes
// is written, and the error is not corrected.
TEST_F(ThreeByteCorrection, PatternNamingNoDataByteWritesNothing) {
    uint8_t mem[5] = {0xa5, 0x11, 0x22, 0x33, 0xa5};
    const uint8_t a[2] = {0x00, 0x00};
    const uint8_t b[2] = {0x0a | 0x10 | 0x40, 0x01};  // byte bits 1, 3; bits 4, 6; out[1] bit 0
    EXPECT_EQ(hamming_correct_data_3(mem + 1, a, b), -1);
    EXPECT_EQ(board.uart.tx, "More than 1-bit error, the error can't be corrected!\n");
    const uint8_t expect[5] = {0xa5, 0x11, 0x22, 0x33, 0xa5};
    EXPECT_EQ(0, memcmp(mem, expect, 5));
}

}  // namespace
