// The NAND programming loop the partition-table writer stores the table
// through.
#pragma once

#include "bld/types.h"
#include "engine/firmfl.h"

// Writes len bytes of data into the first usable blocks of the range of
// `count` blocks from `first` (factory-bad blocks skipped, failing blocks
// marked worn and passed over) and erases the rest of the range. 0, or -6.
int nand_prog_block_loop(const u8* data, u32 len, u32 first, u32 count, progress_fn progress);
