// NAND part "Hynix_H27U2G8F2C_256MB_PG2K":
// 1 die of 2048 blocks, 2048-byte pages, ID AD DA 90 95.
// Timings: large-page part, 25 ns write and read cycle.
#include "nand/chips/nand_chips.h"

extern const nand_chip_record h27u2g8f2c = {
    "Hynix_H27U2G8F2C_256MB_PG2K",
    1,           // one
    1,           // devices
    0x03e00150,  // control
    0xad,        // id_maker
    0xda,        // id_device
    0x90,        // id_third
    0x95,        // id_fourth
    2048,        // main_size
    64,          // spare_size
    2112,        // page_size
    64,          // pages_per_block
    1024,        // blocks_per_plane
    1024,        // blocks_per_zone
    2048,        // blocks_per_bank
    2,           // planes_per_bank
    2048,        // total_blocks
    2,           // zones
    2,           // planes
    1,           // plane_mask
    1,           // plane_map
    2,           // column_cycles
    3,           // row_cycles
    4,           // id_cycles
    8,           // chip_width
    256,         // chip_size_mb
    8,           // bus_width
    1,           // banks
    1,           // ecc_mode
    // timing_ns: t0 to t11, t12 to t22
    {15, 15, 25, 15, 5, 5, 5, 5, 15, 10, 100, 20,
     15, 10, 100, 20, 30, 15, 60, 0, 100, 50, 15},
};
