// Little-endian words in records that may sit at any byte address: image
// headers inside the program image, the layout table, the partition table,
// the meta block, the programming log and the result block. Every field of
// those records is read and written through these two helpers, one byte at a
// time, so that no record is ever reached through a cast pointer.
#pragma once

#include "bld/types.h"

inline u32 le32_get(const u8* p) {
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}

inline void le32_put(u8* p, u32 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
    p[3] = static_cast<u8>(v >> 24);
}
