// Cache maintenance on an address range, and instruction-cache lockdown.
//
// Addresses and sizes are byte values; every operation works on whole
// 32-byte cache lines. Two walks are used:
//  - covering: every line that holds a byte of [addr, addr + size), and at
//    least the line that holds addr (so a size of 0 still handles one line);
//  - exact: addr and size must both be multiples of 32, otherwise the
//    program stops in a tight loop; size / 32 lines from addr, none for 0.
#pragma once

#include "bld/types.h"

constexpr u32 CACHE_LINE_SIZE = 32;
// From this size up the coherence operations act on the whole data cache.
constexpr u32 CACHE_WHOLE_THRESHOLD = 0x10000;

// Before a device reads memory: write back the range (covering walk, or the
// whole data cache from 64 KiB up), then drain the write buffer.
void clean_d_cache(u32 addr, u32 size);
// Before a device writes memory: write back and invalidate the range
// (covering walk, or the whole data cache from 64 KiB up), then drain the
// write buffer.
void clean_flush_d_cache(u32 addr, u32 size);
// Invalidates the data lines of the range (exact walk); no drain.
void flush_d_cache(u32 addr, u32 size);

// Per-line operations without a threshold and without a drain.
void clean_d_cache_region(u32 addr, u32 size);        // covering: clean
void clean_flush_d_cache_region(u32 addr, u32 size);  // covering: clean + invalidate
void flush_d_cache_region(u32 addr, u32 size);        // exact: invalidate
void flush_i_cache_region(u32 addr, u32 size);        // exact: invalidate instruction lines
// Covering: per line, clean and invalidate the data line, then invalidate
// the instruction line.
void clean_flush_all_cache_region(u32 addr, u32 size);
// Exact: per line, invalidate the instruction line, then the data line.
void flush_all_cache_region(u32 addr, u32 size);

// Drains the write buffer; the argument has no effect.
void drain_write_buffer(u32 addr);

// Results of lock_i_cache_region besides a way's bit.
constexpr s32 ICACHE_LOCK_NO_FREE_WAY = 8;
constexpr s32 ICACHE_LOCK_TOO_MANY_LINES = -1;

// Loads the instruction lines of the range into a free way among ways 0 to 2
// and locks that way. Returns the way's bit (1, 2 or 4), 8 when ways 0 to 2
// are all locked already, or -1 when the range spans more than 128 lines; in
// the last two cases the lockdown register is left as it was.
s32 lock_i_cache_region(u32 addr, u32 size);
// Keeps the ways whose bit is set in `ways` locked and releases the others.
void unlock_i_cache_ways(u32 ways);
