// Partition names, fixed sizes and media codes.
#pragma once

#include "bld/types.h"
#include "engine/flprog.h"

// Names of part_id 0 to 20.
extern const char* const g_part_str[NAMED_PARTS];

// Media code of part_id 0 to 19; all MEDIA_UNSET until set_part_dev runs.
extern u32 g_part_dev[RECORDED_PARTS];

// Writes the fixed sizes of part_id 0 to 14 into sizes[0] to sizes[14];
// the caller's array holds at least 15 words, the rest is left alone.
void get_part_size(u32* sizes);

// The media code of part_id id (0 to 19); any other id stops the program.
u32 get_part_dev(u32 id);

// Derives the boot medium's media code from the boot-from bits and gives it
// to every partition whose code is still unset. Returns 0, or -1 when the
// boot medium has no storage path; nothing is changed then.
int set_part_dev();
