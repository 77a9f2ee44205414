// Whole-cache maintenance and the cache enable bits of the control register.
// Each operation is one coprocessor 15 operation (or a read-modify-write of
// the control register); none takes an argument. They have C linkage because
// the start-up code calls _enable_dcache.
#pragma once

extern "C" {

void _enable_icache();
void _disable_icache();
// Invalidates the whole instruction cache.
void _flush_i_cache();

// Data cache and write buffer on (C and W) / off.
void _enable_dcache();
void _disable_dcache();
// Invalidates the whole data cache: dirty lines are discarded, not written back.
void _flush_d_cache();
// Writes back the whole data cache.
void _clean_d_cache();
// Writes back and invalidates the whole data cache.
void _clean_flush_d_cache();
// _clean_flush_d_cache, then invalidates the whole instruction cache.
void _clean_flush_all_cache();

void _drain_write_buffer();

}  // extern "C"
