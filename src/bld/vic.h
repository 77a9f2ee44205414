// The two vectored interrupt controllers (lines 0-31 and 32-63) and the
// processor's IRQ/FIQ mask bits. Every line operation ignores a line above
// 63.
#pragma once

#include "bld/types.h"

// Trigger kinds for vic_set_type.
constexpr u32 VIC_TRIG_RISING_EDGE = 0;
constexpr u32 VIC_TRIG_FALLING_EDGE = 1;
constexpr u32 VIC_TRIG_BOTH_EDGES = 2;
constexpr u32 VIC_TRIG_LOW_LEVEL = 3;
constexpr u32 VIC_TRIG_HIGH_LEVEL = 4;

// Clears the processor's IRQ mask bit; the FIQ mask is left alone.
void enable_interrupts();
// Sets the IRQ and FIQ mask bits.
void disable_interrupts();

// Puts both controllers in their start-up state: every line edge-triggered
// on a falling edge, disabled and acknowledged; leaves IRQ unmasked and FIQ
// masked.
void vic_init();
// Sets the trigger kind of one line; a kind above 4 changes nothing.
void vic_set_type(u32 line, u32 kind);
void vic_enable(u32 line);
void vic_disable(u32 line);
// Acknowledges the line's edge.
void vic_ackint(u32 line);
