// NAND part "HYNIX HY27US08561A_32MB_PG512":
// 1 die of 2048 blocks, 512-byte pages, ID AD 75 00 00.
// Timings: small-page part, 50 ns write and read cycle.
#include "nand/chips/nand_chips.h"

extern const nand_chip_record hy27us08561a = {
    "HYNIX HY27US08561A_32MB_PG512",
    1,           // one
    1,           // devices
    0x00200120,  // control
    0xad,        // id_maker
    0x75,        // id_device
    0x00,        // id_third
    0x00,        // id_fourth
    512,         // main_size
    16,          // spare_size
    528,         // page_size
    32,          // pages_per_block
    1024,        // blocks_per_plane
    1024,        // blocks_per_zone
    2048,        // blocks_per_bank
    2,           // planes_per_bank
    2048,        // total_blocks
    2,           // zones
    2,           // planes
    1,           // plane_mask
    1,           // plane_map
    1,           // column_cycles
    2,           // row_cycles
    2,           // id_cycles
    8,           // chip_width
    32,          // chip_size_mb
    8,           // bus_width
    1,           // banks
    1,           // ecc_mode
    // timing_ns: t0 to t11, t12 to t22
    {0, 0, 0, 20, 10, 10, 10, 10, 25, 15, 100, 20,
     30, 15, 100, 10, 35, 50, 60, 0, 25, 30, 50},
};
