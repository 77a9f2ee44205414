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
// flprog_err: 0, or -6 when programming the image itself failed.
int flprog_prog(int id, u8* image, int size);

// Reads the partition table into `out`: 0 or more on success, -7 on failure
// (with `out` all 0xff).
int flprog_get_part_table(part_table* out);

// Reads the meta block into `out`: 0 or more on success, -20 on failure
// (with `out` all 0xff).
int flprog_get_meta(part_meta* out);

// 1 when the block count of any partition differs between two meta blocks,
// else 0.
int compare_ptb(const part_meta* a, const part_meta* b);

// Makes the static command line the default text, a space and `flag`.
void flprog_update_cmdline(const char* flag);
