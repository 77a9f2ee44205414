// SD/MMC host driver: identifies one card in a slot (SD, SDHC, MMC/eMMC),
// brings it to 512-byte blocks and its widest bus, and moves runs of
// 512-byte sectors by single-buffer DMA. Every command and data phase is
// polled; the millisecond time-outs run on timer 3, which this driver alone
// programs.
//
// Results: 0 on success, negative on failure (callers test the sign only).
#pragma once

#include "bld/types.h"

// Card slots: 3 and 11 on the host at 0x60002000 (bit 0 of the flash I/O
// control register clear / set), 4 on the host at 0x6000c000.
constexpr int SDMMC_SLOT_SD0 = 3;
constexpr int SDMMC_SLOT_SD1 = 4;
constexpr int SDMMC_SLOT_SD0_ALT = 11;

// Identification kinds: 0 automatic; 1 SD standard capacity; 2 SDHC; 3 MMC;
// 4 MMC high capacity (above 4: automatic).
constexpr int SDMMC_KIND_AUTO = 0;
constexpr int SDMMC_KIND_SD = 1;
constexpr int SDMMC_KIND_SDHC = 2;
constexpr int SDMMC_KIND_MMC = 3;
constexpr int SDMMC_KIND_MMC_HC = 4;

// The card state, zeroed at the start of every sdmmc_init.
struct sdmmc_card {
    u32 hcs;               // the host announces high capacity (ACMD41 bit 30)
    u32 rca;               // relative card address
    u32 ocr_arg;           // operating conditions sent; for SD the card's OCR
    u32 sector_addressed;  // an SD card reported high capacity: CSD version 2
    u32 csd[4];            // CSD, most significant word first, CRC byte 0
    u64 capacity_bytes;
    u32 clock_hz;          // data-transfer clock to set
    u8 attempt;            // failed identification attempts so far
    u8 is_mmc;
    u32 slot;
    u8 spec_version;       // CSD bits 125:122
    u8 read_bl_len;        // CSD bits 83:80
    u32 c_size;
    u8 c_size_mult;        // CSD bits 49:47
    // Read by DMA in one run: aligned to its own size, which divides a 512 KB
    // window, so that it never crosses one wherever the card state is placed.
    alignas(512) u8 ext_csd[512];
};

// Selects the host of the slot, brings it up and identifies the card; 0, or
// -1 for a slot other than 3, 4 and 11, or the last attempt's negative
// result after four attempts.
int sdmmc_init(int slot, int kind);
// Capacity in 512-byte sectors (0 before an identification).
u32 sdmmc_get_total_sectors();
// count sectors from `sector` into / from buf; a count of 0 does nothing and
// returns 0.
int sdmmc_read_sector(u32 sector, u32 count, u8* buf);
int sdmmc_write_sector(u32 sector, u32 count, const u8* buf);
// Erases count sectors from start with the card's erase commands.
int sdmmc_erase_sector(u32 start, u32 count);
int __sdmmc_erase_sector(u32 start, u32 count);

// The driver's card state, for inspection.
const sdmmc_card* sdmmc_get_card();
// 1: transfers address the card by sector number; 0: by byte (sector x 512).
extern u32 sector_mode;
// The selected host block (0x60002000 at start-up).
extern u32 sd_base;
