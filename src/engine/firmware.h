// Whole-firmware programming from one blob in memory, and the restore of one
// partition from a body that already lies in RAM.
#pragma once

#include "bld/types.h"
#include "engine/flprog.h"

// Programs the firmware set in `blob` (`blob_size` bytes): the blob starts
// with the begin and end words of an image layout table, and the image of
// part_id i (header and body) lies at blob + begin[i] up to blob + end[i].
// Every slot of part_id 0 and 2 to 14 is checked first (inside the blob, at
// least a header long, the header's body length inside the slot); when any
// is wrong nothing is done and minus the number of wrong slots is returned.
// Otherwise the bad-block table is rebuilt, the bootstrap is programmed (on a
// sector-media boot the boot parameter block of "bld" is written instead),
// then "bld" to "adc", a report is printed, and 0 is returned whatever the
// programming results.
int prog_firmware(const u8* blob, u32 blob_size);

// Reprograms partition `part_id` (2 to 14) with the img_len bytes that lie
// in RAM at the header's mem_addr, without validating them, and records the
// header in the partition table as a normal programming does. 0, or a
// flprog_err: -1 bad id or no target, -2 a body longer than the partition
// or outside DRAM, the loop's result (-6 for an empty sector range), the
// table writer's result, or the OR of the "add"/"adc" erase results.
int flprog_prog_bak_to_orig(int part_id, const u8* header);
