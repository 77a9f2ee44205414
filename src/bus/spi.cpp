// SPI master driver (see spi.h).
#include "bus/spi.h"

#include "bld/divide.h"
#include "bld/gpio.h"
#include "bld/reg.h"
#include "hal/rct.h"

spi_config spi_ctrl_info[SPI_CHIP_SELECTS];
const u8 spi_gpio_map[SPI_CHIP_SELECTS] = {5, 6, 48, 49, 88, 89, 90, 91};
const u8 spi_frm_format[SPI_MODES] = {0, 0, 0, 0, 1, 2, 2, 2, 2};

constexpr u32 SPI_IDLE_WAIT_POLLS = 0x10000000;
u32 spi_idle_wait_polls = SPI_IDLE_WAIT_POLLS;

namespace {

constexpr u32 SSI_BASE = 0x70002000;
constexpr u32 SSI_CTRLR0 = SSI_BASE + 0x00;
constexpr u32 SSI_CTRLR1 = SSI_BASE + 0x04;  // frames to receive minus 1
constexpr u32 SSI_ENR = SSI_BASE + 0x08;
constexpr u32 SSI_FF2_CTRL = SSI_BASE + 0x0c;  // frame-format-2 control
constexpr u32 SSI_SER = SSI_BASE + 0x10;       // slave select: writing it starts
constexpr u32 SSI_BAUDR = SSI_BASE + 0x14;
constexpr u32 SSI_TXFTLR = SSI_BASE + 0x18;
constexpr u32 SSI_RXFTLR = SSI_BASE + 0x1c;
constexpr u32 SSI_TXFLR = SSI_BASE + 0x20;  // frames waiting to go out
constexpr u32 SSI_RXFLR = SSI_BASE + 0x24;  // frames waiting to be read
constexpr u32 SSI_SR = SSI_BASE + 0x28;
constexpr u32 SSI_IMR = SSI_BASE + 0x2c;
constexpr u32 SSI_ISR = SSI_BASE + 0x30;
constexpr u32 SSI_ICR = SSI_BASE + 0x48;  // reading it clears the interrupt status
constexpr u32 SSI_DR = SSI_BASE + 0x60;

constexpr u32 SR_BUSY = 1u << 0;
constexpr u32 SR_TX_ROOM = 1u << 1;
constexpr u32 SR_RX_WAITING = 1u << 3;

constexpr u32 ISR_TX_OVERFLOW = 1u << 1;
constexpr u32 ISR_RX_ERRORS = 0x1c;  // bits 2-4

constexpr u32 TMOD_TX_RX = 0x000;
constexpr u32 TMOD_TX = 0x100;
constexpr u32 TMOD_RX = 0x200;

// Frame format 2 control: bit 0 (sequential transfer) stays clear.
constexpr u32 FF2_TRANSMIT = 1u << 1;
constexpr u32 FF2_HANDSHAKE_SHIFT = 2;

constexpr u32 FIFO_FRAMES = 16;
constexpr u32 MIN_DIVIDER = 2;
constexpr u32 EMPTY_POLLS = 0xffffffff;
constexpr u8 FRAME_FORMAT_2 = 2;

bool valid(u8 master, u8 cs) { return master == 0 && cs < SPI_CHIP_SELECTS; }

u32 min_u32(u32 a, u32 b) { return a < b ? a : b; }

// Waits until the transmit FIFO is empty and the controller is not busy, at
// most spi_idle_wait_polls polls. False when the controller is still busy at
// the bound (a FIFO level left over on an idle controller does not count).
bool idle_wait() {
    bool busy = true;
    for (u32 i = 0; i < spi_idle_wait_polls; ++i) {
        u32 level = reg_read32(SSI_TXFLR);
        busy = (reg_read32(SSI_SR) & SR_BUSY) != 0;
        if (level == 0 && !busy) return true;
    }
    return !busy;
}

u32 control0(const spi_config& c, u32 tmod) {
    return c.dfs | tmod | (u32{c.cfs} << 12) | (u32{c.cpol} << 7) | (u32{c.cpha} << 6) |
           (u32{c.frm_format} << 4);
}

// Frame-format-2 control for a transfer in the given direction (modes 5 to
// 8); the record keeps the direction.
void set_ff2(spi_config& c, u8 transmit) {
    if (c.mode < 5) return;
    c.direction = transmit;
    reg_write32(SSI_FF2_CTRL, c.sequential | (transmit ? FF2_TRANSMIT : 0) |
                                  (u32{c.handshake} << FF2_HANDSHAKE_SHIFT));
}

// The end of every transfer: the chip released and the controller disabled.
int finish(bool failed) {
    reg_write32(SSI_SER, 0);
    reg_write32(SSI_ENR, 0);
    return failed ? -1 : 0;
}

// Reads the interrupt status, clears it and tells whether any of bits is set.
bool flagged(u32 bits) {
    bool f = (reg_read32(SSI_ISR) & bits) != 0;
    (void)reg_read32(SSI_ICR);
    return f;
}

}  // namespace

int spi_master_config(u8 master, u8 cs, u8 mode, u8 frame_sizes, u32 baud) {
    if (!valid(master, cs) || mode >= SPI_MODES) return -1;
    spi_config& c = spi_ctrl_info[cs];
    c.mode = mode;
    c.cpol = (mode >> 1) & 1;
    c.cpha = mode & 1;
    c.frm_format = spi_frm_format[mode];
    switch (mode) {
    case 5: c.handshake = 0; c.sequential = 0; break;
    case 6: c.handshake = 0; c.sequential = 1; break;
    case 7: c.handshake = 1; c.sequential = 0; break;
    case 8: c.handshake = 1; c.sequential = 1; break;
    default: break;  // modes 0 to 4 leave both as they were
    }
    c.dfs = frame_sizes & 0xf;
    c.cfs = frame_sizes >> 4;
    c.baud = baud;
    // The quotient raised to the next even number when odd; a divider below
    // 2 (baud 0, or a baud above the clock) would stop the clock.
    u32 divider = (udiv32(get_ssi_freq_hz(), baud) + 1) & 0xfffe;
    c.divider = static_cast<u16>(divider < MIN_DIVIDER ? MIN_DIVIDER : divider);
    gpio_config_hw(spi_gpio_map[cs]);
    return 0;
}

int spi_master_write(u8 master, u8 cs, const u16* frames, u16 count) {
    if (!valid(master, cs)) return -1;
    spi_config& c = spi_ctrl_info[cs];
    u32 first = min_u32(count, FIFO_FRAMES);
    u32 threshold = (first - 1) & 0xff;  // 255 for an empty write

    if (!idle_wait()) return finish(true);
    reg_write32(SSI_ENR, 0);
    reg_write32(SSI_CTRLR0, control0(c, TMOD_TX));
    set_ff2(c, 1);
    reg_write32(SSI_BAUDR, c.divider);
    reg_write32(SSI_TXFTLR, threshold);
    reg_write32(SSI_RXFTLR, 7);
    reg_write32(SSI_IMR, 3);
    reg_write32(SSI_ENR, 1);

    for (u32 i = 0; i < first; ++i) reg_write32(SSI_DR, frames[i]);
    reg_write32(SSI_SER, 1u << cs);
    for (u32 i = first; i < count; ++i) {
        while (!(reg_read32(SSI_SR) & SR_TX_ROOM)) {
            // wait until the transmit FIFO has room
        }
        reg_write32(SSI_DR, frames[i]);
    }
    if (!idle_wait()) return finish(true);
    return finish(flagged(ISR_TX_OVERFLOW));
}

int spi_master_read(u8 master, u8 cs, u16* buf, u16 count) {
    if (!valid(master, cs)) return -1;
    spi_config& c = spi_ctrl_info[cs];
    bool ff2 = c.frm_format == FRAME_FORMAT_2;

    reg_write32(SSI_CTRLR1, static_cast<u32>(count - 1) & 0xffff);
    if (!idle_wait()) return finish(true);
    reg_write32(SSI_ENR, 0);
    reg_write32(SSI_CTRLR0, control0(c, TMOD_RX));
    set_ff2(c, 0);
    reg_write32(SSI_BAUDR, c.divider);
    reg_write32(SSI_TXFTLR, 15);
    reg_write32(SSI_RXFTLR, 0);
    reg_write32(SSI_IMR, ff2 ? 3 : 0x1c);
    reg_write32(SSI_ENR, 1);

    u32 stored = 0;
    bool gave_up = false;
    if (!ff2) {
        reg_write32(SSI_DR, 0);
        reg_write32(SSI_SER, 1u << cs);
        u32 empty = 0;
        while (stored < count) {
            if (!(reg_read32(SSI_SR) & SR_RX_WAITING)) {
                if (++empty == EMPTY_POLLS) {
                    gave_up = true;
                    break;
                }
            } else if (reg_read32(SSI_RXFLR) != 0) {
                buf[stored++] = static_cast<u16>(reg_read32(SSI_DR));
                empty = 0;
            }
        }
    } else {
        // The control words sent are the frames of buf; received frames are
        // stored over them from buf[0] up.
        u32 words = c.sequential ? (count ? 1u : 0u) : count;
        u32 first = min_u32(words, FIFO_FRAMES);
        for (u32 i = 0; i < first; ++i) reg_write32(SSI_DR, buf[i]);
        reg_write32(SSI_SER, 1u << cs);
        for (u32 i = first; i < words; ++i) {
            while (!(reg_read32(SSI_SR) & SR_TX_ROOM)) {
                // wait until the transmit FIFO has room
            }
            reg_write32(SSI_DR, buf[i]);
            if (stored < count) {
                if (reg_read32(SSI_RXFLR) != 0) buf[stored++] = static_cast<u16>(reg_read32(SSI_DR));
            } else {
                (void)reg_read32(SSI_DR);
            }
        }
        u32 empty = 0;
        while (stored < count) {
            if (reg_read32(SSI_RXFLR) != 0) {
                buf[stored++] = static_cast<u16>(reg_read32(SSI_DR));
            } else if (++empty == EMPTY_POLLS) {
                break;
            }
        }
    }
    if (!idle_wait()) return finish(true);
    bool failed = flagged(ff2 ? ISR_TX_OVERFLOW : ISR_RX_ERRORS);
    return finish(failed || gave_up);
}

int spi_master_write_read(u8 master, u8 cs, const u16* tx, u16* rx, u16 tx_count, u16 rx_count) {
    if (!valid(master, cs)) return -1;
    spi_config& c = spi_ctrl_info[cs];
    if (c.frm_format == FRAME_FORMAT_2) return -1;

    if (!idle_wait()) return finish(true);
    reg_write32(SSI_ENR, 0);
    reg_write32(SSI_CTRLR0, control0(c, TMOD_TX_RX));
    set_ff2(c, 0);
    reg_write32(SSI_BAUDR, c.divider);
    reg_write32(SSI_TXFTLR, 15);
    reg_write32(SSI_RXFTLR, 0);
    reg_write32(SSI_IMR, 3);
    reg_write32(SSI_ENR, 1);

    u32 total = tx_count > rx_count ? tx_count : rx_count;
    u32 first = min_u32(total, FIFO_FRAMES);
    for (u32 p = 0; p < first; ++p) reg_write32(SSI_DR, p < tx_count ? tx[p] : 0);
    reg_write32(SSI_SER, 1u << cs);

    u32 stored = 0;
    for (u32 p = first; p < total; ++p) {
        while (!(reg_read32(SSI_SR) & SR_TX_ROOM)) {
            // wait until the transmit FIFO has room
        }
        reg_write32(SSI_DR, p < tx_count ? tx[p] : 0);
        if (stored < rx_count) {
            if (reg_read32(SSI_RXFLR) != 0) rx[stored++] = static_cast<u16>(reg_read32(SSI_DR));
        } else {
            (void)reg_read32(SSI_DR);
        }
    }
    u32 empty = 0;
    while (stored < rx_count) {
        u32 level = reg_read32(SSI_RXFLR);
        if (level > 0) {
            for (u32 i = 0; i < level; ++i) {
                u16 f = static_cast<u16>(reg_read32(SSI_DR));
                if (stored < rx_count) rx[stored++] = f;
            }
            empty = 0;
        } else if (++empty == EMPTY_POLLS) {
            break;
        }
    }
    if (!idle_wait()) return finish(true);
    return finish(flagged(ISR_TX_OVERFLOW));
}

void spi_init(u32) {}
void spi_slave_handler() {}
void spi_config_ena_pin_polarity() {}
