// The sector-media operations the partition-table and meta-block code uses:
// the card view with each partition's sector range, and byte-count sector
// reads and verified sector writes.
#pragma once

#include "bld/types.h"
#include "engine/firmfl.h"

struct sm_partition {
    u32 start_sector;
    u32 sector_count;
};

struct sm_device {
    sm_partition part[RECORDED_PARTS];
    u32 initialised;
    u32 slot;
    u32 sector_size;  // 512 once a layout has started, 0 before
    u32 total_sectors;
};

// The card view; the range of part_id 0 to 19 (NULL for any other id).
sm_device* sm_get_dev();
sm_partition* sm_get_part(int id);

// Reads `bytes` bytes from the sectors from `start` on; negative on failure.
int sm_read_sector(u32 start, u8* buffer, int bytes);

// Writes `len` bytes into the sector range from `start` (`count` sectors)
// in chunks, reading each back and comparing; 0, or -1 when a chunk failed.
int sm_prog_sector_loop(const u8* data, u32 len, u32 start, u32 count, progress_fn progress);
