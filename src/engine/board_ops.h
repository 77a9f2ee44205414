// Operations of the storage, bus and front-panel subsystems that the update
// sequence calls.
#pragma once

#include "bld/types.h"

// SPI master set-up for the given boot-from bits.
void spi_init(u32 boot_from);

// Sector-media start-up on card slot `slot`; a negative slot lays out
// nothing. Negative on failure.
int sm_dev_init_flprog(int slot);

// NAND start-up: chip identification, partition block layout, a fresh
// bad-block table.
int nand_dev_init();

// Front panel: set-up, drawing a screen into the frame buffer, and drawing
// it and sending the frame buffer to the LCD.
void fp_init();
void fp_update(int fp_screen);
void fp_display(int fp_screen);

// Front-panel screens.
constexpr int FP_LOGO = 1;
constexpr int FP_BLANK = 2;
constexpr int FP_DOWNLOAD = 3;
constexpr int FP_UPDATING = 4;
constexpr int FP_FAILED = 5;
constexpr int FP_PROGRESS_100 = 11;
