// The NAND controller driver.
//
// The flash I/O block's NAND controller issues the chip commands and moves
// page data between the chip and its data port; the DMA engine beside it
// moves the data between the port and memory. Main areas go by channel 0 in
// direct mode, a whole run of pages in one transfer; spare areas go by
// channel 0 in descriptor mode, through `G_fio_dmadesc`. Every wait is a
// poll, unbounded but for the done flag after a flagged main-area read (10
// ms on the free-running counter): nothing is interrupt-driven.
#include "nand/nand.h"

#include "bld/armcache.h"
#include "bld/cache.h"
#include "bld/divide.h"
#include "bld/gpio.h"
#include "bld/reg.h"
#include "bld/uart.h"
#include "engine/spare.h"
#include "nand/bbt.h"
#include "nand/ecc.h"
#include "nand/flnand.h"
#include "nand/fio_regs.h"

namespace {

// ---- register access -------------------------------------------------------

u32 fio(u32 off) { return reg_read32(FIO_BASE + off); }
void fio_write(u32 off, u32 v) { reg_write32(FIO_BASE + off, v); }
u32 dma(u32 off) { return reg_read32(DMA_BASE + off); }
void dma_write(u32 off, u32 v) { reg_write32(DMA_BASE + off, v); }

// Flash I/O control values.
constexpr u32 FIO_CTR_PLAIN = 0x01;         // erase, main areas without ECC
constexpr u32 FIO_CTR_ECC_PROG = 0x11;      // main program with ECC; spare read
constexpr u32 FIO_CTR_ECC_READ = 0x15;      // main read with ECC
constexpr u32 FIO_CTR_SPARE_PROG = 0x10;
constexpr u32 FIO_CTR_SPARE_READ = 0x11;
constexpr u32 FIO_CTR_RANDOM_MODE = 1u << 1;

// Flash DMA control: the idle value, the start values (OR'd with the byte
// count) and the busy bit.
constexpr u32 FIO_DMACTR_IDLE = 0x00800000;
constexpr u32 FIO_DMACTR_MAIN_PROG = 0xc6800000;
constexpr u32 FIO_DMACTR_MAIN_READ = 0x86800000;
constexpr u32 FIO_DMACTR_SPARE_PROG = 0xc1800000;
constexpr u32 FIO_DMACTR_SPARE_READ = 0x81800000;
constexpr u32 FIO_DMACTR_BUSY = 1u << 31;

// Flash DMA status bits.
constexpr u32 FIO_DMASTA_PROG_DONE = 1u << 24;
constexpr u32 FIO_DMASTA_XFER_ERR = 1u << 25;
constexpr u32 FIO_DMASTA_ECC_ERR = 1u << 26;
constexpr u32 FIO_DMASTA_ERRORS = FIO_DMASTA_XFER_ERR | FIO_DMASTA_ECC_ERR;

// Bits OR'd into the chip's control word.
constexpr u32 NAND_CTR_ECC_PROG = 0x04020000;
constexpr u32 NAND_CTR_ECC_READ = 0x04080400;
constexpr u32 NAND_CTR_PLAIN_READ = 0x400;
constexpr u32 NAND_CTR_SPARE = 0x0c000000;
constexpr u32 NAND_CTR_BANKS_MASK = 0x0c;  // bits 2-3: dies in use
constexpr u32 NAND_CTR_BANKS_2 = 0x04;
constexpr u32 NAND_CTR_BANKS_3_4 = 0x08;

// NAND commands; erase is OR'd with the block's byte address.
constexpr u32 NAND_CMD_ERASE = 0x9;
constexpr u32 NAND_CMD_READ_STATUS = 0xc;

constexpr u32 NAND_STA_FAIL = 1u << 0;

// DMA channel 0: direct-mode controls (OR'd with the byte count), the
// descriptor-mode start, the busy bit; the interrupt-status bit of channel 0.
constexpr u32 DMA_CHAN0_CTR_TO_PORT = 0x9e800000;
constexpr u32 DMA_CHAN0_CTR_FROM_PORT = 0xae800000;
constexpr u32 DMA_CHAN0_CTR_DESCRIPTOR = 0xc0000000;
constexpr u32 DMA_CHAN0_CTR_BUSY = 1u << 31;
constexpr u32 DMA_INT_CHAN0 = 1u << 0;

// GPIO pin of the write-protect line (low blocks writes).
constexpr u32 PIN_WRITE_PROTECT = 39;

// ---- DMA descriptor --------------------------------------------------------
//
// `fio_dma_descriptor`: what the DMA engine reads from memory for a spare
// transfer (32-bit little-endian words; the engine fixes the layout):
//   0 source, 4 destination, 8 next (0: none), 12 report address (that of
//   the status word at 32), 16 byte count, 20 control, 24-31 not written,
//   32 status (written 0 before the transfer; the engine sets bit 22 when it
//   has finished), 36-47 not used.
// The engine writes the status word behind the processor's back, hence
// volatile; the whole data cache is cleaned and invalidated before each
// look at it.
struct fio_dma_descriptor {
    u32 source;
    u32 destination;
    u32 next;
    u32 report;
    u32 count;
    u32 control;
    u32 reserved0[2];
    volatile u32 status;
    u32 reserved1[3];
};
static_assert(sizeof(fio_dma_descriptor) == 48, "fio_dma_descriptor is 48 bytes");
static_assert(offsetof(fio_dma_descriptor, status) == 32, "descriptor status at 32");

constexpr u32 DESC_CTR_SPARE_PROG = 0x01710003;
constexpr u32 DESC_CTR_SPARE_READ = 0x01b10003;
constexpr u32 DESC_STATUS_DONE = 1u << 22;

alignas(CACHE_LINE_SIZE) fio_dma_descriptor G_fio_dmadesc;

// Bounce buffer of the byte-range read: one page.
alignas(CACHE_LINE_SIZE) u8 buffer[NAND_MAIN_LARGE];

// One page's spare area during the ECC re-check.
constexpr u32 SBUF_SIZE = NAND_SPARE_LARGE;
alignas(CACHE_LINE_SIZE) u8 sbuf[SBUF_SIZE];

// ---- helpers ---------------------------------------------------------------

u32 addr_of(const volatile void* p) { return static_cast<u32>(reinterpret_cast<uintptr_t>(p)); }

bool done_flag_set() { return (fio(NAND_INT) & NAND_INT_DONE) != 0; }
void clear_done_flag() { fio_write(NAND_INT, 0); }

void wait_for_done_flag() {
    while (!done_flag_set()) {
    }
}

// The clock/reset controller's free-running counter, 24 ticks per
// microsecond.
constexpr u32 RCT_COUNTER_REG = 0x70170254;
constexpr u32 COUNTER_TICKS_PER_MS = 24000;
constexpr u32 READ_DONE_WAIT_TICKS = 10 * COUNTER_TICKS_PER_MS;

// Waits for the done flag at most 10 ms; false when it did not come.
bool wait_for_done_flag_bounded() {
    const u32 start = reg_read32(RCT_COUNTER_REG);
    while (!done_flag_set()) {
        // Unsigned difference: correct across the counter's wrap.
        if (reg_read32(RCT_COUNTER_REG) - start >= READ_DONE_WAIT_TICKS) return false;
    }
    return true;
}

// Issues a command without an address, waits for it to complete and clears
// the done flag.
void run_command(u32 cmd) {
    fio_write(NAND_CMD, cmd);
    wait_for_done_flag();
    clear_done_flag();
}

// The read-status command; -1 when the chip reports fail.
s32 chip_status() {
    run_command(NAND_CMD_READ_STATUS);
    return (fio(NAND_STA) & NAND_STA_FAIL) ? -1 : 0;
}

// The common tail of program and read: error bits of the transfer fail at
// once, else the chip's own verdict.
s32 status_check(u32 dma_status) {
    if (dma_status & FIO_DMASTA_ERRORS) return -1;
    fio_write(NAND_STA, 0);
    return chip_status();
}

// Blocks of all dies. The block numbers of later dies continue those of the
// first.
u32 device_blocks() { return flnand.banks * flnand.blocks_per_bank; }

// Main areas use the controller's ECC when the chip record asks for it; the
// built-in default record does.
bool chip_uses_ecc() { return nand_db_id < 0 || G_nand_db[nand_db_id]->ecc_mode != 0; }

// A run of pages must lie inside one block, from a buffer.
bool pages_in_block(u32 page, u32 count, const void* buf) {
    const u32 ppb = flnand.pages_per_block;
    return page < ppb && count != 0 && count <= ppb && page + count <= ppb && buf != nullptr;
}

// A transfer is refused with its operation's text when the pages do not lie
// inside one block, and without a text when the block is past the device.
bool transfer_refused(u32 block, u32 page, u32 count, const void* buf, const char* text) {
    if (!pages_in_block(page, count, buf)) {
        uart_putstr(text);
        return true;
    }
    return block >= device_blocks();
}

// Every status register of a transfer is cleared once it has ended.
void clear_transfer_status() {
    clear_done_flag();
    fio_write(FIO_DMASTA, 0);
    dma_write(DMA_INT, 0);
    dma_write(DMA_CHAN0_STA, 0);
}

enum class spare_dir { prog, read };

s32 spare_transfer(spare_dir dir, u32 block, u32 page, u32 count, u32 buf) {
    const bool prog = dir == spare_dir::prog;
    const u32 bytes = count * flnand.spare_size;

    fio_dma_descriptor& d = G_fio_dmadesc;
    d.source = prog ? buf : FIO_DATA_PORT;
    d.destination = prog ? FIO_DATA_PORT : buf;
    d.next = 0;
    d.report = addr_of(&d.status);
    d.count = bytes;
    d.control = prog ? DESC_CTR_SPARE_PROG : DESC_CTR_SPARE_READ;
    d.status = 0;

    if (prog) {
        _clean_d_cache();
        gpio_set(PIN_WRITE_PROTECT);
    } else {
        _clean_flush_d_cache();
    }

    fio_write(FIO_CTR, prog ? FIO_CTR_SPARE_PROG : FIO_CTR_SPARE_READ);
    fio_write(NAND_CTR, flnand.control | NAND_CTR_SPARE);
    dma_write(DMA_CHAN0_DA, addr_of(&d));
    dma_write(DMA_CHAN0_CTR, DMA_CHAN0_CTR_DESCRIPTOR);
    fio_write(FIO_DMAADR, addr_from_block_page(block, page));
    fio_write(FIO_DMACTR, bytes | (prog ? FIO_DMACTR_SPARE_PROG : FIO_DMACTR_SPARE_READ));

    // Wait until the command is done, the flash DMA has a status, the
    // engine has reported the descriptor finished and channel 0 has
    // finished; each look first makes the engine's write of the descriptor
    // status visible.
    do {
        _clean_flush_d_cache();
    } while (!(done_flag_set() && fio(FIO_DMASTA) != 0 && (d.status & DESC_STATUS_DONE) &&
               (dma(DMA_INT) & DMA_INT_CHAN0)));

    const u32 status = fio(FIO_DMASTA);
    clear_transfer_status();
    if (prog) gpio_clr(PIN_WRITE_PROTECT);
    return status_check(status);
}

// The multi-block read: the block to read next, where its pages go, and the
// bad blocks passed over so far.
struct read_run {
    u32 block;
    u8* dst;
    s32 skipped;
};

// Passes over the bad blocks from run.block, reads `pages` pages from
// `page` of the first good one and moves on to the block after it. A run
// that reaches past the device fails in the page read.
bool read_next_good(read_run& run, u32 page, u32 pages) {
    const u32 end = device_blocks();
    while (run.block < end) {
        const bad_block_class cls = nand_is_bad_block(run.block);
        if (cls != BLOCK_FACTORY_BAD && cls != BLOCK_WORN) break;
        ++run.block;
        ++run.skipped;
    }
    if (nand_read_pages(run.block, page, pages, run.dst, 1) != 0) return false;
    run.dst += pages * flnand.main_size;
    ++run.block;
    return true;
}

// The byte-range read's position: the page to read next.
struct read_position {
    u32 block;
    u32 page;
};

// Reads `count` pages at pos with the multi-block read and moves pos on by
// the pages read and the blocks skipped, carrying into the block number.
s32 read_and_advance(read_position& pos, u32 count, u8* dst) {
    const s32 skipped = nand_read(pos.block, pos.page, count, dst);
    if (skipped < 0) return -1;
    pos.block += static_cast<u32>(skipped);
    pos.page += count;
    const u32 ppb = flnand.pages_per_block;
    pos.block += udiv32(pos.page, ppb);
    pos.page = umod32(pos.page, ppb);
    return 0;
}

}  // namespace

// ---- addresses -------------------------------------------------------------

u32 addr_from_block_page(u32 block, u32 page) {
    const u32 index = block * flnand.pages_per_block + page;
    if (flnand.main_size == NAND_MAIN_SMALL) return index << 9;
    if (flnand.main_size == NAND_MAIN_LARGE) return index << 11;
    return NAND_NO_ADDR;
}

// ---- erase -----------------------------------------------------------------

s32 nand_erase_block(u32 block) {
    if (block >= device_blocks()) return -1;

    gpio_set(PIN_WRITE_PROTECT);
    fio_write(FIO_DMACTR, FIO_DMACTR_IDLE);
    fio_write(FIO_CTR, FIO_CTR_PLAIN);
    fio_write(NAND_CTR, flnand.control);
    clear_done_flag();
    fio_write(NAND_CMD, addr_from_block_page(block, 0) | NAND_CMD_ERASE);
    wait_for_done_flag();
    const u32 status = fio(FIO_DMASTA);
    clear_done_flag();
    fio_write(FIO_DMASTA, 0);
    gpio_clr(PIN_WRITE_PROTECT);

    if (status & FIO_DMASTA_ERRORS) return -1;
    if (chip_status() != 0) {
        run_command(NAND_CMD_RESET);
        return -1;
    }

    // The erase wiped the block's worn marks: its table entry goes too.
    const bad_block_class cls = nand_is_bad_block(block);
    if ((cls == BLOCK_FACTORY_BAD || cls == BLOCK_WORN) && nand_has_bbt())
        nand_update_bbt(0, block, 0);
    return 0;
}

// ---- main areas ------------------------------------------------------------

s32 nand_prog_pages(u32 block, u32 page, u32 count, const u8* src) {
    const bool ecc = chip_uses_ecc();
    if (transfer_refused(block, page, count, src, "ERR: parameter error in nand_prog_pages()"))
        return -1;
    const u32 bytes = count * flnand.main_size;
    const u32 buf = addr_of(src);

    fio_write(FIO_DMACTR, FIO_DMACTR_IDLE);
    clean_d_cache(buf, bytes);
    gpio_set(PIN_WRITE_PROTECT);
    fio_write(FIO_CTR, ecc ? FIO_CTR_ECC_PROG : FIO_CTR_PLAIN);
    fio_write(NAND_CTR, flnand.control | (ecc ? NAND_CTR_ECC_PROG : 0));

    dma_write(DMA_CHAN0_STA, 0);
    dma_write(DMA_CHAN0_SRC, buf);
    dma_write(DMA_CHAN0_DST, FIO_DATA_PORT);
    dma_write(DMA_CHAN0_CTR, bytes | DMA_CHAN0_CTR_TO_PORT);
    fio_write(FIO_DMAADR, addr_from_block_page(block, page));
    fio_write(FIO_DMACTR, bytes | FIO_DMACTR_MAIN_PROG);

    // Wait until, all at once, the command is done, channel 0 has finished
    // and is idle, and the flash DMA has ended the program and is idle.
    while (!(done_flag_set() && (dma(DMA_INT) & DMA_INT_CHAN0) &&
             !(dma(DMA_CHAN0_CTR) & DMA_CHAN0_CTR_BUSY) && (fio(FIO_DMASTA) & FIO_DMASTA_PROG_DONE) &&
             !(fio(FIO_DMACTR) & FIO_DMACTR_BUSY))) {
    }

    const u32 status = fio(FIO_DMASTA);
    clear_transfer_status();
    gpio_clr(PIN_WRITE_PROTECT);
    return status_check(status);
}

s32 nand_read_pages(u32 block, u32 page, u32 count, u8* dst, u32 ecc_arg) {
    const bool ecc = chip_uses_ecc() && ecc_arg != 0;
    if (transfer_refused(block, page, count, dst, "ERR: parameter error in nand_read_pages()"))
        return -1;
    const u32 bytes = count * flnand.main_size;
    const u32 buf = addr_of(dst);

    fio_write(FIO_DMACTR, FIO_DMACTR_IDLE);
    clean_flush_d_cache(buf, bytes);
    fio_write(FIO_CTR, ecc ? FIO_CTR_ECC_READ : FIO_CTR_PLAIN);
    fio_write(NAND_CTR, flnand.control | (ecc ? NAND_CTR_ECC_READ : NAND_CTR_PLAIN_READ));

    dma_write(DMA_CHAN0_STA, 0);
    dma_write(DMA_CHAN0_SRC, FIO_DATA_PORT);
    dma_write(DMA_CHAN0_DST, buf);
    dma_write(DMA_CHAN0_CTR, bytes | DMA_CHAN0_CTR_FROM_PORT);
    fio_write(FIO_DMAADR, addr_from_block_page(block, page));
    fio_write(FIO_DMACTR, bytes | FIO_DMACTR_MAIN_READ);

    // Wait until channel 0 has finished.
    while (!(dma(DMA_INT) & DMA_INT_CHAN0)) {
    }
    dma_write(DMA_INT, 0);
    dma_write(DMA_CHAN0_STA, 0);
    const u32 status = fio(FIO_DMASTA);
    fio_write(FIO_DMASTA, 0);

    // The command completes on its own, also after an error: its done flag
    // is waited for and cleared here, before the re-check's spare reads run
    // and before the status command, so that a late done cannot stand in for
    // a later one. After a flagged transfer the done may never come: the
    // read then fails once 10 ms have passed.
    bool done = wait_for_done_flag_bounded();
    if (!done && !(status & FIO_DMASTA_ERRORS)) {
        wait_for_done_flag();
        done = true;
    }
    clear_done_flag();
    if (status & FIO_DMASTA_XFER_ERR) return -1;
    if (!done) return -1;
    if ((status & FIO_DMASTA_ECC_ERR) && ecc_parity_err_chk(block, page, count, dst) == 0)
        return -1;
    fio_write(NAND_STA, 0);
    return chip_status();
}

// ---- spare areas -----------------------------------------------------------

s32 nand_prog_spare(u32 block, u32 page, u32 count, const u8* src) {
    if (transfer_refused(block, page, count, src, "ERR: parameter error in nand_prog_spare()"))
        return -1;
    return spare_transfer(spare_dir::prog, block, page, count, addr_of(src));
}

s32 nand_read_spare(u32 block, u32 page, u32 count, u8* dst) {
    if (transfer_refused(block, page, count, dst, "ERR: parameter error in nand_read_spare()"))
        return -1;
    return spare_transfer(spare_dir::read, block, page, count, addr_of(dst));
}

// ---- controller set-up -----------------------------------------------------

s32 nand_reset() {
    const u32 ctr = fio(FIO_CTR);
    if (ctr & FIO_CTR_RANDOM_MODE) fio_write(FIO_CTR, (ctr & ~FIO_CTR_RANDOM_MODE) | 1);
    fio_write(FIO_DMASTA, 0);
    fio_write(FIO_DMACTR, FIO_DMACTR_IDLE);

    const u32 cs_enable = FIO_CS_BASE + FIO_CS_ENABLE;
    u32 control = flnand.control;
    switch (flnand.banks) {
        case 1:
            reg_clr_bits32(cs_enable, CS_ENABLE_MULTI_DIE);
            control &= ~NAND_CTR_BANKS_MASK;
            break;
        case 2:
            reg_set_bits32(cs_enable, CS_ENABLE_MULTI_DIE);
            control = (control & ~NAND_CTR_BANKS_MASK) | NAND_CTR_BANKS_2;
            gpio_config_hw(PIN_CS_DIE1);
            break;
        case 3:
        case 4:
            // Three and four dies take the same bank bits.
            reg_set_bits32(cs_enable, CS_ENABLE_MULTI_DIE);
            control = (control & ~NAND_CTR_BANKS_MASK) | NAND_CTR_BANKS_3_4;
            gpio_config_hw(PIN_CS_DIE1);
            gpio_config_hw(PIN_CS_DIE2);
            if (flnand.banks == 4) gpio_config_hw(PIN_CS_DIE3);
            break;
        default:
            break;
    }
    flnand.control = control;

    gpio_config_sw_out(PIN_WRITE_PROTECT);
    gpio_clr(PIN_WRITE_PROTECT);

    fio_write(NAND_CTR, control);
    clear_done_flag();
    for (u32 i = 0; i < NAND_TIMING_WORDS; ++i) fio_write(NAND_TIM0 + 4 * i, flnand.timing[i]);
    return 0;
}

// ---- ECC re-check ----------------------------------------------------------

s32 ecc_parity_err_chk(u32 block, u32 page, u32 count, const u8* buf) {
    const bool large = flnand.main_size != NAND_MAIN_SMALL;
    const u32 sectors = large ? NAND_MAIN_LARGE / NAND_MAIN_SMALL : 1;
    s32 differing = 0;
    for (u32 j = 0; j < count; ++j) {
        for (u32 i = 0; i < SBUF_SIZE; ++i) sbuf[i] = 0;
        // A spare that cannot be read gives no stored code to trust.
        if (nand_read_spare(block, page + j, 1, sbuf) != 0) return 0;
        for (u32 k = 0; k < sectors; ++k) {
            u8 code[3];
            hamming_calculate_ecc_512(buf + j * flnand.main_size + k * NAND_MAIN_SMALL, code);
            const u8* stored = sbuf + (large ? SPARE_2048_ECC + k * SPARE_2048_SLICE_SIZE : SPARE_512_ECC);
            u8 diff[3];
            for (u32 b = 0; b < 3; ++b) diff[b] = static_cast<u8>(~code[b] ^ stored[b]);
            differing += bit_count(diff, 3);
            if (differing > 1) return 0;
        }
    }
    return differing;
}

// ---- operations the update sequence does not call --------------------------

s32 nand_read(u32 block, u32 page, u32 count, u8* dst) {
    const u32 ppb = flnand.pages_per_block;
    u32 first = ppb - page;
    u32 whole = 0;
    u32 last = 0;
    if (first >= count) {
        first = count;
    } else {
        whole = udiv32(count - first, ppb);
        last = umod32(count - first, ppb);
    }

    read_run run{block, dst, 0};
    if (first != 0 && !read_next_good(run, page, first)) return -1;
    for (u32 i = 0; i < whole; ++i)
        if (!read_next_good(run, 0, ppb)) return -1;
    if (last != 0 && !read_next_good(run, 0, last)) return -1;
    return run.skipped;
}

s32 nand_read_data(u8* dst, u32 offset, u32 len) {
    const u32 main = flnand.main_size;
    read_position pos{udiv32(offset, flnand.block_size),
                      udiv32(umod32(offset, flnand.block_size), main)};
    u32 copied = 0;

    const u32 in_page = umod32(offset, main);
    if (in_page != 0) {
        u32 head = main - in_page;
        if (head > len) head = len;
        if (read_and_advance(pos, 1, buffer) != 0) return 0;
        for (u32 i = 0; i < head; ++i) dst[i] = buffer[in_page + i];
        copied = head;
    }

    const u32 pages = udiv32(len - copied, main);
    if (pages != 0) {
        if (read_and_advance(pos, pages, dst + copied) != 0) return static_cast<s32>(copied);
        copied += pages * main;
    }

    const u32 tail = len - copied;
    if (tail != 0) {
        if (read_and_advance(pos, 1, buffer) != 0) return static_cast<s32>(copied);
        for (u32 i = 0; i < tail; ++i) dst[copied + i] = buffer[i];
    }
    return static_cast<s32>(len);
}

s32 nand_is_init() { return flnand.banks >= 1 && flnand.banks <= NAND_MAX_BANKS ? 1 : 0; }
