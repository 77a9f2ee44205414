// How the NAND spare area of every page is used: where the bad-block marker
// lies, where the controller keeps each sector's ECC, which bytes are free for
// data; filling and comparing the free bytes, classifying a block by its
// markers (or by the bad-block table once one is in force) and marking a
// block worn.
#pragma once

#include "bld/types.h"

// ---- spare layout ----------------------------------------------------------
//
// 512-byte page, 16-byte spare:
//   0-4 free, 5 bad-block marker, 6-8 ECC of the page's sector (written by
//   the controller in ECC mode), 9-10 not used, 11-15 free.
// 2048-byte page, 64-byte spare: four 16-byte slices, slice k belonging to
// main-area bytes 512k to 512k+511:
//   0 bad-block marker in slice 0 (not used in slices 1-3), 1-7 free,
//   8-10 ECC of sector k, 11-12 not used, 13-15 free.
// Bytes that are not used are always written 0xff and never read. Every
// spare image the program writes is 0xff outside the bytes it means to set,
// so a spare program after the main area leaves marker and ECC untouched
// (a NAND program only clears bits).

struct nand_spare_512 {
    u8 free_0[5];
    u8 marker;
    u8 ecc[3];
    u8 unused[2];
    u8 free_1[5];
};
static_assert(sizeof(nand_spare_512) == 16, "512-byte page spare size");

struct nand_spare_2048_slice {
    u8 marker;  // the bad-block marker in slice 0 only
    u8 free_0[7];
    u8 ecc[3];
    u8 unused[2];
    u8 free_1[3];
};
static_assert(sizeof(nand_spare_2048_slice) == 16, "2048-byte page spare slice size");

struct nand_spare_2048 {
    nand_spare_2048_slice slice[4];
};
static_assert(sizeof(nand_spare_2048) == 64, "2048-byte page spare size");

constexpr u32 SPARE_512_SIZE = sizeof(nand_spare_512);
constexpr u32 SPARE_512_MARKER = offsetof(nand_spare_512, marker);
constexpr u32 SPARE_512_ECC = offsetof(nand_spare_512, ecc);
constexpr u32 SPARE_2048_SIZE = sizeof(nand_spare_2048);
constexpr u32 SPARE_2048_SLICE_SIZE = sizeof(nand_spare_2048_slice);
constexpr u32 SPARE_2048_MARKER = offsetof(nand_spare_2048_slice, marker);
// ECC of sector k at SPARE_2048_ECC + k * SPARE_2048_SLICE_SIZE.
constexpr u32 SPARE_2048_ECC = offsetof(nand_spare_2048_slice, ecc);

// A marker is set when it is not this value.
constexpr u8 MARKER_CLEAR = 0xff;
// What the program writes into the markers of pages 2 and 3 of a worn block.
constexpr u8 MARKER_WORN = 0x00;
// Pages whose markers judge a block: 0-1 factory marks, 2-3 worn marks.
constexpr u32 MARKER_PAGES = 4;
constexpr u32 FIRST_WORN_MARKER_PAGE = 2;

// A run of free spare bytes.
struct oob_region {
    u32 offset;
    u32 length;
};

// The free regions of a page's spare, in the order data fills them, each
// list ended by a region of length 0.
extern const oob_region oobfree_512[];   // 10 free bytes
extern const oob_region oobfree_2048[];  // 40 free bytes
constexpr u32 OOB_FREE_512 = 10;
constexpr u32 OOB_FREE_2048 = 40;

// The result of every bad-block query.
enum bad_block_class : int {
    BLOCK_GOOD = 0,
    BLOCK_FACTORY_BAD = 1,  // initial bad, as the chip was delivered
    BLOCK_WORN = 2,         // late developed
};

// ---- engine buffers --------------------------------------------------------

// check_buf receives every read-back of the engine (pages, spare areas,
// marker reads, sector chunks); page_data stages the spare images of the
// NAND loop and every PTB, meta block and log written or read. Neither
// keeps its contents across a call into another engine operation. Both are
// aligned to the cache line, as DMA buffers must be.
constexpr u32 ENGINE_BUF_SIZE = 16 * 1024;
extern u8 check_buf[ENGINE_BUF_SIZE];
extern u8 page_data[ENGINE_BUF_SIZE];

// ---- operations ------------------------------------------------------------

// Fills len bytes of oob with 0xff, then copies bytes of src, consecutive
// from its start, into the free regions of a main_size page in list order.
// 0; -1 for a main size other than 512 or 2048 (oob untouched).
int nand_fill_oob(const u8* src, u8* oob, u32 main_size, u32 len);

// The number of free regions in which the two spares of a main_size page
// differ (0: equal); -1 for a main size other than 512 or 2048.
int memcmp_oob(const u8* a, const u8* b, u32 main_size);

// The class of the block from the markers of its pages 0 to 3; a spare that
// cannot be read counts as factory bad. Overwrites the first 4 spare sizes
// of check_buf.
bad_block_class _nand_is_bad_block(u32 block);

// The class from the bad-block table when one is in force and covers the
// block, else from the markers as _nand_is_bad_block.
bad_block_class nand_is_bad_block(u32 block);

// Marks the block worn (0x00 in the markers of pages 2 and 3) and, with a
// table in force, records it there. 0; -1 when a marker does not read back
// as set; the driver's negative result when a spare transfer fails.
int nand_mark_bad_block(u32 block);
