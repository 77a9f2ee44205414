#include "bld/hugebuf.h"

// Placed by the link: the board's memory map, or the host build's test link,
// which puts it at the same address inside the simulated DRAM window.
extern "C" u8 __bld_hugebuf[];

u8* g_hugebuf_addr = __bld_hugebuf;
