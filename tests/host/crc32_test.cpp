// CRC-32: the standard check value, the empty range, and agreement with
// zlib's implementation over random data at any alignment.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "engine/crc32.h"

namespace {

TEST(Crc32, GivesTheStandardCheckValueAndZeroForAnEmptyRange) {
    const u8 check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc32(check, 9), 0xcbf43926u);
    EXPECT_EQ(crc32(check, 0), 0u);
    EXPECT_EQ(crc32(nullptr, 0), 0u);
}

TEST(Crc32, AgreesWithZlibOverRandomDataAtEveryAlignment) {
    std::mt19937 rng(12345);
    std::vector<u8> data(70000);
    for (u8& b : data) b = static_cast<u8>(rng());
    const int lengths[] = {1, 2, 3, 255, 256, 257, 4095, 65536, 69990};
    for (int len : lengths) {
        for (int offset = 0; offset < 4; ++offset) {
            const u8* p = data.data() + offset;
            u32 want = static_cast<u32>(::crc32(::crc32(0L, Z_NULL, 0), p, static_cast<uInt>(len)));
            EXPECT_EQ(crc32(p, len), want) << "length " << len << " at offset " << offset;
        }
    }
}

}  // namespace
