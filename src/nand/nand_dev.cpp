// The NAND device state, the start-up block layout of the firmware
// partitions and the NAND start-up.
#include "nand/nand_dev.h"

#include "bld/divide.h"
#include "bld/uart.h"
#include "engine/board_ops.h"
#include "engine/flprog.h"
#include "engine/partition.h"
#include "engine/spare.h"
#include "nand/bbt.h"
#include "nand/flnand.h"
#include "nand/nand.h"
#include "nand/nand_id.h"

nand_device flnand;

namespace {

// The partitions that grow past factory-bad blocks: "hal" to "adc". The
// bootstrap, "ptb" and "bld" keep their ranges, and a bad block in them
// does not move the partitions after them.
constexpr u32 FIRST_GROWN_PART = PART_HAL;
constexpr u32 LAST_GROWN_PART = PART_ADC;

// Blocks of all dies; no partition range reaches past it.
u32 device_blocks() { return flnand.banks * flnand.blocks_per_bank; }

// Cuts the range of partition `id` at the device's end; a range that would
// start at or past it becomes empty (first block 0, no blocks).
void cut_at_device_end(u32 id) {
    u32 end = device_blocks();
    if (flnand.sblk[id] >= end) {
        flnand.sblk[id] = 0;
        flnand.nblk[id] = 0;
    } else if (flnand.nblk[id] > end - flnand.sblk[id]) {
        flnand.nblk[id] = end - flnand.sblk[id];
    }
}

// Shifts "hal" to "adc" by the factory-bad blocks met so far and grows each
// by the factory-bad blocks inside its range, the range's end moving on as
// it grows. Worn blocks count as part of the partition.
void grow_past_factory_bad() {
    u32 end = device_blocks();
    u32 shift = 0;
    for (u32 id = FIRST_GROWN_PART; id <= LAST_GROWN_PART; ++id) {
        if (flnand.nblk[id] == 0) continue;
        flnand.sblk[id] += shift;
        if (flnand.sblk[id] >= end) {
            cut_at_device_end(id);
            continue;
        }
        for (u32 b = flnand.sblk[id]; b < flnand.sblk[id] + flnand.nblk[id] && b < end; ++b) {
            if (nand_is_bad_block(b) == BLOCK_FACTORY_BAD) {
                ++flnand.nblk[id];
                ++shift;
            }
        }
        cut_at_device_end(id);
    }
}

}  // namespace

void nand_layout_firmware_parts() {
    u32 sizes[FIRMWARE_PARTS];
    get_part_size(sizes);
    u32 next = 0;
    for (u32 id = 0; id < static_cast<u32>(FIRMWARE_PARTS); ++id) {
        if (g_part_dev[id] != MEDIA_NAND) continue;
        u32 blocks = udiv32(sizes[id], flnand.block_size);
        if (umod32(sizes[id], flnand.block_size) != 0) ++blocks;
        flnand.nblk[id] = blocks;
        flnand.sblk[id] = blocks != 0 ? next : 0;
        next += blocks;
        cut_at_device_end(id);
    }
}

s32 nand_update_bb_info() {
    grow_past_factory_bad();
    return 0;
}

int nand_dev_init() {
    nand_init();
    nand_reset();
    // A chip of which no die answered is not driven: its partition ranges
    // are already empty (the device has no blocks), and no bad-block table
    // is written to it.
    if (flnand.banks == 0) {
        uart_putstr("nand init failed >> no die answered the ID read, NAND not used.\r\n");
        return -1;
    }
    nand_scan_bbt();
    grow_past_factory_bad();
    return 0;
}
