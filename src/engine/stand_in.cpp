// Stand-ins for the operations of the sector-media code that the engine and
// the update sequence call, kept here until that code replaces them. Each
// one prints nothing and reports the failure its caller already handles.
#include "engine/board_ops.h"
#include "engine/firmfl.h"
#include "engine/prog_loops.h"
#include "engine/sm_ops.h"
#include "engine/quillon.h"

// The sector-media layer is not built yet: the card has no partitions and
// reads, writes and erases nothing. Weak, so that a test can stand a small
// card in their place.
__attribute__((weak)) sm_device* sm_get_dev() { return nullptr; }
__attribute__((weak)) sm_partition* sm_get_part(int) { return nullptr; }
__attribute__((weak)) int sm_read_sector(u32, u8*, int) { return -1; }
__attribute__((weak)) int sm_write_sector(u32, const u8*, int) { return -1; }
__attribute__((weak)) int sm_erase_sector(u32, u32) { return -1; }
__attribute__((weak)) int sdmmc_prog_bootp() { return 0; }
__attribute__((weak)) int sdmmc_prog_accp() { return 0; }
__attribute__((weak)) int create_parameter(int, u8*) { return -1; }

int sm_dev_init_flprog(int) { return -1; }
