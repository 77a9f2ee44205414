// NAND chip identification and timing: reads the chip's ID, chooses its
// parameter record from G_nand_db (or the built-in default record), counts
// the dies that answer on the extra chip selects, converts the record's
// timings into controller cycles and fills flnand.
#pragma once

#include "bld/types.h"
#include "nand/flnand.h"

// The ID words whose parts differ only in their die count.
constexpr u32 NAND_ID_MULTI_DIE_8G = 0xecd35195;  // 1, 2 or 4 dies of 8192 blocks
constexpr u32 NAND_ID_MULTI_DIE_4G = 0xecdcc115;  // 1 or 2 dies of 4096 blocks

// ID words whose top 16 bits (maker 0x01, device 0xDA) are these take the
// built-in default record without a search.
constexpr u32 NAND_ID_DEFAULT_TOP16 = 0x01da;

// Identifies the chip, fills flnand (geometry, control word, timing words,
// die count) and lays the firmware partitions out in blocks. 0, or -1 when
// a listed record was chosen and not even its first die answered the probe
// (flnand is filled all the same, with banks 0).
s32 nand_init();

// The number of dies, 0 to 4, that answer READ ID with exactly `id_word`
// when addressed at multiples of the record's die size; 0 for a null record.
u32 nand_probe_banks(u32 id_word, const nand_chip_record* rec);

// Recomputes the six timing words from the chosen record (the default
// timings when nand_db_id is -1), writes them to the timing registers and
// to flnand.timing. Always 0.
s32 nand_set_timing();

// 1 once nand_init has succeeded.
extern u32 flag_flnand_init;
