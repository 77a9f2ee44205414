// The standard reflected CRC-32 (polynomial 0xedb88320, initial value and
// final XOR 0xffffffff), as used for image bodies and the meta block.
#pragma once

#include "bld/types.h"

// The CRC-32 of len bytes from data; 0 for len 0 or less.
u32 crc32(const u8* data, int len);
