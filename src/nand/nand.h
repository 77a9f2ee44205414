// The NAND controller driver: erase one block, program and read the main
// areas of consecutive pages inside one block by DMA (with the controller's
// ECC when the chip record asks for it), program and read their spare areas
// by descriptor DMA, and set the controller up from the device state.
//
// Every operation runs to completion before it returns; every wait is an
// unbounded poll, but for the done flag after a main-area read that the
// controller flagged with an error: after 10 ms without it the read fails.
// Results are 0 for success and -1 for any failure unless said otherwise. Main-area buffers hold the pages one after the other (page
// j at buffer + j * main_size), spare buffers the spare areas one after the
// other (j * spare_size). nand_reset must have run before the first erase,
// program or read.
#pragma once

#include "bld/types.h"

// Erases one block. 0, or -1 on a controller error, a chip fail or a block
// past the device. A successful erase of a block the bad-block table lists
// as bad clears its entry.
s32 nand_erase_block(u32 block);

// Programs `count` main areas from page `page` of `block` out of `src`
// (count * main_size bytes).
s32 nand_prog_pages(u32 block, u32 page, u32 count, const u8* src);

// Reads `count` main areas from page `page` of `block` into `dst`; a
// non-zero `ecc` uses the controller's ECC when the chip record allows it.
s32 nand_read_pages(u32 block, u32 page, u32 count, u8* dst, u32 ecc);

// Programs / reads the spare areas of `count` pages from page `page` of
// `block` (count * spare_size bytes).
s32 nand_prog_spare(u32 block, u32 page, u32 count, const u8* src);
s32 nand_read_spare(u32 block, u32 page, u32 count, u8* dst);

// Programs the controller's control and timing registers from the device
// state, sets up the chip selects for the die count and drives the
// write-protect line low. Always 0.
s32 nand_reset();

// Reads `count` pages from (block, page) on across block boundaries,
// skipping every block classed bad. The number of blocks skipped, or -1.
s32 nand_read(u32 block, u32 page, u32 count, u8* dst);

// Copies `len` main-area bytes from flash byte offset `offset` (main-area
// bytes only) into `dst`. The number of bytes copied.
s32 nand_read_data(u8* dst, u32 offset, u32 len);

// The flash byte address of a page's main area; NAND_NO_ADDR for a main
// size other than 512 or 2048.
constexpr u32 NAND_NO_ADDR = 0xffffffffu;
u32 addr_from_block_page(u32 block, u32 page);

// 1 when the device state holds 1 to 4 dies, else 0.
s32 nand_is_init();

// Runs the growth of the partitions past factory-bad blocks again on the
// current device state. Always 0.
s32 nand_update_bb_info();

// Re-checks, after the controller flagged an ECC error, a read of `count`
// pages from (block, page) whose main areas lie in `buf`: recomputes each
// sector's code and compares it with the code stored in the spare area.
// 1 when exactly one code bit differs over the whole transfer, else 0.
s32 ecc_parity_err_chk(u32 block, u32 page, u32 count, const u8* buf);
