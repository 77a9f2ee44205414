// NAND part "HYNIX HY27US08121B_64MB_PG512":
// 1 die of 4096 blocks, 512-byte pages, ID AD 76 00 00.
// Timings: small-page part, 50 ns write and read cycle.
#include "nand/chips/nand_chips.h"

extern const nand_chip_record hy27us08121b = {
    "HYNIX HY27US08121B_64MB_PG512",
    1,           // one
    1,           // devices
    0x01200130,  // control
    0xad,        // id_maker
    0x76,        // id_device
    0x00,        // id_third
    0x00,        // id_fourth
    512,         // main_size
    16,          // spare_size
    528,         // page_size
    32,          // pages_per_block
    1024,        // blocks_per_plane
    1024,        // blocks_per_zone
    4096,        // blocks_per_bank
    4,           // planes_per_bank
    4096,        // total_blocks
    4,           // zones
    4,           // planes
    3,           // plane_mask
    2,           // plane_map
    1,           // column_cycles
    3,           // row_cycles
    2,           // id_cycles
    8,           // chip_width
    64,          // chip_size_mb
    8,           // bus_width
    1,           // banks
    1,           // ecc_mode
    // timing_ns: t0 to t11, t12 to t22
    {0, 0, 0, 20, 10, 10, 10, 10, 25, 15, 100, 20,
     30, 15, 100, 10, 35, 50, 60, 0, 25, 30, 50},
};
