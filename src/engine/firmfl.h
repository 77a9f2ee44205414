// The programming engine's operations: image validation, the console
// reporters, and the per-partition, partition-table and meta-block
// operations that the update sequence drives.
#pragma once

#include "bld/types.h"
#include "engine/flprog.h"

// ---- image validation -------------------------------------------------------

// Checks the image whose header is at `header`, its body directly behind it,
// `embedded_len` bytes in all (header included): that the embedded image
// holds a whole header (-2), magic (-1), version (-4), date (-5), that the
// header's body length fits the embedded image (-2), and the body's CRC-32
// (-3), in that order, printing the line of the first check that fails.
// Returns 0 for a valid image.
int flprog_validate_image(const u8* header, u32 embedded_len);

// Prints the header's fields, one line each; `len` is not used.
void output_header(const u8* header, int len);

// ---- console reporters -------------------------------------------------------

// Texts of the codes 0 to -8, indexed by the negated code.
constexpr int FLPROG_ERR_TEXTS = 9;
extern const char* const FLPROG_ERR_STR[FLPROG_ERR_TEXTS];

// The result line of one code.
void output_failure(int code);
// The report line of one result-block status word; nothing for a zero
// length field.
void output_report(const char* name, u32 status);
// The notice that a block is passed over; kind is a bad-block class
// (1 initial, 2 late developed).
void output_bad_block(u32 block, u32 kind);
// The progress callback of the programming loops: prints the percentage and
// returns 0; the second argument is not used.
int output_progress(int percent, int unused);

// A progress function as the programming loops take it.
typedef int (*progress_fn)(int percent, int arg);

// ---- per-partition, partition-table and meta-block operations ---------------

// Validates, programs and verifies one image into partition `id` and enters
// it in the partition table, meta block and programming log. `image` is the
// header followed by the body, `size` the embedded size. Returns a
// flprog_err: 0; -1, -2 for an id, target or length it cannot serve; the
// validation's code; -6 when programming the image itself failed; -7 when
// the table could not be read after that; the table write's -8 or -19; the
// OR of the erase results of "add" and "adc" when their erase failed.
int flprog_prog(int id, u8* image, int size);

// Erases partition `id` (0 to 19, or 20 for the whole boot medium) and, for
// ids other than 1 and 20, empties its partition-table entry. 0; -1 no
// storage path, or a sector range that runs past the last 32-bit sector
// number (nothing erased); -6 a block could not be marked; -20 the meta
// block could not be read (NAND); the table writer's negative result; the
// first failed sector run's result. The whole-card erase (20) stops at the
// card's last sector.
int flprog_erase_partition(int id);

// Reads the partition table into `out`: 0 or more on success, -7 on failure
// (with `out` all 0xff).
int flprog_get_part_table(part_table* out);

// Reads the meta block into `out`: 0 or more on success, -20 on failure
// (with `out` all 0xff).
int flprog_get_meta(part_meta* out);

// 1 when the block count of any partition differs between two meta blocks,
// else 0.
int compare_ptb(const part_meta* a, const part_meta* b);

// Writes the table (sanitising it in place first: a device block without
// its magic is rebuilt with cmdline_buffer, an entry without its magic
// becomes 24 zero bytes and the magic) into partition "ptb", then the meta
// block behind it. -8 when the table could not be written, else the meta
// write's 0 or -19.
int flprog_set_part_table(part_table* ptb);

// The static command line; it holds the default text at program load.
constexpr u32 CMDLINE_BUFFER_SIZE = 512;
extern char cmdline_buffer[CMDLINE_BUFFER_SIZE];

// Makes the static command line the default text, a space and `flag`
// (cut short so that the terminator fits).
void flprog_update_cmdline(const char* flag);

// Puts cmdline_buffer into the table's device block and sets its flag;
// nothing is written to the medium.
void flprog_get_dev_param(part_table* ptb);

// Lays out the media partitions, updates their NAND ranges, and writes the
// meta block behind the partition table (NAND only). 0, or -19.
int flprog_set_meta();

// Why a stored meta block's map must not become the NAND layer's (wrong
// magic or CRC, a NAND partition's range past the device's blocks), or
// NULL when it is sound. Every reader that takes stored ranges asks first.
const char* flprog_meta_map_fault(const part_meta& meta);

// On a NAND boot, makes the stored block map the NAND layer's ranges when
// it is sound (magic, CRC, every range inside the device); otherwise says
// so and keeps the current ranges. 0, or the reader's -20.
int flprog_update_part_info_from_meta();

// ---- programming log ---------------------------------------------------------

// Stores fw_prog_log behind the meta block (NAND only; names filled in
// every case): 0, or -21.
int flprog_set_fw_prog_log();
// Reads the stored log into `out`: 0, or -22 with `out` all zero.
int flprog_get_fw_prog_log(prog_log* out);
