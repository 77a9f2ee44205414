// The sector code of the NAND controller's ECC mode, computed in software,
// and a small code over three data bytes with single-bit correction.
//
// The 3-byte sector code and where the controller stores it are described in
// ecc.cpp beside the code that computes it.
#pragma once

#include "bld/types.h"

// The number of 1 bits in the first `len` bytes of `data`.
s32 bit_count(const u8* data, u32 len);

// The complemented code of data bytes 0 to 255 into out[0..2]. Returns 0.
s32 hamming_calculate_ecc(const u8* data, u8* out);

// The uncomplemented code of one 512-byte sector into out[0..2]. Returns 0.
s32 hamming_calculate_ecc_512(const u8* data, u8* out);

// The complemented 10-bit code of three data bytes into out[0..1]. Returns
// bit 0 of out[1].
s32 hamming_calculate_ecc_3(const u8* data, u8* out);

// Compares two codes of hamming_calculate_ecc_3 over `data` (three bytes)
// and corrects a single flipped data bit: 1 when a data bit was corrected,
// 2 when one code bit differs (data intact), 0 when the codes agree, -1
// when the error cannot be corrected.
s32 hamming_correct_data_3(u8* data, const u8* code_a, const u8* code_b);
