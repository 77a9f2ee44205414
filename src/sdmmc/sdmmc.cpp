// The SD/MMC host driver.
//
// The two host blocks follow the standard SD host register layout (SDMA,
// 16-bit command and status registers, write-one-to-clear interrupt status).
// One card is kept in `card`; one host is selected at a time (`sd_base`).
// Every wait is a poll; the bounded ones measure time on timer 3.
#include "sdmmc/sdmmc.h"

#include "bld/cache.h"
#include "bld/reg.h"
#include "bld/uart.h"
#include "hal/rct.h"
#include "nand/fio_regs.h"

u32 sector_mode = 0;
u32 sd_base = 0x60002000;

namespace {

// ---- host registers ------------------------------------------------------------------

constexpr u32 SD_HOST0 = 0x60002000;  // slots 3 and 11
constexpr u32 SD_HOST1 = 0x6000c000;  // slot 4

constexpr u32 SD_SDMA_ADDR = 0x00;
constexpr u32 SD_BLK_SIZE = 0x04;
constexpr u32 SD_BLK_COUNT = 0x06;
constexpr u32 SD_ARGUMENT = 0x08;
constexpr u32 SD_XFER_MODE = 0x0c;
constexpr u32 SD_COMMAND = 0x0e;
constexpr u32 SD_RESPONSE = 0x10;  // four words; 0x10 the short response
constexpr u32 SD_PRESENT = 0x24;
constexpr u32 SD_HOST_CTL = 0x28;
constexpr u32 SD_POWER_CTL = 0x29;
constexpr u32 SD_CLOCK_CTL = 0x2c;
constexpr u32 SD_TIMEOUT_CTL = 0x2e;
constexpr u32 SD_SOFT_RESET = 0x2f;
constexpr u32 SD_NORMAL_STATUS = 0x30;
constexpr u32 SD_ERROR_STATUS = 0x32;
constexpr u32 SD_NORMAL_ENABLE = 0x34;
constexpr u32 SD_ERROR_ENABLE = 0x36;
constexpr u32 SD_NORMAL_SIGNAL = 0x38;
constexpr u32 SD_ERROR_SIGNAL = 0x3a;

constexpr u32 PRESENT_CMD_INHIBIT = 1u << 0;
constexpr u32 PRESENT_DATA_INHIBIT = 1u << 1;

constexpr u16 STATUS_CMD_COMPLETE = 1u << 0;
constexpr u16 STATUS_XFER_COMPLETE = 1u << 1;
constexpr u16 STATUS_DMA_INT = 1u << 3;
constexpr u16 STATUS_ERROR = 1u << 15;

constexpr u8 RESET_ALL = 1;
constexpr u8 RESET_CMD = 2;
constexpr u8 RESET_DATA = 4;

constexpr u8 HOST_CTL_1BIT = 0;
constexpr u8 HOST_CTL_4BIT = 2;
constexpr u8 HOST_CTL_8BIT = 8;
constexpr u8 POWER_ON = 0x09;
constexpr u8 TIMEOUT_VALUE = 0x0e;
constexpr u16 CLOCK_IDENT = 0x8005;
constexpr u16 CLOCK_DATA = 0x0005;
constexpr u16 CLOCK_STABLE = 1u << 1;
constexpr u16 CLOCK_ENABLES = 0x0005;  // internal and card clock
constexpr u16 NORMAL_ENABLES = 0x01cf;
constexpr u16 ERROR_ENABLES = 0x01ff;
constexpr u16 BLOCK_SIZE_512_BOUNDARY_512K = 0x7200;

constexpr u16 MODE_WRITE_ONE = 0x01;
constexpr u16 MODE_WRITE_MULTI = 0x27;
constexpr u16 MODE_READ_ONE = 0x11;
constexpr u16 MODE_READ_MULTI = 0x37;

// Command words: index x 256 + flags (response type, CRC and index checks,
// data phase).
constexpr u16 CMD0_GO_IDLE = 0x0000;
constexpr u16 CMD1_SEND_OP_COND = 0x0102;
constexpr u16 CMD2_ALL_SEND_CID = 0x0209;
constexpr u16 CMD3_RELATIVE_ADDR = 0x031a;
constexpr u16 CMD6_SWITCH = 0x061b;
constexpr u16 ACMD6_BUS_WIDTH = 0x061a;
constexpr u16 CMD7_SELECT = 0x071b;
constexpr u16 CMD8_SEND_IF_COND = 0x081a;
constexpr u16 CMD8_SEND_EXT_CSD = 0x083a;
constexpr u16 CMD9_SEND_CSD = 0x0909;
constexpr u16 CMD13_SEND_STATUS = 0x0d1a;
constexpr u16 CMD16_BLOCKLEN = 0x101a;
constexpr u16 CMD17_READ_ONE = 0x113a;
constexpr u16 CMD18_READ_MULTI = 0x123a;
constexpr u16 CMD24_WRITE_ONE = 0x183a;
constexpr u16 CMD25_WRITE_MULTI = 0x193a;
constexpr u16 CMD32_ERASE_START = 0x201a;
constexpr u16 CMD33_ERASE_END = 0x211a;
constexpr u16 CMD35_ERASE_GROUP_START = 0x231a;
constexpr u16 CMD36_ERASE_GROUP_END = 0x241a;
constexpr u16 CMD38_ERASE = 0x261b;
constexpr u16 ACMD41_SD_OP_COND = 0x2902;
constexpr u16 ACMD42_CARD_DETECT = 0x2a1b;
constexpr u16 CMD55_APP_CMD = 0x371a;

constexpr u32 IF_COND_PATTERN = 0x1aa;
constexpr u32 OCR_SD_DEFAULT = 0x00ff0000;
constexpr u32 OCR_MMC = 0x40ff0000;
constexpr u32 OCR_BUSY_DONE = 1u << 31;
constexpr u32 OCR_HIGH_CAPACITY = 1u << 30;
constexpr u32 MMC_SWITCH_HS_TIMING = 0x03b90101;
constexpr u32 MMC_SWITCH_BUS_8BIT = 0x03b70200;
constexpr u32 MMC_SWITCH_BUS_4BIT = 0x03b70100;
constexpr u32 SD_BUS_WIDTH_4 = 2;
constexpr u32 CARD_STATE_PROGRAMMING = 7;

constexpr u32 TO_SHORT = 1000;
constexpr u32 TO_LONG = 12288;
constexpr u32 TO_SWITCH = 20480;
constexpr u32 TO_DATA = 5000;
constexpr u32 TO_STATUS_WAIT = 1000;
constexpr u32 BRINGUP_WAIT_MS = 3;
constexpr u32 READ_PAUSE_MS = 2;

constexpr u32 ATTEMPTS = 4;
constexpr u32 SD_POLLS = 3000;
constexpr u32 MMC_POLLS = 1000;
constexpr u32 IDENT_HZ = 400000;
constexpr u32 SD_DATA_HZ = 24000000;
constexpr u32 MMC_DATA_HZ = 48000000;
constexpr u32 CLOCK_STEP_HZ = 2000000;
constexpr u32 HS_MIN_HZ = 24000000;

constexpr u32 SECTOR = 512;
constexpr u32 DMA_WINDOW = 0x80000;       // 512 KB
constexpr u32 PIECE_SECTORS = 1024;       // one window of sectors
constexpr u32 FIO_CTR_SD_SLOT11 = 1u << 0;
constexpr u32 FIO_DMACTR_SD_BITS = (1u << 28) | (1u << 29);
constexpr u32 EXT_CSD_SEC_COUNT = 212;
constexpr u32 CSD_C_SIZE_16BIT_MAX = 0xffff;

// ---- timer 3 -----------------------------------------------------------------------------

constexpr u32 TIMER_BASE = 0x7000b000;
constexpr u32 TIMER3_COUNT = 0x20;
constexpr u32 TIMER3_RELOAD = 0x24;
constexpr u32 TIMER3_MATCH1 = 0x28;
constexpr u32 TIMER3_MATCH2 = 0x2c;
constexpr u32 TIMER_CONTROL = 0x30;
constexpr u32 TIMER3_CONTROL_BITS = 0xf00;
constexpr u32 TIMER3_RUN = 0x500;

// The driver's time base: every tick the count has fallen since it was first
// read, summed in 64 bits (each step taken modulo 2^32), so a measure
// survives the counter's wrap and the count-down's restarts.
u64 t3_ticks = 0;
u32 t3_last = 0;

void t3_update() {
    u32 now = reg_read32(TIMER_BASE + TIMER3_COUNT);
    t3_ticks += static_cast<u32>(t3_last - now);
    t3_last = now;
}

void t3_restart() {
    t3_update();
    reg_clr_bits32(TIMER_BASE + TIMER_CONTROL, TIMER3_CONTROL_BITS);
    reg_write32(TIMER_BASE + TIMER3_COUNT, 0xffffffff);
    reg_write32(TIMER_BASE + TIMER3_RELOAD, 0xffffffff);
    reg_set_bits32(TIMER_BASE + TIMER_CONTROL, TIMER3_RUN);
    t3_last = 0xffffffff;
}

// A millisecond measure on timer 3. A clock of 0 Hz ends every measure at
// once (its waits fail rather than last for ever).
struct Measure {
    u64 start;
    u32 ticks_per_ms;
};

Measure measure_start() {
    t3_restart();
    return {t3_ticks, get_apb_bus_freq_hz() / 1000};
}

u64 measure_ticks(const Measure& m) {
    t3_update();
    return t3_ticks - m.start;
}

bool measure_reached(const Measure& m, u32 ms) {
    u64 ticks = measure_ticks(m);
    if (m.ticks_per_ms == 0) return true;
    return ticks >= u64{ms} * m.ticks_per_ms;
}

// Waits ms on a running measure without restarting it.
void measure_pause(const Measure& m, u32 ms) {
    if (m.ticks_per_ms == 0) return;
    u64 until = measure_ticks(m) + u64{ms} * m.ticks_per_ms;
    while (measure_ticks(m) < until) {
    }
}

// ---- driver state ----------------------------------------------------------------------

sdmmc_card card;
alignas(1024) u8 safe_buf[2 * SECTOR];  // one window, never across a 512 KB boundary
u32 G_bld_mmc_rca = 1;

u32 rd32(u32 off) { return reg_read32(sd_base + off); }
u16 rd16(u32 off) { return reg_read16(sd_base + off); }
u8 rd8(u32 off) { return reg_read8(sd_base + off); }
void wr32(u32 off, u32 v) { reg_write32(sd_base + off, v); }
void wr16(u32 off, u16 v) { reg_write16(sd_base + off, v); }
void wr8(u32 off, u8 v) { reg_write8(sd_base + off, v); }

void wait_present_clear(u32 bit) {
    while (rd32(SD_PRESENT) & bit) {
    }
}

// The command phase of a transfer, without a bound: until the command
// completes or an error shows; leaves both status values read last.
void wait_command_phase(u16& n, u16& e) {
    do {
        n = rd16(SD_NORMAL_STATUS);
        e = rd16(SD_ERROR_STATUS);
    } while (!(n & STATUS_CMD_COMPLETE) && e == 0);
}

// Writes both status registers back with the values they hold, clearing them;
// the normal bits in `keep` stay set.
void clear_status(u16 keep = 0) {
    u16 n = rd16(SD_NORMAL_STATUS);
    u16 e = rd16(SD_ERROR_STATUS);
    wr16(SD_NORMAL_STATUS, static_cast<u16>(n & ~keep));
    wr16(SD_ERROR_STATUS, e);
}

void reset_line(u8 which, u32 present_bit) {
    wr8(SD_SOFT_RESET, which);
    wait_present_clear(present_bit);
}

void print_hex_line(const char* head, u32 v, const char* tail) {
    uart_putstr(head);
    uart_puthex(v);
    uart_putstr(tail);
}

bool slot_known(int slot) {
    return slot == SDMMC_SLOT_SD0 || slot == SDMMC_SLOT_SD1 || slot == SDMMC_SLOT_SD0_ALT;
}

// Bit 0 of the flash I/O control register for the slot (slot 0, before any
// identification, leaves it alone), and the flash DMA control bits of the
// SD/MMC side.
void select_slot_bits(u32 slot) {
    if (slot == static_cast<u32>(SDMMC_SLOT_SD0_ALT))
        reg_set_bits32(FIO_BASE + FIO_CTR, FIO_CTR_SD_SLOT11);
    else if (slot == static_cast<u32>(SDMMC_SLOT_SD0) || slot == static_cast<u32>(SDMMC_SLOT_SD1))
        reg_clr_bits32(FIO_BASE + FIO_CTR, FIO_CTR_SD_SLOT11);
    reg_set_bits32(FIO_BASE + FIO_DMACTR, FIO_DMACTR_SD_BITS);
}

u32 card_address(u32 sector) { return sector_mode == 1 ? sector : sector * SECTOR; }

bool in_one_window(u32 addr, u32 len) { return (addr / DMA_WINDOW) == ((addr + len - 1) / DMA_WINDOW); }

// ---- one command -----------------------------------------------------------------------

// `keep` names normal status bits that the write-back after a command that
// succeeded leaves set, for a caller that waits for them next (the end of
// an erase's busy, which may already have come).
int sdmmc_command(u16 word, u32 arg, u32 timeout_ms, u16 keep = 0) {
    wait_present_clear(PRESENT_CMD_INHIBIT);
    wr32(SD_ARGUMENT, arg);
    wr16(SD_COMMAND, word);
    Measure m = measure_start();
    u16 n = 0, e = 0;
    bool timed_out = false;
    for (;;) {
        n = rd16(SD_NORMAL_STATUS);
        e = rd16(SD_ERROR_STATUS);
        if (measure_reached(m, timeout_ms)) {
            timed_out = true;
            break;
        }
        if ((n & (STATUS_CMD_COMPLETE | STATUS_ERROR)) || e) break;
    }
    u16 err = rd16(SD_ERROR_STATUS);
    const bool failed = timed_out || err != 0 || (n & STATUS_ERROR);
    clear_status(failed ? 0 : keep);
    if (timed_out) print_hex_line("sdmmc_command( 0x", word, " ) timeout\r\n");
    if (err == 0 && !(n & STATUS_ERROR)) {
        if (!timed_out) return 0;
        // The command may still be out: free the command line for the next.
        reset_line(RESET_CMD, PRESENT_CMD_INHIBIT);
        return -1;
    }
    reset_line(RESET_CMD, PRESENT_CMD_INHIBIT);
    print_hex_line("sdmmc_command( 0x", word, " ) [ 0x");
    uart_puthex(err);
    uart_putstr(" , 0x");
    uart_puthex(n);
    uart_putstr(" ] failed\r\n");
    return -2;
}

u32 response(u32 i) { return rd32(SD_RESPONSE + 4 * i); }

// ---- one DMA transfer ------------------------------------------------------------------

// The data phase of a transfer, at most TO_DATA ms: true once the transfer
// completes or an error shows, false when neither came in time. With
// `tend_dma` (a sector read) each look also clears the normal bits it
// saw (0 into the error half), resumes the DMA when it stopped at a
// boundary, and pauses READ_PAUSE_MS.
bool wait_data_phase(bool tend_dma) {
    Measure m = measure_start();
    for (;;) {
        u16 n = rd16(SD_NORMAL_STATUS);
        u16 e = rd16(SD_ERROR_STATUS);
        if (tend_dma) {
            wr32(SD_NORMAL_STATUS, n);
            if (n & STATUS_DMA_INT) wr32(SD_SDMA_ADDR, rd32(SD_SDMA_ADDR));
            measure_pause(m, READ_PAUSE_MS);
        }
        if ((n & STATUS_XFER_COMPLETE) || e != 0) return true;
        if (measure_reached(m, TO_DATA)) return false;
    }
}

int dma_transfer(bool write, u32 sector, u32 count, u8* buf) {
    const u32 addr = reinterpret_cast<u32>(buf);
    const u32 len = count * SECTOR;
    if (!in_one_window(addr, len)) {
        uart_putstr("WARNING: crosses 512KB DMA boundary!\r\n");
        return -1;
    }
    if (write)
        clean_d_cache(addr, len);
    else
        clean_flush_d_cache(addr, len);
    wait_present_clear(PRESENT_CMD_INHIBIT);
    wait_present_clear(PRESENT_DATA_INHIBIT);
    wr32(SD_SDMA_ADDR, addr);
    wr32(SD_ARGUMENT, card_address(sector));
    u16 mode, word;
    if (count == 1) {
        wr16(SD_BLK_COUNT, 0);
        mode = write ? MODE_WRITE_ONE : MODE_READ_ONE;
        word = write ? CMD24_WRITE_ONE : CMD17_READ_ONE;
    } else {
        wr16(SD_BLK_COUNT, static_cast<u16>(count));
        mode = write ? MODE_WRITE_MULTI : MODE_READ_MULTI;
        word = write ? CMD25_WRITE_MULTI : CMD18_READ_MULTI;
    }
    wr16(SD_XFER_MODE, mode);
    clear_status();  // no stale bit may end the waits below early
    wr16(SD_COMMAND, word);

    // The command phase.
    u16 n, e;
    wait_command_phase(n, e);

    // The data phase, at most 5000 ms; a read tends its DMA on the way.
    const bool done = !(write && e != 0) && wait_data_phase(!write);

    u16 err = rd16(SD_ERROR_STATUS);
    clear_status();
    if (err == 0 && done) return 0;
    // An error status, or a data phase that neither completed nor failed in
    // time: the lines are reset in both cases.
    print_hex_line(write ? "sdmmc_write_sector() failed (0x" : "sdmmc_read_sector() failed (0x", err,
                   ")\r\n");
    reset_line(RESET_CMD, PRESENT_CMD_INHIBIT);
    reset_line(RESET_DATA, PRESENT_DATA_INHIBIT);
    return -1;
}

// ---- splitting at 512 KB windows of the buffer --------------------------------------

void copy(u8* dst, const u8* src, u32 n) {
    for (u32 i = 0; i < n; ++i) dst[i] = src[i];
}

int sector_via_safe_buf(bool write, u32 sector, u8* buf, bool copy_out_on_failure) {
    if (write) copy(safe_buf, buf, SECTOR);
    int r = dma_transfer(write, sector, 1, safe_buf);
    if (!write && (r >= 0 || copy_out_on_failure)) copy(buf, safe_buf, SECTOR);
    return r;
}

int split_transfer(bool write, u32 sector, u32 count, u8* buf) {
    if (count == 0) return 0;
    if (count == 1) {
        if (in_one_window(reinterpret_cast<u32>(buf), SECTOR))
            return dma_transfer(write, sector, 1, buf);
        return sector_via_safe_buf(write, sector, buf, true);
    }
    int r = 0;
    u32 i = 0;
    while (i < count) {
        u8* p = buf + i * SECTOR;
        u32 a = reinterpret_cast<u32>(p);
        if (!in_one_window(a, SECTOR)) {
            r = sector_via_safe_buf(write, sector + i, p, false);
            if (r < 0) return r;
            ++i;
            continue;
        }
        u64 window_end = (u64{a} / DMA_WINDOW + 1) * DMA_WINDOW;
        u32 fit = static_cast<u32>((window_end - a) / SECTOR);
        u32 run = count - i < fit ? count - i : fit;
        r = dma_transfer(write, sector + i, run, p);
        if (r < 0) return r;
        i += run;
    }
    return r;
}

int whole_request(bool write, u32 sector, u32 count, u8* buf) {
    select_slot_bits(card.slot);
    int r = 0;
    while (count > 0) {
        u32 n = count < PIECE_SECTORS ? count : PIECE_SECTORS;
        r = split_transfer(write, sector, n, buf);
        if (r < 0) return r;
        sector += n;
        buf += n * SECTOR;
        count -= n;
    }
    return r;
}

// ---- bring-up and identification ---------------------------------------------------

void wait_clock_stable() {
    while (!(rd16(SD_CLOCK_CTL) & CLOCK_STABLE)) {
    }
}

void host_bring_up() {
    wr8(SD_SOFT_RESET, RESET_ALL);
    while (rd8(SD_SOFT_RESET) != 0) {
    }
    wr8(SD_POWER_CTL, POWER_ON);
    wr8(SD_TIMEOUT_CTL, TIMEOUT_VALUE);
    wr16(SD_CLOCK_CTL, CLOCK_IDENT);
    wait_clock_stable();
    wr16(SD_NORMAL_ENABLE, NORMAL_ENABLES);
    wr16(SD_NORMAL_SIGNAL, NORMAL_ENABLES);
    wr16(SD_ERROR_ENABLE, ERROR_ENABLES);
    wr16(SD_ERROR_SIGNAL, ERROR_ENABLES);
}

// Bits hi..lo of the 128-bit CSD (csd[0] holds bits 127..96).
u32 csd_bits(unsigned hi, unsigned lo) {
    u32 v = 0;
    for (unsigned b = hi + 1; b-- > lo;) {
        u32 word = card.csd[3 - b / 32];
        v = (v << 1) | ((word >> (b % 32)) & 1);
    }
    return v;
}

void zero_card() {
    u8* p = reinterpret_cast<u8*>(&card);
    for (u32 i = 0; i < sizeof card; ++i) p[i] = 0;
}

u32 le32(const u8* p) { return p[0] | (u32{p[1]} << 8) | (u32{p[2]} << 16) | (u32{p[3]} << 24); }

// The result of an attempt that must not be repeated.
constexpr int ATTEMPT_FINAL = -3;

int read_ext_csd() {
    const u32 addr = reinterpret_cast<u32>(card.ext_csd);
    if (!in_one_window(addr, sizeof card.ext_csd)) {
        uart_putstr("WARNING: crosses 512KB DMA boundary!\r\n");
        return -1;
    }
    clean_flush_d_cache(addr, sizeof card.ext_csd);
    wait_present_clear(PRESENT_CMD_INHIBIT);
    wait_present_clear(PRESENT_DATA_INHIBIT);
    clear_status();
    wr32(SD_SDMA_ADDR, addr);
    wr32(SD_ARGUMENT, 0);
    wr16(SD_BLK_SIZE, BLOCK_SIZE_512_BOUNDARY_512K);
    wr16(SD_BLK_COUNT, 0);
    wr16(SD_XFER_MODE, MODE_READ_ONE);
    wr16(SD_COMMAND, CMD8_SEND_EXT_CSD);
    u16 n, e;
    wait_command_phase(n, e);
    const bool done = wait_data_phase(false);
    u16 err = rd16(SD_ERROR_STATUS);
    clear_status();
    flush_d_cache(addr, sizeof card.ext_csd);
    if (err != 0) {
        print_hex_line("mmc_send_ext_csd() failed (0x", err, ")\r\n");
        return -1;
    }
    if (!done) {  // neither complete nor failed in time: the buffer was never filled
        print_hex_line("mmc_send_ext_csd() failed (0x", err, ")\r\n");
        reset_line(RESET_CMD, PRESENT_CMD_INHIBIT);
        reset_line(RESET_DATA, PRESENT_DATA_INHIBIT);
        return -1;
    }
    u32 sec_count = le32(card.ext_csd + EXT_CSD_SEC_COUNT);
    // A card that leaves SEC_COUNT at 0 keeps the capacity of its CSD.
    if (sec_count != 0) card.capacity_bytes = u64{sec_count} * SECTOR;
    return 0;
}

int sd_power_up_poll() {
    u32 resp = 0;
    for (u32 i = 0; i < SD_POLLS; ++i) {
        sdmmc_command(CMD55_APP_CMD, card.rca << 16, TO_SHORT);
        int r = sdmmc_command(ACMD41_SD_OP_COND, card.ocr_arg | (card.hcs << 30), TO_SHORT);
        if (r < 0) return r;
        resp = response(0);
        if (resp & OCR_BUSY_DONE) break;
    }
    if (!(resp & OCR_BUSY_DONE)) return -1;
    card.sector_addressed = sector_mode = (resp & OCR_HIGH_CAPACITY) ? 1 : 0;
    return 0;
}

int mmc_power_up() {
    card.is_mmc = 1;
    if (card.attempt == 0) {
        rct_set_sd_pll(MMC_DATA_HZ);
        card.clock_hz = MMC_DATA_HZ;
    }
    int r = sdmmc_command(CMD0_GO_IDLE, 0, TO_LONG);
    if (r < 0) return r;
    u32 resp = 0;
    for (u32 i = 0; i < MMC_POLLS; ++i) {
        card.ocr_arg = OCR_MMC;
        r = sdmmc_command(CMD1_SEND_OP_COND, card.ocr_arg, TO_LONG);
        if (r < 0) return r;
        resp = response(0);
        if (resp & OCR_BUSY_DONE) break;
    }
    if (!(resp & OCR_BUSY_DONE)) return -1;
    // The card's own answer decides its addressing, whatever an earlier card
    // left in sector_mode.
    sector_mode = (resp & OCR_HIGH_CAPACITY) ? 1 : 0;
    return 0;
}

// Everything from CMD2 on: addresses, CSD, selection, bus width, block
// length, data clock, test reads and, for MMC from version 4, EXT_CSD.
int identify_selected() {
    int r = sdmmc_command(CMD2_ALL_SEND_CID, 0, TO_SHORT);
    if (r < 0) return r;
    u32 arg = 0;
    if (card.is_mmc) {
        card.rca = G_bld_mmc_rca++;
        arg = card.rca << 16;
    }
    r = sdmmc_command(CMD3_RELATIVE_ADDR, arg, TO_SHORT);
    if (r < 0) return r;
    if (card.rca == 0) card.rca = response(0) >> 16;
    r = sdmmc_command(CMD9_SEND_CSD, card.rca << 16, TO_SHORT);
    if (r < 0) return r;
    // The host drops the CRC byte: each word moves up by 8 bits and takes the
    // top byte of the word below it.
    u32 w[4];
    for (u32 i = 0; i < 4; ++i) w[i] = response(i);
    card.csd[0] = (w[3] << 8) | (w[2] >> 24);
    card.csd[1] = (w[2] << 8) | (w[1] >> 24);
    card.csd[2] = (w[1] << 8) | (w[0] >> 24);
    card.csd[3] = w[0] << 8;

    card.spec_version = static_cast<u8>(csd_bits(125, 122));
    card.read_bl_len = static_cast<u8>(csd_bits(83, 80));
    if (card.sector_addressed == 0) {
        card.c_size = csd_bits(73, 62);
        card.c_size_mult = static_cast<u8>(csd_bits(49, 47));
        card.capacity_bytes = (u64{card.c_size + 1} << (card.c_size_mult + 2)) << card.read_bl_len;
    } else {
        u32 c_size = csd_bits(69, 48);
        if (c_size > CSD_C_SIZE_16BIT_MAX) {
            // Stored layouts are placed from the end of a card measured in 16
            // bits of C_SIZE; a larger card is refused rather than mis-sized.
            print_hex_line("sdmmc: card too large (C_SIZE 0x", c_size, ")\r\n");
            return ATTEMPT_FINAL;
        }
        card.c_size = c_size;
        card.capacity_bytes = u64{card.c_size + 1} * 524288u;
    }

    wr8(SD_HOST_CTL, HOST_CTL_1BIT);
    {
        // While the card reports that it is programming, at most 1000 ms.
        Measure m = measure_start();
        for (;;) {
            if (sdmmc_command(CMD13_SEND_STATUS, card.rca << 16, TO_SHORT) < 0) break;
            if (((response(0) >> 9) & 0xf) != CARD_STATE_PROGRAMMING) break;
            if (measure_reached(m, TO_STATUS_WAIT)) return -1;
        }
    }
    int selected = sdmmc_command(CMD7_SELECT, card.rca << 16, TO_SHORT);

    if (!card.is_mmc) {
        sdmmc_command(CMD55_APP_CMD, card.rca << 16, TO_SHORT);
        sdmmc_command(ACMD42_CARD_DETECT, 0, TO_LONG);
        sdmmc_command(CMD55_APP_CMD, card.rca << 16, TO_SHORT);
        sdmmc_command(ACMD6_BUS_WIDTH, SD_BUS_WIDTH_4, TO_LONG);
        wr8(SD_HOST_CTL, HOST_CTL_4BIT);
    } else if (card.spec_version > 3) {
        bool skip_width = false;
        if (card.clock_hz >= HS_MIN_HZ) {
            sdmmc_command(CMD6_SWITCH, MMC_SWITCH_HS_TIMING, TO_LONG);
            if (selected < 0) skip_width = true;
        }
        if (!skip_width) {
            if (card.attempt == 0) {
                if (sdmmc_command(CMD6_SWITCH, MMC_SWITCH_BUS_8BIT, TO_SWITCH) == 0)
                    wr8(SD_HOST_CTL, HOST_CTL_8BIT);
            } else {
                bool ok = sdmmc_command(CMD6_SWITCH, MMC_SWITCH_BUS_4BIT, TO_SWITCH) == 0;
                wr8(SD_HOST_CTL, ok ? HOST_CTL_4BIT : HOST_CTL_1BIT);
            }
        }
    }

    sdmmc_command(CMD16_BLOCKLEN, SECTOR, TO_SHORT);
    wr16(SD_CLOCK_CTL, rd16(SD_CLOCK_CTL) & ~CLOCK_ENABLES);
    rct_set_sd_pll(card.clock_hz);
    wr16(SD_CLOCK_CTL, CLOCK_DATA);
    wait_clock_stable();
    wr16(SD_BLK_SIZE, BLOCK_SIZE_512_BOUNDARY_512K);

    bool test_failed = sdmmc_read_sector(0, 1, safe_buf) < 0 || sdmmc_read_sector(0, 2, safe_buf) < 0;
    if (test_failed) card.clock_hz -= CLOCK_STEP_HZ;
    if (!card.is_mmc || card.spec_version <= 3) return test_failed ? -1 : 0;
    return read_ext_csd();
}

int identification_attempt(int kind) {
    card.hcs = 0;
    card.rca = 0;
    card.ocr_arg = OCR_SD_DEFAULT;
    int r = sdmmc_command(CMD0_GO_IDLE, 0, TO_SHORT);
    reset_line(RESET_DATA, PRESENT_DATA_INHIBIT);
    if (r < 0) return r;

    bool probe_if_cond = true;
    switch (kind) {
    case SDMMC_KIND_SD:
        sector_mode = 0;
        r = sd_power_up_poll();
        return r < 0 ? r : identify_selected();
    case SDMMC_KIND_SDHC:
        card.hcs = 1;
        sector_mode = 1;
        break;
    case SDMMC_KIND_MMC:
        sector_mode = 0;
        probe_if_cond = false;
        break;
    case SDMMC_KIND_MMC_HC:
        card.ocr_arg = OCR_MMC;
        sector_mode = 1;
        probe_if_cond = false;
        break;
    default:
        break;
    }
    if (probe_if_cond) {
        if (sdmmc_command(CMD8_SEND_IF_COND, IF_COND_PATTERN, TO_SHORT) == 0) {
            card.hcs = 1;
            sector_mode = 1;
        } else {
            r = sdmmc_command(CMD0_GO_IDLE, 0, TO_SHORT);
            if (r < 0) return r;
        }
        bool sd = sdmmc_command(CMD55_APP_CMD, card.rca << 16, TO_SHORT) >= 0 &&
                  sdmmc_command(ACMD41_SD_OP_COND, card.ocr_arg | (card.hcs << 30), TO_SHORT) >= 0;
        if (sd) {
            u32 resp = response(0);
            card.ocr_arg = resp;
            if (resp & OCR_BUSY_DONE) {
                // Ready at the first reply: no further poll.
                card.sector_addressed = sector_mode = (resp & OCR_HIGH_CAPACITY) ? 1 : 0;
            } else {
                r = sd_power_up_poll();
                if (r < 0) return r;
            }
            return identify_selected();
        }
    }
    r = mmc_power_up();
    return r < 0 ? r : identify_selected();
}

}  // namespace

const sdmmc_card* sdmmc_get_card() { return &card; }

int sdmmc_init(int slot, int kind) {
    t3_restart();
    reg_write32(TIMER_BASE + TIMER3_MATCH1, 0);
    reg_write32(TIMER_BASE + TIMER3_MATCH2, 0);
    if (!slot_known(slot)) return -1;

    sd_base = slot == SDMMC_SLOT_SD1 ? SD_HOST1 : SD_HOST0;
    rct_set_sd_pll(IDENT_HZ);
    select_slot_bits(static_cast<u32>(slot));
    Measure m = measure_start();
    while (!measure_reached(m, BRINGUP_WAIT_MS)) {
    }
    host_bring_up();
    zero_card();
    card.clock_hz = SD_DATA_HZ;
    card.slot = static_cast<u32>(slot);

    int r = -1;
    for (;;) {
        r = identification_attempt(kind);
        if (r >= 0) return 0;
        if (r == ATTEMPT_FINAL || card.attempt >= ATTEMPTS - 1) break;
        ++card.attempt;
        host_bring_up();
    }
    uart_putstr("sdmmc init fail\r\n");
    return r == ATTEMPT_FINAL ? -1 : r;
}

u32 sdmmc_get_total_sectors() { return static_cast<u32>(card.capacity_bytes >> 9); }

int sdmmc_read_sector(u32 sector, u32 count, u8* buf) { return whole_request(false, sector, count, buf); }

int sdmmc_write_sector(u32 sector, u32 count, const u8* buf) {
    // The buffer is only read; the shared split path takes one pointer type.
    return whole_request(true, sector, count, const_cast<u8*>(buf));
}

int sdmmc_erase_sector(u32 start, u32 count) { return __sdmmc_erase_sector(start, count); }

int __sdmmc_erase_sector(u32 start, u32 count) {
    if (count == 0) return 0;
    u32 total = sdmmc_get_total_sectors();
    if (start > total || count > total - start) {
        uart_putstr("sdmmc_erase_sector() wrong argument");
        return -1;
    }
    select_slot_bits(card.slot);
    int r = sdmmc_command(card.is_mmc ? CMD35_ERASE_GROUP_START : CMD32_ERASE_START,
                          card_address(start), TO_DATA);
    if (r < 0) return r;
    r = sdmmc_command(card.is_mmc ? CMD36_ERASE_GROUP_END : CMD33_ERASE_END,
                      card_address(start + count - 1), TO_DATA);
    if (r < 0) return r;
    // A busy shorter than one poll has raised transfer complete by the time
    // CMD38's status is written back: that bit stays for the wait below.
    r = sdmmc_command(CMD38_ERASE, 0, TO_DATA, STATUS_XFER_COMPLETE);
    if (r < 0) return r;
    // The card is busy while it erases, for as long as the range takes:
    // wait until transfer complete or an error status shows (bit 15 of the
    // normal status is set while any error status bit is). The next
    // transfer waits on the data-inhibit bit anyway, so a bound here would
    // only report an erase that is still running as failed.
    u16 n;
    do {
        n = rd16(SD_NORMAL_STATUS);
    } while (!(n & (STATUS_XFER_COMPLETE | STATUS_ERROR)));
    clear_status();
    return (n & STATUS_ERROR) ? -1 : r;
}
