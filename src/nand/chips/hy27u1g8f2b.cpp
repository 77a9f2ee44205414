// NAND part "HYNIX HY27U1G8F2B_128MB_PG2K":
// 1 die of 1024 blocks, 2048-byte pages, ID AD F1 00 1D.
// Timings: large-page part, 25 ns write and read cycle.
#include "nand/chips/nand_chips.h"

extern const nand_chip_record hy27u1g8f2b = {
    "HYNIX HY27U1G8F2B_128MB_PG2K",
    1,           // one
    1,           // devices
    0x02e00140,  // control
    0xad,        // id_maker
    0xf1,        // id_device
    0x00,        // id_third
    0x1d,        // id_fourth
    2048,        // main_size
    64,          // spare_size
    2112,        // page_size
    64,          // pages_per_block
    1024,        // blocks_per_plane
    1024,        // blocks_per_zone
    1024,        // blocks_per_bank
    1,           // planes_per_bank
    1024,        // total_blocks
    1,           // zones
    1,           // planes
    0,           // plane_mask
    0,           // plane_map
    2,           // column_cycles
    2,           // row_cycles
    4,           // id_cycles
    8,           // chip_width
    128,         // chip_size_mb
    8,           // bus_width
    1,           // banks
    1,           // ecc_mode
    // timing_ns: t0 to t11, t12 to t22
    {15, 15, 25, 15, 5, 5, 5, 5, 15, 10, 100, 20,
     15, 10, 100, 20, 30, 15, 60, 0, 100, 50, 15},
};
