// The programming loops: a byte range into the block range of a NAND
// partition, page by page with a read-back check of every page, and into
// the sector range of a sector-media partition in verified chunks.
#pragma once

#include "bld/types.h"
#include "engine/firmfl.h"

// Writes len source bytes into the blocks first to first + count - 1 (cut
// at the device's last block): factory-bad blocks are passed over, each
// block is erased before use, every page (and, while flnand.spare_data is
// 1, its spare bytes: each page then takes main_size + spare_size source
// bytes) is read back and compared; a block that fails is marked worn and
// the same data starts again in the next block. The blocks after the data
// are erased. 0, or -6 when the blocks ran out or a failed block could not
// be marked.
int nand_prog_block_loop(const u8* data, u32 len, u32 first, u32 count, progress_fn progress);

// The bootstrap's variant of the loop: no spare data, no marking and no
// retry; a failed erase is reported and the block programmed all the same,
// the first page that fails ends the loop. 0, or -6.
int nand_prog_block_loop_ns(const u8* data, u32 len, u32 first, u32 count, progress_fn progress);

// Walks *count blocks from `first`, `stride` apart, and adds 1 to *count for
// every factory-bad block met, so that *count becomes the number of blocks a
// run of that many good blocks needs. Stops at the device's last block.
void check_block_alloc(u32 first, u32* count, u32 stride);

// Writes len bytes into the sectors from `start` (`count` sectors) in
// chunks of up to 32 sectors, reading each back into check_buf and
// comparing it. 0 at once for an empty range; -1 without writing for a
// range that runs past the last 32-bit sector number; 0 at once for an empty
// body; -1 without writing when the body is longer than the range;
// otherwise 0, or -1 when any chunk failed its write, read-back or
// comparison.
int sm_prog_sector_loop(const u8* data, u32 len, u32 start, u32 count, progress_fn progress);
