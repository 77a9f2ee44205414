// The bad-block table of the first die: two bits per block in RAM, stored on
// the flash as a main and a mirror copy, so that bad blocks can be told
// without reading their spare areas.
#pragma once

#include "bld/types.h"
#include "engine/spare.h"

// The class the RAM table records for the block. A block the table does
// not cover (on a later die, or past the table's 8192 entries) is classed
// from its spare markers instead, as _nand_is_bad_block does.
bad_block_class nand_isbad_bbt(u32 block);

// 1 when a table is in force, else 0; looks for stored copies when no scan
// has run yet.
int nand_has_bbt();

// Forgets any stored copies, builds the table from the markers of every
// block of the first die and writes both copies afresh. 0, or the negative
// result of the first copy that could not be written.
int nand_scan_bbt();

// Option bit of nand_update_bbt: record the bad block as worn, not as
// factory bad.
constexpr u32 BBT_OPT_WORN = 0x02;

// With bad_block non-zero, records it bad (worn when option bit 1 is set,
// factory bad otherwise); with bad_block 0, clears the entry of good_block.
// Raises both versions and rewrites the main copy, then the mirror. A block
// the table does not cover changes nothing.
void nand_update_bbt(u32 bad_block, u32 good_block, u32 option);

// Erases the blocks of both stored copies. 0, or the negative result of a
// failed erase.
int nand_erase_bbt();

// Lists every block whose entry is not good. 0.
int nand_show_bbt();

// Puts the unit in its start state: no table known yet (nand_has_bbt will
// look for stored copies), no copy placed, the RAM table all good. The
// program starts in this state; the host tests call it to start afresh.
void nand_bbt_init();
