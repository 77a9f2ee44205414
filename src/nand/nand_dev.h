// The NAND device state and the block layout of the partitions. nand_dev_init
// (declared in engine/board_ops.h) is the NAND start-up of the update
// sequence; the growth past factory-bad blocks is nand_update_bb_info
// (nand/nand.h).
#pragma once

#include "bld/types.h"

// Lays out the NAND firmware partitions (ids 0 to 14 whose media code is
// NAND) back to back from block 0, each taking its fixed size rounded up to
// whole blocks; a partition of size 0 takes no blocks. A range that would
// run past the device is cut at its end, and is empty when it would start
// at or past it. Other ids keep their ranges. Needs the geometry and the
// die count in flnand.
void nand_layout_firmware_parts();
