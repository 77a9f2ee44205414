// The sector-media layer: an SD/MMC card seen as 512-byte sectors, the
// sector range of every partition, and byte-count reads, writes and erases
// in whole sectors.
#pragma once

#include "bld/types.h"

struct sm_partition {
    u32 start_sector;
    u32 sector_count;  // 0: the partition was not laid out
};

// Partition-indexed ranges cover part_id 0 to 19.
constexpr u32 SM_PARTS = 20;

struct sm_device {
    sm_partition part[SM_PARTS];
    u32 initialised;    // 1 after a successful layout
    u32 slot;           // the card slot given to the layout
    u32 sector_size;    // 512 once a layout has started, 0 before
    u32 total_sectors;  // the card's capacity as the host driver reported it
};

constexpr u32 SM_SECTOR_SIZE = 512;

// The card view; the range of part_id 0 to 19 (NULL for any other id).
sm_device* sm_get_dev();
sm_partition* sm_get_part(int id);

// Reads / writes `bytes` bytes (not negative) from / into the sectors from
// `start` on: the last transfer's result (0 or -1); -1 for a count of 0.
int sm_read_sector(u32 start, u8* buffer, int bytes);
int sm_write_sector(u32 start, const u8* buffer, int bytes);

// Overwrites `count` sectors from `start` with zeros: 0 or the first
// negative transfer result.
int sm_erase_sector(u32 start, u32 count);

// Called just before and just after the bootstrap's sector write; always 0.
int sdmmc_prog_bootp();
int sdmmc_prog_accp();

// Fills the 128-byte boot parameter block of part_id `id` ("bld", "pba" or
// "pri") into `out`: 0, or -1 for any other id.
int create_parameter(int id, u8* out);
