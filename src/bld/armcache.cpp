// Whole-cache operations. The "whole cache" forms of the c7 operations
// ignore the value written; 0 is passed as the architecture asks.
#include "bld/armcache.h"

#include "bld/cpu.h"

extern "C" {

void _enable_icache() { cp15_write_control(cp15_read_control() | CR_I); }

void _disable_icache() { cp15_write_control(cp15_read_control() & ~CR_I); }

void _flush_i_cache() { cp15_write<7, 5, 0>(0); }

void _enable_dcache() { cp15_write_control(cp15_read_control() | CR_C | CR_W); }

void _disable_dcache() { cp15_write_control(cp15_read_control() & ~(CR_C | CR_W)); }

void _flush_d_cache() { cp15_write<7, 6, 0>(0); }

void _clean_d_cache() { cp15_write<7, 10, 0>(0); }

void _clean_flush_d_cache() { cp15_write<7, 14, 0>(0); }

void _clean_flush_all_cache() {
    _clean_flush_d_cache();
    _flush_i_cache();
}

void _drain_write_buffer() { cp15_write<7, 10, 4>(0); }

}  // extern "C"
