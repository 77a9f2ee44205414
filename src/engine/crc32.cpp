#include "engine/crc32.h"

namespace {

constexpr u32 CRC32_POLY = 0xedb88320;  // reflected
constexpr u32 CRC32_INIT = 0xffffffff;
constexpr u32 CRC32_XOR_OUT = 0xffffffff;

struct crc32_table {
    u32 entry[256];
};

// The table of the polynomial, built by the compiler: entry n is the CRC
// register after shifting the byte n through it.
constexpr crc32_table make_crc32_tab() {
    crc32_table t{};
    for (u32 n = 0; n < 256; ++n) {
        u32 c = n;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? CRC32_POLY ^ (c >> 1) : c >> 1;
        t.entry[n] = c;
    }
    return t;
}

constexpr crc32_table crc32_tab = make_crc32_tab();
static_assert(crc32_tab.entry[1] == 0x77073096 && crc32_tab.entry[255] == 0x2d02ef8d,
              "CRC-32 table");

}  // namespace

u32 crc32(const u8* data, int len) {
    if (len <= 0) return 0;
    u32 crc = CRC32_INIT;
    for (int i = 0; i < len; ++i) crc = crc32_tab.entry[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
    return crc ^ CRC32_XOR_OUT;
}
