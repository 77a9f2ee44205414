// Register map of the flash I/O block's NAND controller and of the DMA
// engine beside it, shared by the driver and by chip identification: offsets
// from a named base, and the few command codes and flags both use.
#pragma once

#include "bld/types.h"

// NAND controller.
constexpr u32 FIO_BASE = 0x60001000;
constexpr u32 FIO_CTR = 0x000;      // flash I/O control
constexpr u32 FIO_DMACTR = 0x080;   // flash DMA control
constexpr u32 FIO_DMAADR = 0x084;   // flash DMA address (flash byte address)
constexpr u32 FIO_DMASTA = 0x08c;   // flash DMA status
constexpr u32 NAND_CTR = 0x120;     // NAND control
constexpr u32 NAND_CMD = 0x124;     // NAND command
constexpr u32 NAND_TIM0 = 0x128;    // NAND timing 0; timing i at NAND_TIM0 + 4 i
constexpr u32 NAND_STA = 0x140;     // NAND status
constexpr u32 NAND_ID = 0x144;      // ID bytes, maker in bits 31-24
constexpr u32 NAND_INT = 0x150;     // NAND done flag

constexpr u32 NAND_CMD_RESET = 0x2;
constexpr u32 NAND_CMD_READ_ID = 0xa;
constexpr u32 NAND_INT_DONE = 1u << 0;  // the command has completed

// DMA engine.
constexpr u32 DMA_BASE = 0x60012000;
constexpr u32 DMA_CHAN0_CTR = 0x300;
constexpr u32 DMA_CHAN0_SRC = 0x304;
constexpr u32 DMA_CHAN0_DST = 0x308;
constexpr u32 DMA_CHAN0_STA = 0x30c;
constexpr u32 DMA_CHAN0_DA = 0x380;  // descriptor address
constexpr u32 DMA_INT = 0x3f0;       // interrupt status

// The flash data port that the DMA engine reads and writes.
constexpr u32 FIO_DATA_PORT = 0x60000000;

// Chip-select enable of the further dies.
constexpr u32 FIO_CS_BASE = 0x6000b000;
constexpr u32 FIO_CS_ENABLE = 0x04c;
constexpr u32 CS_ENABLE_MULTI_DIE = 1u << 2;

// Chip-select pins of dies 1 to 3.
constexpr u32 PIN_CS_DIE1 = 47;
constexpr u32 PIN_CS_DIE2 = 52;
constexpr u32 PIN_CS_DIE3 = 53;
