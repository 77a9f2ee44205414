// Range cache operations: line walks over c7 by-line operations (which take
// the line's address), and the instruction-cache lockdown through the
// lockdown register (c9, c0, 1).
//
// All address arithmetic is modulo 2^32, as on the board: a range that runs
// up to the top of the address space ends at 0 and still counts its lines.
#include "bld/cache.h"

#include "bld/armcache.h"
#include "bld/cpu.h"

namespace {

constexpr u32 LINE_OFFSET_MASK = CACHE_LINE_SIZE - 1;

// Instruction-cache lockdown register: lock bits of ways 0 to 3 in the low
// four bits; the bits above are written as ones.
constexpr u32 ICACHE_LOCK_WAYS = 0xf;
constexpr u32 ICACHE_LOCK_UPPER = ~ICACHE_LOCK_WAYS;
constexpr u32 ICACHE_LOCK_WAY_3 = 1u << 3;  // never chosen for a lockdown
constexpr u32 ICACHE_LOCK_MAX_LINES = 128;

void clean_d_line(u32 line) { cp15_write<7, 10, 1>(line); }
void clean_flush_d_line(u32 line) { cp15_write<7, 14, 1>(line); }
void flush_d_line(u32 line) { cp15_write<7, 6, 1>(line); }
void flush_i_line(u32 line) { cp15_write<7, 5, 1>(line); }
void prefetch_i_line(u32 line) { cp15_write<7, 13, 1>(line); }

void clean_flush_all_line(u32 line) {
    clean_flush_d_line(line);
    flush_i_line(line);
}

void flush_all_line(u32 line) {
    flush_i_line(line);
    flush_d_line(line);
}

u32 icache_lock_read() { return cp15_read<9, 0, 1>(); }
void icache_lock_write(u32 v) { cp15_write<9, 0, 1>(v); }

// Every line that holds a byte of the range; the line holding addr is always
// handled, even for a size of 0.
template <void (*LineOp)(u32)>
void covering_walk(u32 addr, u32 size) {
    u32 end = addr + size;
    if (end & LINE_OFFSET_MASK) end = (end | LINE_OFFSET_MASK) + 1;
    u32 line = addr & ~LINE_OFFSET_MASK;
    // At most 2^27 lines, so the count fits a signed word; it goes to -1
    // after the first line of an empty range.
    s32 n = static_cast<s32>((end - line) / CACHE_LINE_SIZE);
    do {
        LineOp(line);
        line += CACHE_LINE_SIZE;
        --n;
    } while (n > 0);
}

// size / 32 lines from addr; both must be line multiples.
template <void (*LineOp)(u32)>
void exact_walk(u32 addr, u32 size) {
    if (addr & LINE_OFFSET_MASK) cpu_hang();
    if (size & LINE_OFFSET_MASK) cpu_hang();
    for (u32 n = size / CACHE_LINE_SIZE; n > 0; --n) {
        LineOp(addr);
        addr += CACHE_LINE_SIZE;
    }
}

}  // namespace

void clean_d_cache(u32 addr, u32 size) {
    if (size >= CACHE_WHOLE_THRESHOLD) {
        _clean_d_cache();
    } else {
        covering_walk<clean_d_line>(addr, size);
    }
    _drain_write_buffer();
}

void clean_flush_d_cache(u32 addr, u32 size) {
    if (size >= CACHE_WHOLE_THRESHOLD) {
        _clean_flush_d_cache();
    } else {
        covering_walk<clean_flush_d_line>(addr, size);
    }
    _drain_write_buffer();
}

void flush_d_cache(u32 addr, u32 size) { exact_walk<flush_d_line>(addr, size); }

void clean_d_cache_region(u32 addr, u32 size) { covering_walk<clean_d_line>(addr, size); }

void clean_flush_d_cache_region(u32 addr, u32 size) {
    covering_walk<clean_flush_d_line>(addr, size);
}

void flush_d_cache_region(u32 addr, u32 size) { exact_walk<flush_d_line>(addr, size); }

void flush_i_cache_region(u32 addr, u32 size) { exact_walk<flush_i_line>(addr, size); }

void clean_flush_all_cache_region(u32 addr, u32 size) {
    covering_walk<clean_flush_all_line>(addr, size);
}

void flush_all_cache_region(u32 addr, u32 size) { exact_walk<flush_all_line>(addr, size); }

void drain_write_buffer(u32) { _drain_write_buffer(); }

s32 lock_i_cache_region(u32 addr, u32 size) {
    u32 start = addr & ~LINE_OFFSET_MASK;
    u32 end = addr + size;
    u32 n = (end - start) / CACHE_LINE_SIZE;
    if (end & LINE_OFFSET_MASK) ++n;
    if (n > ICACHE_LOCK_MAX_LINES) return ICACHE_LOCK_TOO_MANY_LINES;

    u32 old_ways = icache_lock_read() & ICACHE_LOCK_WAYS;
    // The first of ways 0, 1 and 2 whose lock bit is clear.
    u32 way = 0;
    for (u32 bit = 1; bit != ICACHE_LOCK_WAY_3; bit <<= 1) {
        if (!(old_ways & bit)) {
            way = bit;
            break;
        }
    }
    if (way == 0) return ICACHE_LOCK_NO_FREE_WAY;
    if (n == 0) return static_cast<s32>(way);

    // Lock every way but the chosen one, so the fills below can only go there.
    icache_lock_write(~way);
    for (u32 line = start; n > 0; --n, line += CACHE_LINE_SIZE) prefetch_i_line(line);
    icache_lock_write(ICACHE_LOCK_UPPER | old_ways | way);
    return static_cast<s32>(way);
}

void unlock_i_cache_ways(u32 ways) { icache_lock_write(ways & ICACHE_LOCK_WAYS); }
