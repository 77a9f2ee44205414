// The scratch area: 128 KB of DRAM at a fixed address behind the command
// block, outside the loaded image. The update sequence moves a bootstrap
// variant through it and the sector-media erase writes it, zero-filled, as
// its source.
#pragma once

#include "bld/types.h"

constexpr u32 HUGEBUF_SIZE = 128 * 1024;

// The scratch area's address: a word of the image's initialised data, so
// that code reaches the area through it rather than by a constant.
extern "C" u8* g_hugebuf_addr;
