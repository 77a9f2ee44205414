// NOR flash: the board has none, so its read entry reads nothing.
#include "nand/nor.h"

s32 nor_read_data(u8*, u32, u32) { return -1; }
