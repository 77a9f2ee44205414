/*
 * Defines the scratch area's address, which must match the linker script's reservation.
 */
#include "bld/hugebuf.h"

u32 g_hugebuf_addr = 0xca900000;
