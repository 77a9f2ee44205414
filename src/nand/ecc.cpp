// The sector code of the NAND controller's ECC mode, computed in software,
// and a small code over three data bytes.
//
// Sector code (`nand_sector_ecc`): three bytes per 512-byte sector. With
// p(i) the parity of data byte i and X the XOR of all bytes of the sector,
// the uncomplemented code is:
//   byte 0 bit 2j / 2j+1 (j = 0..3): XOR of p(i) over the i whose bit j is
//                                    0 / 1
//   byte 1 bit 2(j-4) / 2(j-4)+1 (j = 4..7): the same for address bits 4..7
//   byte 2 bit 0 / 1: XOR of p(i) over i = 0..255 / 256..511
//   byte 2 bits 2..7: column parities CP0..CP5 of X: bits {0,2,4,6},
//                     {1,3,5,7}, {0,1,4,5}, {2,3,6,7}, {0..3}, {4..7}
// The controller stores the bitwise complement of the three bytes in the
// spare area: bytes 6..8 for a 512-byte page, bytes 16k+8..16k+10 for sector
// k of a 2048-byte page. An erased sector (all 0xff) and an all-zero sector
// both have the code 00 00 00, stored as ff ff ff. One flipped data bit
// changes 12 code bits (one of each of the nine address pairs and of the
// three column pairs); one flipped stored bit changes one.
//
// The 256-byte code is the same construction over 256 bytes (address bits 0
// to 7 only), complemented, with byte 2 bits 0 and 1 always 1.
//
// Three-byte code: ten bits over data bit (b, k) = bit k of byte b, stored
// complemented in two bytes:
//   out[0] bit 0: b = 0 or 2   bit 1: b = 1     bit 2: b = 0 or 1   bit 3: b = 2
//          bit 4: k even       bit 5: k odd     bit 6: k & 2 clear  bit 7: k & 2 set
//   out[1] bit 0: k = 0..3     bit 1: k = 4..7  bits 2..7: always 1 when stored
#include "nand/ecc.h"

#include "bld/uart.h"

namespace {

// Parity of the eight bits of v: 1 when an odd number is set.
u32 parity8(u32 v) {
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return v & 1;
}

u32 popcount8(u32 v) {
    v = (v & 0x55) + ((v >> 1) & 0x55);
    v = (v & 0x33) + ((v >> 2) & 0x33);
    return (v & 0x0f) + (v >> 4);
}

// Column parities CP0..CP5 of x in bits 2..7.
u32 column_parities(u32 x) {
    return parity8(x & 0x55) << 2 | parity8(x & 0xaa) << 3 | parity8(x & 0x33) << 4 |
           parity8(x & 0xcc) << 5 | parity8(x & 0x0f) << 6 | parity8(x & 0xf0) << 7;
}

constexpr u32 SECTOR_HALF = 256;

}  // namespace

s32 bit_count(const u8* data, u32 len) {
    s32 n = 0;
    for (u32 i = 0; i < len; ++i) n += static_cast<s32>(popcount8(data[i]));
    return n;
}

s32 hamming_calculate_ecc(const u8* data, u8* out) {
    // The parity of address bit j over the bytes of odd parity whose address
    // has bit j set is bit j of the XOR of those addresses; the pair's other
    // half is that value XOR the parity of all bytes.
    u32 odd_addrs = 0;
    u32 all = 0;
    for (u32 i = 0; i < SECTOR_HALF; ++i) {
        all ^= data[i];
        if (parity8(data[i])) odd_addrs ^= i;
    }
    const u32 total = parity8(all);
    u32 pairs = 0;  // bit 2j: address bit j clear, bit 2j+1: set
    for (u32 j = 0; j < 8; ++j) {
        const u32 set = (odd_addrs >> j) & 1;
        pairs |= (set ^ total) << (2 * j) | set << (2 * j + 1);
    }
    out[0] = static_cast<u8>(~pairs);
    out[1] = static_cast<u8>(~(pairs >> 8));
    out[2] = static_cast<u8>(~column_parities(all));
    return 0;
}

s32 hamming_calculate_ecc_512(const u8* data, u8* out) {
    u8 a[3];
    u8 b[3];
    hamming_calculate_ecc(data, a);
    hamming_calculate_ecc(data + SECTOR_HALF, b);
    // The complements cancel in the XOR; the parity of each half is the XOR
    // of the pair for address bit 7.
    out[0] = static_cast<u8>(a[0] ^ b[0]);
    out[1] = static_cast<u8>(a[1] ^ b[1]);
    const u32 half0 = ((a[1] >> 6) ^ (a[1] >> 7)) & 1;
    const u32 half1 = ((b[1] >> 6) ^ (b[1] >> 7)) & 1;
    out[2] = static_cast<u8>(((a[2] ^ b[2]) & 0xfc) | half0 | half1 << 1);
    return 0;
}

s32 hamming_calculate_ecc_3(const u8* data, u8* out) {
    const u32 x = static_cast<u32>(data[0] ^ data[1] ^ data[2]);
    const u32 p0 = parity8(data[0]);
    const u32 p1 = parity8(data[1]);
    const u32 p2 = parity8(data[2]);
    const u32 lo = (p0 ^ p2) | p1 << 1 | (p0 ^ p1) << 2 | p2 << 3 | parity8(x & 0x55) << 4 |
                   parity8(x & 0xaa) << 5 | parity8(x & 0x33) << 6 | parity8(x & 0xcc) << 7;
    const u32 hi = parity8(x & 0x0f) | parity8(x & 0xf0) << 1;
    out[0] = static_cast<u8>(~lo);
    out[1] = static_cast<u8>(~hi);
    return out[1] & 1;
}

s32 hamming_correct_data_3(u8* data, const u8* code_a, const u8* code_b) {
    const u32 d0 = static_cast<u32>(code_a[0] ^ code_b[0]);
    const u32 d1 = static_cast<u32>(code_a[1] ^ code_b[1]);
    const u32 differing = popcount8(d0) + popcount8(d1);
    if (differing == 0) return 0;
    if (differing == 1) return 2;  // a flipped code bit; the data is intact
    if (differing == 5) {
        // One flipped data bit differs in five code bits: two byte bits and
        // three bit-number bits name it.
        const u32 byte = 2 * ((d0 >> 3) & 1) + ((d0 >> 1) & 1);
        const u32 bit = 4 * ((d1 >> 1) & 1) + 2 * ((d0 >> 7) & 1) + ((d0 >> 5) & 1);
        // Byte bits 1 and 3 both set name no data byte: no single flip gives
        // that pattern, so it is an error the code cannot correct.
        if (byte < 3) {
            data[byte] = static_cast<u8>(data[byte] ^ (1u << bit));
            return 1;
        }
    }
    uart_putstr("More than 1-bit error, the error can't be corrected!\n");
    return -1;
}
