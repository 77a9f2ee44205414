/*
 * Keeps small records in a block of the "ptb" range, staging each one in the shared page_data
 * buffer. ptb_store_range bounds the search, the block class filters candidates and record_pages
 * turns a byte length into whole pages. A read moves on to the next good block when a page fails,
 * whereas a write tries one block only and needs its target pages still erased.
 */
#include "engine/ptb_store.h"

#include "bld/divide.h"
#include "bld/uart.h"
#include "engine/flprog.h"
#include "engine/spare.h"
#include "nand/flnand.h"
#include "nand/nand.h"

namespace {

// Pages of a record of `bytes` bytes, and whether they fit page_data.
bool record_pages(u32 bytes, u32* pages) {
    const u32 main = flnand.main_size;
    // Guards the division below against a page size of zero.
    if (main == 0) return false;
    *pages = udiv32(bytes + main - 1, main);
    // The product is widened to 64 bits so that it cannot wrap and slip under the limit.
    if (static_cast<unsigned long long>(*pages) * main > ENGINE_BUF_SIZE) {
        // Never with 512- or 2048-byte pages; nothing is read past the buffer.
        uart_putstr("out of buf\n\r");
        return false;
    }
    return true;
}

bool block_reads_good(u32 block) { return nand_is_bad_block(block) == BLOCK_GOOD; }

bool equal(const u8* a, const u8* b, u32 n) {
    u32 differ = 0;
    for (u32 i = 0; i < n; ++i) differ |= static_cast<u32>(a[i] ^ b[i]);
    return differ == 0;
}

}  // namespace

void ptb_store_fill(void* dst, u8 value, u32 n) {
    u8* d = static_cast<u8*>(dst);
    for (u32 i = 0; i < n; ++i) d[i] = value;
}

void ptb_store_copy(void* dst, const void* src, u32 n) {
    u8* d = static_cast<u8*>(dst);
    const u8* s = static_cast<const u8*>(src);
    for (u32 i = 0; i < n; ++i) d[i] = s[i];
}

// text may lack a terminator if text_limit bounds it: no byte at or beyond that limit is read.
void ptb_store_cmdline(ptb_dev* dev, const char* text, u32 text_limit) {
    constexpr u32 max = sizeof dev->cmdline - 1;
    const u32 limit = text_limit < max ? text_limit : max;
    u32 n = 0;
    while (n < limit && text[n]) ++n;
    dev->cmdline_flag = 1;
    for (u32 i = 0; i < max; ++i) dev->cmdline[i] = i < n ? text[i] : 0;
}

void ptb_store_range(u32* first, u32* end) {
    const unsigned long long device = static_cast<unsigned long long>(flnand.banks) *
                                      flnand.blocks_per_bank;
    // Summed in 64 bits so a large start plus count cannot wrap. Start 1020 with 10 blocks on a
    // 1024-block device ends at 1024; a start beyond the device gives end below first, and the
    // callers' loops then run zero times.
    unsigned long long last = static_cast<unsigned long long>(flnand.sblk[PART_PTB]) +
                              flnand.nblk[PART_PTB];
    if (last > device) last = device;
    *first = flnand.sblk[PART_PTB];
    *end = static_cast<u32>(last);
}

u32 ptb_store_first_good_block() {
    u32 first, end;
    ptb_store_range(&first, &end);
    for (u32 block = first; block < end; ++block) {
        if (block_reads_good(block)) return block;
    }
    return PTB_STORE_NO_BLOCK;
}

int ptb_store_read(u32 offset, u32 bytes) {
    u32 pages;
    if (!record_pages(bytes, &pages)) return -1;
    // The remainder is dropped, so offset must be a multiple of the page size: 4096 is page 2 with
    // 2048-byte pages.
    const u32 first_page = udiv32(offset, flnand.main_size);
    u32 first, end;
    ptb_store_range(&first, &end);
    for (u32 block = first; block < end; ++block) {
        if (!block_reads_good(block)) continue;
        // Each block starts again at page 0, so a result never mixes pages of two blocks.
        u32 page = 0;
        while (page < pages && nand_read_pages(block, first_page + page, 1,
                                               page_data + page * flnand.main_size, 1) == 0) {
            ++page;
        }
        if (page == pages) return 0;
    }
    return -1;
}

int ptb_store_write(u32 offset, const u8* record, u32 bytes) {
    // Clears the buffer before the copy, so record must not lie in page_data.
    ptb_store_fill(page_data, 0, ENGINE_BUF_SIZE);
    ptb_store_copy(page_data, record, bytes);
    u32 pages;
    if (!record_pages(bytes, &pages)) return -1;
    const u32 block = ptb_store_first_good_block();
    if (block == PTB_STORE_NO_BLOCK) return -1;
    const u32 first_page = udiv32(offset, flnand.main_size);
    if (nand_prog_pages(block, first_page, pages, page_data) != 0) return -1;
    // Wipes the staged bytes so that the comparison judges what the read delivered, not what was
    // left from staging.
    ptb_store_fill(page_data, 0, pages * flnand.main_size);
    if (nand_read_pages(block, first_page, pages, page_data, 1) != 0) return -1;
    return equal(page_data, record, bytes) ? 0 : -1;
}
