// The sector-media layer: an SD/MMC card seen as 512-byte sectors. It lays
// the partitions out on the card, tells the engine where each one lies, and
// reads, writes and erases byte ranges in whole sectors through the host
// driver. It also builds the boot parameter block that describes a boot
// image on the card.
#pragma once

#include "bld/types.h"
#include "engine/flprog.h"

constexpr u32 SM_SECTOR_SIZE = 512;

// Sector counts of the media partitions on a card.
constexpr u32 SM_CAL_SECTORS = 4096;   // 2 MiB
constexpr u32 SM_PRF_SECTORS = 512;    // 256 KiB
constexpr u32 SM_RAW_SECTORS = 40960;  // 20 MiB
// "stg" starts on a multiple of this many sectors (4 MiB).
constexpr u32 SM_STG_ALIGN = 8192;
// Where the meta block lies when it is read from the card: this many bytes
// behind the start of "ptb" (behind the partition table).
constexpr u32 SM_META_OFFSET = 4096;

// One partition's sectors; 0 and 0 when it was not laid out.
struct sm_partition {
    u32 start_sector;
    u32 sector_count;
};

// True when the range from `start` runs past the last 32-bit sector
// number; a range that ends exactly there does not.
constexpr bool sm_range_wraps(u32 start, u32 count) {
    return static_cast<u64>(start) + count > (static_cast<u64>(1) << 32);
}

struct sm_device {
    sm_partition part[RECORDED_PARTS];
    u32 initialised;    // 1 after a successful layout
    u32 slot;           // the card slot of the layout
    u32 sector_size;    // 512 once a layout has started, 0 before
    u32 total_sectors;  // the card's capacity as the host driver reported it
};

extern sm_device G_smdev;

// ---- boot parameter block (on the card) ------------------------------------

constexpr u32 BOOT_PARAM_MAGIC = 0x90abc314;
constexpr u32 BOOT_PARAM_VERSION = 0x00000100;
constexpr u32 BOOT_PARAM_SIZE = 128;
// Little-endian u32 words at these offsets; every other byte is 0.
constexpr u32 BP_MAGIC = 0;
constexpr u32 BP_VERSION = 8;
constexpr u32 BP_START_SECTOR = 112;
constexpr u32 BP_SECTOR_COUNT = 116;
constexpr u32 BP_LOAD_ADDRESS = 120;
// Load addresses of the images a block can describe.
constexpr u32 BP_LOAD_BLD = 0xc0000000;
constexpr u32 BP_LOAD_PBA = 0xc0100000;
constexpr u32 BP_LOAD_PRI = 0xc0100000;

// Lays the partitions out from the fixed sizes on the card in `slot` (3, 4
// or 11); a negative slot returns at once and changes nothing. The host
// driver's result on success, negative on failure.
int sm_dev_init_flprog(int slot);
// Lays the partitions out from the meta block stored on the card.
int sm_dev_init(int slot);
u32 sm_is_init();
sm_device* sm_get_dev();
// The range of part_id 0 to 19; null for any other id.
sm_partition* sm_get_part(int id);
// Byte ranges in whole sectors from `start`; the last transfer's result, -1
// for a byte count of 0. A tail of less than a sector goes through a bounce
// buffer (a write fills the rest of that sector with zeros).
int sm_read_sector(u32 start, u8* buf, int bytes);
int sm_write_sector(u32 start, const u8* buf, int bytes);
// Writes zeros over count sectors from start, 256 at a time.
int sm_erase_sector(u32 start, u32 count);
// Fills `out` (128 bytes) with the boot parameter block of "bld", "pba" or
// "pri"; -1 for any other id, or when the partition has no sectors.
int create_parameter(int id, u8* out);
int sm_read_data();
int sdmmc_prog_bootp();
int sdmmc_prog_accp();
