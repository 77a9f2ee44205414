// The scratch area: 128 KiB behind everything the image places in memory,
// at 0xca900000 (the linker script reserves it). Its address is kept in an
// initialised word so that the code that uses it takes it from one place.
#pragma once

#include "bld/types.h"

constexpr u32 HUGEBUF_SIZE = 0x20000;

extern u32 g_hugebuf_addr;
