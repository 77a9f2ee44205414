// NAND part "SAMSUNG K9WAG08_2GB_PG2K":
// 2 dies of 8192 blocks, 2048-byte pages, ID EC D3 51 95.
// Timings: Samsung large-page part, 25 ns cycle with the longer address-to-data delays.
#include "nand/chips/nand_chips.h"

extern const nand_chip_record k9wag08 = {
    "SAMSUNG K9WAG08_2GB_PG2K",
    1,           // one
    2,           // devices
    0x03e00170,  // control
    0xec,        // id_maker
    0xd3,        // id_device
    0x51,        // id_third
    0x95,        // id_fourth
    2048,        // main_size
    64,          // spare_size
    2112,        // page_size
    64,          // pages_per_block
    1024,        // blocks_per_plane
    1024,        // blocks_per_zone
    8192,        // blocks_per_bank
    8,           // planes_per_bank
    16384,       // total_blocks
    16,          // zones
    16,          // planes
    7,           // plane_mask
    3,           // plane_map
    2,           // column_cycles
    3,           // row_cycles
    4,           // id_cycles
    8,           // chip_width
    2048,        // chip_size_mb
    8,           // bus_width
    2,           // banks
    1,           // ecc_mode
    // timing_ns: t0 to t11, t12 to t22
    {25, 25, 35, 20, 10, 10, 10, 10, 25, 15, 100, 20,
     25, 15, 100, 70, 30, 10, 60, 0, 25, 100, 10},
};
