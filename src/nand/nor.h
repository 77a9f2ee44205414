// NOR flash: the board has none, so its read entry reads nothing.
#pragma once

#include "bld/types.h"

// Does nothing. Always -1.
s32 nor_read_data(u8* dst, u32 offset, u32 len);
