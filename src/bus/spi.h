// SPI master: the synchronous serial controller at 0x70002000, polled, with
// one configuration record per chip select. Transfers fill the 16-frame
// transmit FIFO before the chip select starts them and top it up while the
// frames go out. The front-panel LCD on chip select 0 is the only user.
#pragma once

#include "bld/types.h"

// The setting of one chip select, as spi_master_config leaves it.
struct spi_config {
    u8 mode;        // 0 to 8
    u8 cpol;        // clock polarity, (mode >> 1) & 1
    u8 cpha;        // clock phase, mode & 1
    u8 frm_format;  // spi_frm_format[mode]
    u8 dfs;         // frame length in bits minus 1
    u8 cfs;         // control-frame-size field (frame format 2)
    u16 divider;    // clock divider
    u32 baud;       // requested bit rate in Hz
    u8 handshake;   // modes 5 to 8 only
    u8 direction;   // modes 5 to 8 only: 1 transmit, 0 receive (set per transfer)
    u8 sequential;  // modes 5 to 8 only
};

constexpr u32 SPI_CHIP_SELECTS = 8;
constexpr u32 SPI_MODES = 9;

// One record per chip select of master 0 (index cs + master x 8).
extern spi_config spi_ctrl_info[SPI_CHIP_SELECTS];
// The GPIO pin of each chip select.
extern const u8 spi_gpio_map[SPI_CHIP_SELECTS];
// Frame format by mode.
extern const u8 spi_frm_format[SPI_MODES];

// Polls of the idle wait before a transfer gives up on a busy controller;
// 0x10000000 (tests lower it).
extern u32 spi_idle_wait_polls;

// Fills the record of (master, cs): the mode and what derives from it, the
// frame-size fields (frame_sizes & 0xf, frame_sizes >> 4), the baud rate and
// the clock divider (never below 2); then hands the chip select's pin to the
// controller. 0, or -1 with nothing changed for a master other than 0, a
// chip select above 7 or a mode above 8.
int spi_master_config(u8 master, u8 cs, u8 mode, u8 frame_sizes, u32 baud);

// Sends count frames. 0, or -1 on a transmit FIFO overflow, a controller
// still busy at the end of an idle wait, or arguments outside the records.
int spi_master_write(u8 master, u8 cs, const u16* frames, u16 count);
// Receives count frames into buf. 0, or -1 (also when the wait for frames
// was given up).
int spi_master_read(u8 master, u8 cs, u16* buf, u16 count);
// Sends tx_count frames and receives up to rx_count; frame formats 0 and 1
// only. 0 or -1.
int spi_master_write_read(u8 master, u8 cs, const u16* tx, u16* rx, u16 tx_count, u16 rx_count);

// Do nothing.
void spi_init(u32 boot_from);
void spi_slave_handler();
void spi_config_ena_pin_polarity();
