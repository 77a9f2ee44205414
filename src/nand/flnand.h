// The NAND device state and the chip parameter record.
//
// `flnand` is the one record through which the whole program sees the NAND
// chip: its geometry, the controller register values chosen for it, the block
// range of every partition and the spare-data flag of the image being
// programmed. Chip identification fills it at start-up; the driver, the
// bad-block table, the spare-area rules and the engine read it.
#pragma once

#include "bld/types.h"

// Partition-indexed arrays cover part_id 0 to 19.
constexpr u32 NAND_PARTS = 20;

// Page geometries of the supported parts.
constexpr u32 NAND_MAIN_SMALL = 512;
constexpr u32 NAND_SPARE_SMALL = 16;
constexpr u32 NAND_PAGES_SMALL = 32;
constexpr u32 NAND_MAIN_LARGE = 2048;
constexpr u32 NAND_SPARE_LARGE = 64;
constexpr u32 NAND_PAGES_LARGE = 64;

// Dies a part can have (chip selects 0 to 3).
constexpr u32 NAND_MAX_BANKS = 4;

// Packed timing-register words, and the nanosecond slots they are made of.
constexpr u32 NAND_TIMING_WORDS = 6;
constexpr u32 NAND_TIMING_SLOTS = 23;

struct nand_device {
    u32 control;                    // NAND control-register word of the chip
    u32 timing[NAND_TIMING_WORDS];  // timing registers 0 to 5
    u32 banks;                      // dies that answered the bank probe, 0 to 4
    u32 blocks_per_bank;            // blocks of one die
    u32 main_size;                  // main-area bytes per page: 512 or 2048
    u32 spare_size;                 // spare bytes per page: 16 or 64
    u32 pages_per_block;            // 32 or 64
    u32 block_size;                 // main_size * pages_per_block
    u32 sblk[NAND_PARTS];           // first block of each partition
    u32 nblk[NAND_PARTS];           // block count of each partition; 0 = none
    u32 spare_data;                 // 1 while the image carries spare bytes per page
};
static_assert(sizeof(nand_device) == 4 * (14 + 2 * NAND_PARTS), "nand_device is 54 words");

extern nand_device flnand;

// The read-only parameter record of one NAND part: 52 32-bit words. The
// program reads `devices`, `control`, the four ID bytes, `main_size`,
// `spare_size`, `pages_per_block`, `blocks_per_bank`, `ecc_mode` and
// `timing_ns`; the other words are carried as part of the record.
struct nand_chip_record {
    const char* name;         // 0: the part's name text
    u32 one;                  // 1: 1 in every record, not read
    u32 devices;              // 2: dies of the part: 1, 2 or 4
    u32 control;              // 3: NAND control-register word
    u32 id_maker;             // 4: READ ID byte 0 (maker code)
    u32 id_device;            // 5: READ ID byte 1 (device code)
    u32 id_third;             // 6: READ ID byte 2
    u32 id_fourth;            // 7: READ ID byte 3
    u32 main_size;            // 8: 512 or 2048
    u32 spare_size;           // 9: 16 or 64
    u32 page_size;            // 10: main + spare: 528 or 2112
    u32 pages_per_block;      // 11: 32 or 64
    u32 blocks_per_plane;     // 12
    u32 blocks_per_zone;      // 13
    u32 blocks_per_bank;      // 14: blocks of one die
    u32 planes_per_bank;      // 15
    u32 total_blocks;         // 16: blocks of all dies
    u32 zones;                // 17
    u32 planes;               // 18
    u32 plane_mask;           // 19
    u32 plane_map;            // 20: 0 to 3
    u32 column_cycles;        // 21: 1 (512-byte pages) or 2
    u32 row_cycles;           // 22: 2 or 3
    u32 id_cycles;            // 23: READ ID bytes of the part: 1, 2 or 4
    u32 chip_width;           // 24: 8
    u32 chip_size_mb;         // 25: capacity of all dies in MiB
    u32 bus_width;            // 26: 8
    u32 banks;                // 27: equal to devices
    u32 ecc_mode;             // 28: 1: main areas in controller ECC mode
    u32 timing_ns[NAND_TIMING_SLOTS];  // 29-51: timing slots t0 to t22 in ns
};
static_assert(sizeof(nand_chip_record) == 208, "nand_chip_record is 52 words");

// The selectable records, in the order that decides every tie, ended by a
// null pointer.
constexpr u32 NAND_DB_ENTRIES = 50;
extern const nand_chip_record* const G_nand_db[NAND_DB_ENTRIES + 1];

// List position of the chosen record, or -1 for the built-in default record.
extern s32 nand_db_id;
