// NAND part "SAMSUNG K9K4G08_512MB_PG2K":
// 1 die of 4096 blocks, 2048-byte pages, ID EC DC C1 15.
// Timings: Samsung large-page part, 25 ns cycle with the longer address-to-data delays.
#include "nand/chips/nand_chips.h"

extern const nand_chip_record k9k4g08 = {
    "SAMSUNG K9K4G08_512MB_PG2K",
    1,           // one
    1,           // devices
    0x03e00160,  // control
    0xec,        // id_maker
    0xdc,        // id_device
    0xc1,        // id_third
    0x15,        // id_fourth
    2048,        // main_size
    64,          // spare_size
    2112,        // page_size
    64,          // pages_per_block
    1024,        // blocks_per_plane
    1024,        // blocks_per_zone
    4096,        // blocks_per_bank
    4,           // planes_per_bank
    4096,        // total_blocks
    4,           // zones
    4,           // planes
    3,           // plane_mask
    2,           // plane_map
    2,           // column_cycles
    3,           // row_cycles
    4,           // id_cycles
    8,           // chip_width
    512,         // chip_size_mb
    8,           // bus_width
    1,           // banks
    1,           // ecc_mode
    // timing_ns: t0 to t11, t12 to t22
    {25, 25, 35, 20, 10, 10, 10, 10, 25, 15, 100, 20,
     25, 15, 100, 70, 30, 10, 60, 0, 25, 100, 10},
};
