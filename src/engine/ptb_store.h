// Where the partition table, the meta block and the programming log lie on
// NAND: one block of the "ptb" range, the table at byte 0, the meta block at
// byte 4096, the log at byte 6144. The readers and the record writers take
// the first block of the range that reads good (neither factory bad nor
// worn); the table writer goes through the programming loop, whose skip and
// erase rules lead to that same block.
//
// Records are staged in page_data (engine/spare.h).
#pragma once

#include "bld/types.h"
#include "engine/flprog.h"

constexpr u32 PTB_STORE_TABLE = 0;     // partition table, 4096 bytes
constexpr u32 PTB_STORE_META = 4096;   // meta block, 2048 bytes
constexpr u32 PTB_STORE_LOG = 6144;    // programming log, 2048 bytes

// The "ptb" range's first block that reads good, or PTB_STORE_NO_BLOCK.
constexpr u32 PTB_STORE_NO_BLOCK = 0xffffffffu;
u32 ptb_store_first_good_block();

// Reads `bytes` from byte `offset` of the first good block of the "ptb"
// range whose pages all read, one page per read, into the start of
// page_data. 0, or -1 when the range is empty or no good block reads whole.
int ptb_store_read(u32 offset, u32 bytes);

// Stages `record` (`bytes` long) at the start of a zeroed page_data,
// programs it at byte `offset` of the first good block of the "ptb" range
// without erasing it, reads it back and compares. 0, or -1 when there is no
// good block, a transfer fails or the read-back differs.
int ptb_store_write(u32 offset, const u8* record, u32 bytes);

// The "ptb" range cut at the device's last block: [first, end).
void ptb_store_range(u32* first, u32* end);

// Byte helpers of the engine's record code.
void ptb_store_fill(void* dst, u8 value, u32 n);
void ptb_store_copy(void* dst, const void* src, u32 n);

// Sets the device block's flag and its command line to `text` (at most
// `text_limit` bytes read, at most 1023 characters stored), zero-filling
// the field's bytes 0 to 1022 behind the text; byte 1023 is left alone.
void ptb_store_cmdline(ptb_dev* dev, const char* text, u32 text_limit);
