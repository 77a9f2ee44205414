// The NAND device state for a part of a given geometry, as identification
// would leave it for the layers above the driver: one record of geometry,
// no chip-table record chosen, control and timing words zero.
#pragma once

#include <cstdint>

#include "nand/flnand.h"

inline void set_flnand_geometry(uint32_t dies, uint32_t blocks_per_die, uint32_t pages_per_block,
                                uint32_t main_size, uint32_t spare_size) {
    flnand = nand_device{};
    flnand.banks = dies;
    flnand.blocks_per_bank = blocks_per_die;
    flnand.main_size = main_size;
    flnand.spare_size = spare_size;
    flnand.pages_per_block = pages_per_block;
    flnand.block_size = main_size * pages_per_block;
    nand_db_id = -1;
}
