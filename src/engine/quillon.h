// The update sequence's unit: the LED, the programming flags and backup
// pairs, the board identification and bootstrap variant choice, and the
// command-line write.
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

// ---- board identification ----------------------------------------------------

// A board revision and its nominal 12-bit reading on ADC channel 3.
struct board_id_entry {
    u32 rev;
    u32 adc_value;  // 0: never matched
    const char* name;
};
constexpr int BOARD_ID_ROWS = 10;
extern const board_id_entry brenmoor_boards[BOARD_ID_ROWS];

constexpr u32 BOARD_REV_EDB1 = 1;
constexpr u32 BOARD_REV_EDB2 = 2;
constexpr u32 BOARD_REV_EVT1 = 4;
constexpr u32 BOARD_REV_Q5T_REF = 0;
// Not identified (yet): the next query reads the ADC again.
constexpr u32 BOARD_REV_UNDEFINED = 9;

// The identified revision; BOARD_REV_UNDEFINED until a reading matches a
// row other than the undefined board's.
extern u32 board_rev;

// While board_rev is undefined: one reading of ADC channel 3, matched
// against the table in row order; the first row whose window holds it sets
// board_rev. Does nothing once the board is known.
void board_identify();

// Each identifies the board when it is not known yet, then returns 1 for
// its revision, else 0.
int board_is_evt1();
int board_is_edb2();
int board_is_edb1();
int board_is_q5t_ref();

// ---- bootstrap variant ----------------------------------------------------------

// Prepares a multi-variant bootstrap image for the board: the header at
// `image`, `embedded_len` bytes in all (header included) as the image set
// holds it. EDB1 and EVT1 boards take variant 1, every other board variant 0.
// The chosen record's CRC-32 and length replace the header's (unless either
// is 0) and variant 1's bytes are moved to the start of the body. Returns 0
// when the image is ready for programming; -1, with the line "choose invalid
// bst image", when there is no valid variant for the board: variant 1 of an
// image with fewer than two, or a record whose bytes lie outside the slot
// (or, for variant 1, exceed the scratch area).
int bst_choose_variant(u8* image, u32 embedded_len);

// Writes `text` as the kernel command line into the device block of the
// partition table on the medium, first making the stored block map the
// NAND layer's. 0, or -19 when only the meta block behind the table failed:
// the command line is stored. Otherwise nothing was stored: -8 when the
// table write failed, the reader's -7 or -20 when nothing was written, -8
// for NULL.
int cmdline_update(const char* text);
