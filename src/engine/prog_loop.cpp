// The programming loops of the engine: NAND partitions block by block with a
// read-back check of every page, the bootstrap's single-try variant, the
// good-block count, and sector-media partitions in verified chunks.
#include "engine/prog_loops.h"

#include "bld/divide.h"
#include "bld/uart.h"
#include "engine/spare.h"
#include "nand/flnand.h"
#include "nand/nand.h"
#include "sdmmc/sm.h"

namespace {

// Sector-media chunks: 32 sectors, so that one write and its read-back fit
// check_buf.
constexpr u32 SM_CHUNK_SECTORS = 32;
constexpr u32 SM_CHUNK_BYTES = SM_CHUNK_SECTORS * SM_SECTOR_SIZE;
static_assert(SM_CHUNK_BYTES <= ENGINE_BUF_SIZE, "a chunk's read-back fits check_buf");
// Sector writes go in multiples of 8 bytes.
constexpr u32 SM_CHUNK_ALIGN = 8;

// The last, partial, page (with its spare part) or sector chunk, padded with
// 0xff: the loops never read past the end of the source. page_data cannot
// serve, the partition-table writer passes it as the source.
alignas(32) u8 tail_stage[ENGINE_BUF_SIZE];

constexpr int LOOP_FAILED = -6;

void fill(u8* p, u8 v, u32 n) {
    for (u32 i = 0; i < n; ++i) p[i] = v;
}

void copy(u8* dst, const u8* src, u32 n) {
    for (u32 i = 0; i < n; ++i) dst[i] = src[i];
}

bool equal(const u8* a, const u8* b, u32 n) {
    for (u32 i = 0; i < n; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// The end of a block range cut at the device's last block, without
// overflow.
u32 range_end(u32 first, u32 count) {
    const u64 device = static_cast<u64>(flnand.banks) * flnand.blocks_per_bank;
    u64 end = static_cast<u64>(first) + count;
    if (end > device) end = device;
    return end > first ? static_cast<u32>(end) : first;
}

void report_progress(progress_fn progress, u32 done, u32 len) {
    if (progress == nullptr) return;
    progress(done >= len ? 100 : static_cast<int>(udiv32(done, udiv32(len, 100))), 0);
}

void not_enough_space() { uart_putstr("Not enough space for programming this partition!\r\n"); }

void put_block_page(const char* text, u32 block, u32 page) {
    uart_putstr(text);
    uart_putdec(block);
    uart_putstr(", page ");
    uart_putdec(page);
    uart_putstr(">\r\n");
}

void put_erase_failed(u32 block) {
    uart_putstr("erase failed. <block ");
    uart_putdec(block);
    uart_putstr(">\r\n");
}

// The source of one page: at data + offset while a whole page (and spare
// part) remains, else the remaining bytes staged in tail_stage behind which
// the page is 0xff.
const u8* page_source(const u8* data, u32 len, u32 offset, u32 page_bytes) {
    const u32 left = len - offset;
    if (left >= page_bytes) return data + offset;
    copy(tail_stage, data + offset, left);
    fill(tail_stage + left, 0xff, page_bytes - left);
    return tail_stage;
}

// Programs and verifies one page's main area, and its spare bytes when
// `spare` is set; null, or the text of the step that failed.
const char* program_page(u32 block, u32 page, const u8* src, bool spare) {
    const u32 main = flnand.main_size;
    if (nand_prog_pages(block, page, 1, src) != 0) return "program failed. <block ";
    if (nand_read_pages(block, page, 1, check_buf, 1) != 0) return "read failed. <block ";
    if (!equal(src, check_buf, main)) return "check failed. <block ";
    if (!spare) return nullptr;
    if (nand_fill_oob(src + main, page_data, main, flnand.spare_size) != 0)
        return "fill oob failed. <block ";
    if (nand_prog_spare(block, page, 1, page_data) != 0) return "program spare failed. <block ";
    if (nand_read_spare(block, page, 1, check_buf) != 0) return "read spare failed. <block ";
    if (memcmp_oob(page_data, check_buf, main) != 0) return "oob check failed. <block ";
    return nullptr;
}

// Where the programming of one block got to.
struct block_run {
    u32 offset;        // source offset reached
    u32 failed_page;   // the page whose step failed
    const char* text;  // that step's text; null when the block succeeded
};

// Programs the block page by page from page 0 with the source from
// `offset`, up to the end of the block or of the data.
block_run program_block(u32 block, const u8* data, u32 len, u32 offset, bool spare) {
    const u32 page_bytes = flnand.main_size + (spare ? flnand.spare_size : 0);
    block_run run{offset, 0, nullptr};
    for (u32 page = 0; page < flnand.pages_per_block && run.offset < len; ++page) {
        run.text = program_page(block, page, page_source(data, len, run.offset, page_bytes), spare);
        if (run.text != nullptr) {
            run.failed_page = page;
            return run;
        }
        // The last page may carry fewer source bytes than a whole page.
        const u32 left = len - run.offset;
        run.offset += left < page_bytes ? left : page_bytes;
    }
    return run;
}

}  // namespace

int nand_prog_block_loop(const u8* data, u32 len, u32 first, u32 count, progress_fn progress) {
    if (count == 0) {
        not_enough_space();
        return LOOP_FAILED;
    }
    const bool spare = (flnand.spare_data & 1) != 0;
    const u32 end = range_end(first, count);
    u32 committed = 0;
    bool done = len == 0;
    for (u32 block = first; block < end; ++block) {
        if (nand_is_bad_block(block) == BLOCK_FACTORY_BAD) {
            output_bad_block(block, BLOCK_FACTORY_BAD);
            continue;
        }
        if (nand_erase_block(block) != 0) {
            put_erase_failed(block);
            uart_putstr("Try next block...\r\n");
            if (nand_mark_bad_block(block) < 0) return LOOP_FAILED;
            continue;
        }
        if (done) continue;

        const block_run run = program_block(block, data, len, committed, spare);
        if (run.text != nullptr) {
            // The pages written here are abandoned; the next block starts
            // again with the same data.
            put_block_page(run.text, block, run.failed_page);
            if (nand_mark_bad_block(block) < 0) return LOOP_FAILED;
            output_bad_block(block, nand_is_bad_block(block));
            continue;
        }
        committed = run.offset;
        done = committed >= len;
        report_progress(progress, committed, len);
    }
    if (done) return 0;
    not_enough_space();
    return LOOP_FAILED;
}

int nand_prog_block_loop_ns(const u8* data, u32 len, u32 first, u32 count, progress_fn progress) {
    if (count == 0) return LOOP_FAILED;
    const u32 end = range_end(first, count);
    u32 offset = 0;
    bool done = len == 0;
    for (u32 block = first; block < end; ++block) {
        if (nand_is_bad_block(block) == BLOCK_FACTORY_BAD) {
            output_bad_block(block, BLOCK_FACTORY_BAD);
            continue;
        }
        if (nand_erase_block(block) != 0) {
            put_erase_failed(block);
            uart_putstr("Try to program...\r\n");
        }
        if (done) continue;

        const block_run run = program_block(block, data, len, offset, false);
        if (run.text != nullptr) {
            put_block_page(run.text, block, run.failed_page);
            return LOOP_FAILED;
        }
        offset = run.offset;
        done = offset >= len;
        report_progress(progress, offset, len);
    }
    return done ? 0 : LOOP_FAILED;
}

void check_block_alloc(u32 first, u32* count, u32 stride) {
    if (*count == 0) return;
    const u64 device = static_cast<u64>(flnand.banks) * flnand.blocks_per_bank;
    u64 block = first;
    for (u32 walked = 0; walked < *count && block < device; ++walked, block += stride) {
        if (nand_is_bad_block(static_cast<u32>(block)) == BLOCK_FACTORY_BAD) ++*count;
    }
}

// ---- sector media -------------------------------------------------------------

namespace {

void put_chunk_failure(u32 sector, u32 chunk, const char* what) {
    uart_putstr("writing sector ");
    uart_putdec(sector);
    uart_putstr(" len ");
    uart_putdec(chunk);
    uart_putstr(what);
}

}  // namespace

int sm_prog_sector_loop(const u8* data, u32 len, u32 start, u32 count, progress_fn progress) {
    if (count == 0) return 0;
    // Sector numbers are 32 bits: past the last one a chunk would land at
    // the card's start. Such a range is refused, not taken as empty, so that
    // its caller does not record data as written that never was.
    if (sm_range_wraps(start, count)) {
        uart_putstr("sector range runs past the last sector number\r\n");
        return -1;
    }
    if (len == 0) return 0;
    const u64 end = static_cast<u64>(start) + count;
    if (len > static_cast<u64>(count) * SM_SECTOR_SIZE) {
        uart_putstr("image longer than its sector range\r\n");
        return -1;
    }
    bool failed = false;
    u32 offset = 0;
    u64 sector = start;
    while (offset < len) {
        const u32 left = len - offset;
        u32 real = left < SM_CHUNK_BYTES ? left : SM_CHUNK_BYTES;
        const u32 chunk = (real + SM_CHUNK_ALIGN - 1) & ~(SM_CHUNK_ALIGN - 1);
        const u8* src = data + offset;
        if (chunk != real) {
            copy(tail_stage, src, real);
            fill(tail_stage + real, 0xff, chunk - real);
            src = tail_stage;
        }
        const u32 s = static_cast<u32>(sector);
        // A chunk that was not written or not read back fails even when
        // check_buf happens to hold matching bytes.
        bool ok = true;
        if (sm_write_sector(s, src, static_cast<int>(chunk)) < 0) {
            put_chunk_failure(s, chunk, " ... failed in program\r\n");
            ok = false;
        }
        if (sm_read_sector(s, check_buf, static_cast<int>(chunk)) < 0) {
            put_chunk_failure(s, chunk, " ... failed in read back\r\n");
            ok = false;
        }
        if (!equal(data + offset, check_buf, real)) {
            put_chunk_failure(s, chunk, " ... failed in verify\r\n");
            ok = false;
        }
        if (!ok) failed = true;
        offset += chunk < left ? chunk : left;
        report_progress(progress, offset, len);
        sector += SM_CHUNK_SECTORS;
        if (offset < len && sector >= end) break;
    }
    return failed ? -1 : 0;
}
