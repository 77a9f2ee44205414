// The built-in default record: drives a part that matches no listed record,
// or whose ID cannot be read (nand_init), as a 256 MiB part with 2048-byte
// pages. Not in G_nand_db. The device byte and blocks_per_zone are left 0;
// nothing reads them.
#include "nand/chips/nand_chips.h"

extern const nand_chip_record nand_default_record = {
    "Spansion S34ML02G1_256MB_PG2K",
    1,           // one
    1,           // devices
    0x03e00150,  // control
    0x01,        // id_maker
    0,           // id_device
    0x90,        // id_third
    0x95,        // id_fourth
    2048,        // main_size
    64,          // spare_size
    2112,        // page_size
    64,          // pages_per_block
    1024,        // blocks_per_plane
    0,           // blocks_per_zone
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
    {15, 15, 25, 15, 5, 5, 5, 5, 15, 10, 100, 20, 15, 10, 100, 20, 30, 15, 60, 0, 100, 50, 15},
};
