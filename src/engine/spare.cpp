// The engine's use of the NAND spare area: free regions, marker
// classification and marking a block worn. The layout itself is described
// in spare.h.
#include "engine/spare.h"

#include "bld/uart.h"
#include "nand/bbt.h"
#include "nand/flnand.h"
#include "nand/nand.h"

alignas(32) u8 check_buf[ENGINE_BUF_SIZE];
alignas(32) u8 page_data[ENGINE_BUF_SIZE];

// The free regions follow the layout structures, so the lists cannot drift
// from them.
constexpr oob_region oobfree_512[] = {
    {offsetof(nand_spare_512, free_0), sizeof(nand_spare_512::free_0)},
    {offsetof(nand_spare_512, free_1), sizeof(nand_spare_512::free_1)},
    {0, 0},
};

constexpr u32 SLICE_FREE_0 = offsetof(nand_spare_2048_slice, free_0);
constexpr u32 SLICE_FREE_0_LEN = sizeof(nand_spare_2048_slice::free_0);
constexpr u32 SLICE_FREE_1 = offsetof(nand_spare_2048_slice, free_1);
constexpr u32 SLICE_FREE_1_LEN = sizeof(nand_spare_2048_slice::free_1);

// Offsets count from the start of the whole spare: slice 2 begins at 32, so its free bytes are
// 33-39 and 45-47.
constexpr oob_region oobfree_2048[] = {
    {0 * SPARE_2048_SLICE_SIZE + SLICE_FREE_0, SLICE_FREE_0_LEN},
    {0 * SPARE_2048_SLICE_SIZE + SLICE_FREE_1, SLICE_FREE_1_LEN},
    {1 * SPARE_2048_SLICE_SIZE + SLICE_FREE_0, SLICE_FREE_0_LEN},
    {1 * SPARE_2048_SLICE_SIZE + SLICE_FREE_1, SLICE_FREE_1_LEN},
    {2 * SPARE_2048_SLICE_SIZE + SLICE_FREE_0, SLICE_FREE_0_LEN},
    {2 * SPARE_2048_SLICE_SIZE + SLICE_FREE_1, SLICE_FREE_1_LEN},
    {3 * SPARE_2048_SLICE_SIZE + SLICE_FREE_0, SLICE_FREE_0_LEN},
    {3 * SPARE_2048_SLICE_SIZE + SLICE_FREE_1, SLICE_FREE_1_LEN},
    {0, 0},
};

namespace {

// Sums lengths up to the zero-length terminator, which each list must have: 5 + 5 for the small
// page, 4 * (7 + 3) for the large one.
constexpr u32 free_bytes(const oob_region* r) {
    u32 n = 0;
    for (; r->length != 0; ++r) n += r->length;
    return n;
}
static_assert(free_bytes(oobfree_512) == OOB_FREE_512, "free bytes of a 512-byte page spare");
static_assert(free_bytes(oobfree_2048) == OOB_FREE_2048, "free bytes of a 2048-byte page spare");

// The free-region list for a page of main_size bytes; null for other sizes.
const oob_region* free_regions(u32 main_size) {
    if (main_size == NAND_MAIN_SMALL) return oobfree_512;
    if (main_size == NAND_MAIN_LARGE) return oobfree_2048;
    return nullptr;
}

// Where the bad-block marker lies in one page's spare.
u32 marker_offset() {
    // Any size other than 512 gets the large-page offset here, whereas free_regions refuses
    // unknown sizes.
    return flnand.main_size == NAND_MAIN_SMALL ? SPARE_512_MARKER : SPARE_2048_MARKER;
}

void fill(u8* p, u8 v, u32 n) {
    for (u32 i = 0; i < n; ++i) p[i] = v;
}

}  // namespace

// src must supply 10 or 40 bytes, depending on the page size. len bounds only the 0xff fill, not
// the copy, so oob must have room for the whole spare.
int nand_fill_oob(const u8* src, u8* oob, u32 main_size, u32 len) {
    const oob_region* r = free_regions(main_size);
    if (r == nullptr) return -1;
    fill(oob, 0xff, len);
    for (; r->length != 0; ++r) {
        for (u32 i = 0; i < r->length; ++i) oob[r->offset + i] = *src++;
    }
    return 0;
}

int memcmp_oob(const u8* a, const u8* b, u32 main_size) {
    const oob_region* r = free_regions(main_size);
    if (r == nullptr) return -1;
    int differing = 0;
    for (; r->length != 0; ++r) {
        for (u32 i = 0; i < r->length; ++i) {
            if (a[r->offset + i] != b[r->offset + i]) {
                ++differing;
                // One difference settles a region, so the result counts regions, not bytes: on a
                // large page, differences at bytes 1, 2 and 13 give 2.
                break;
            }
        }
    }
    return differing;
}

bad_block_class _nand_is_bad_block(u32 block) {
    if (nand_read_spare(block, 0, MARKER_PAGES, check_buf) != 0) {
        uart_putstr("check bad block failed >> read spare data error.\r\n");
        return BLOCK_FACTORY_BAD;
    }
    const u32 marker = marker_offset();
    for (u32 page = 0; page < MARKER_PAGES; ++page) {
        // The spares lie back to back in check_buf: with 64-byte spares, page 2's marker is at
        // byte 128.
        if (check_buf[page * flnand.spare_size + marker] != MARKER_CLEAR) {
            // The first set marker decides, so a factory mark on page 0 or 1 outranks a worn mark
            // on page 2 or 3.
            return page < FIRST_WORN_MARKER_PAGE ? BLOCK_FACTORY_BAD : BLOCK_WORN;
        }
    }
    return BLOCK_GOOD;
}

bad_block_class nand_is_bad_block(u32 block) {
    // The table classes blocks it does not cover from their markers itself.
    if (nand_has_bbt()) return nand_isbad_bbt(block);
    return _nand_is_bad_block(block);
}

int nand_mark_bad_block(u32 block) {
    const u32 marker = marker_offset();
    for (u32 page = FIRST_WORN_MARKER_PAGE; page < MARKER_PAGES; ++page) {
        // Rebuilt on every pass because the read-back below overwrites check_buf.
        fill(check_buf, 0xff, flnand.spare_size);
        check_buf[marker] = MARKER_WORN;
        s32 r = nand_prog_spare(block, page, 1, check_buf);
        if (r != 0) {
            uart_putstr("mark bad block failed >> write spare data error.\r\n");
            return r;
        }
        r = nand_read_spare(block, page, 1, check_buf);
        if (r != 0) {
            uart_putstr("mark bad block failed >> read spare data error.\r\n");
            return r;
        }
        // Any value other than 0xff passes, the same test _nand_is_bad_block applies, so a marker
        // with only some bits cleared still counts as set.
        if (check_buf[marker] == MARKER_CLEAR) {
            uart_putstr("mark bad block failed >> verify failed at block ");
            uart_putdec(block);
            uart_putstr("\r\n");
            return -1;
        }
    }
    // Reached only once both pages have verified. An earlier failure returns with the table
    // unchanged, though page 2 may by then carry its mark on the flash.
    if (nand_has_bbt()) nand_update_bbt(block, 0, BBT_OPT_WORN);
    return 0;
}
