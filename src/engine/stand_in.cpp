// Stand-ins for the operations of the storage, bus, front-panel, partition
// table, meta block and bootstrap-variant code that the update sequence
// calls, kept here until that code replaces them. Each one prints nothing
// and reports the failure its caller already handles.
#include "engine/board_ops.h"
#include "engine/firmfl.h"
#include "engine/prog_loops.h"
#include "engine/sm_ops.h"
#include "engine/quillon.h"

// Nothing is programmed.
int flprog_prog(int, u8*, int) { return FLPROG_ERR_PROG; }

// The programming loop and the sector-media layer are not built yet:
// nothing is written, and the card has no partitions and reads nothing.
int nand_prog_block_loop(const u8*, u32, u32, u32, progress_fn) { return FLPROG_ERR_PROG; }

sm_device* sm_get_dev() { return nullptr; }
sm_partition* sm_get_part(int) { return nullptr; }
int sm_read_sector(u32, u8*, int) { return -1; }
int sm_prog_sector_loop(const u8*, u32, u32, u32, progress_fn) { return -1; }

// No variant can be chosen without the board identification.
int bst_choose_variant(u8*) { return -1; }

void spi_init(u32) {}

int sm_dev_init_flprog(int) { return -1; }

void fp_init() {}
void fp_update(int) {}
void fp_display(int) {}
