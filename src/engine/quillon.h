// The update sequence's unit: the LED, the programming flags and backup
// pairs, the bootstrap variant choice and the command-line write.
#pragma once

#include "bld/types.h"
#include "engine/flprog.h"

// GPIO 104, the LED: on for non-zero; 109 and 119 are held low either way.
void quillon_set_led(int on);

// Programming flag of part_id 0 to 19: the sequence attempts a partition
// only when its flag is 1.
extern const int g_burn_partition[RECORDED_PARTS];

// A backup partition and the partition whose image it receives.
struct backup_pair {
    int orig;
    int bak;
};
constexpr int BACKUP_PAIRS = 3;
extern const backup_pair g_firmfl_backup_parts[BACKUP_PAIRS];

// Prepares a multi-variant bootstrap image (header at `image`) for the
// board: 0 when the header and body now describe the board's variant, -1
// when no valid variant exists for it.
int bst_choose_variant(u8* image);

// Writes `text` as the kernel command line into the device block of the
// partition table on the medium, first making the stored block map the
// NAND layer's. 0, or -19 when only the meta block behind the table failed:
// the command line is stored. Otherwise nothing was stored: -8 when the
// table write failed, the reader's -7 or -20 when nothing was written, -8
// for NULL.
int cmdline_update(const char* text);
