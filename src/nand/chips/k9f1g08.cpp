// NAND part "SAMSUNG K9F1G08_128MB_PG2K":
// 1 die of 1024 blocks, 2048-byte pages, ID EC F1 00 00.
// Timings: Samsung large-page part, 25 ns cycle with the longer address-to-data delays.
#include "nand/chips/nand_chips.h"

extern const nand_chip_record k9f1g08 = {
    "SAMSUNG K9F1G08_128MB_PG2K",
    1,           // one
    1,           // devices
    0x02e00140,  // control
    0xec,        // id_maker
    0xf1,        // id_device
    0x00,        // id_third
    0x00,        // id_fourth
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
    2,           // id_cycles
    8,           // chip_width
    128,         // chip_size_mb
    8,           // bus_width
    1,           // banks
    1,           // ecc_mode
    // timing_ns: t0 to t11, t12 to t22
    {25, 25, 35, 20, 10, 10, 10, 10, 25, 15, 100, 20,
     25, 15, 100, 70, 30, 10, 60, 0, 25, 100, 10},
};
