// Tick service on the timer block: timer 1 ticks every 100 ms, timer 2 every
// millisecond once started. The tick counters advance only in the interrupt
// handlers below; timer 3 has only its counter here (the SD/MMC driver runs
// the timer itself).
#pragma once

#include "bld/types.h"

// Tick counters, one per timer, written by the handlers and read by polling
// code; each is one word, read and written whole.
extern volatile u32 timer1_count;
extern volatile u32 timer2_count;
extern volatile u32 timer3_count;

// Start and stop timer 1 or 2; any other id stops the program.
void timer_enable(u32 id);
void timer_disable(u32 id);
// Set or read tick counter 1, 2 or 3; any other id stops the program.
void timer_reset_count(u32 id);
u32 timer_get_count(u32 id);

// Sets up the tick service from the APB clock: counters cleared, lines 12
// and 13 enabled on a rising edge, timer 1 running, timer 2 stopped.
void timer_init();
// timer_init for a given APB clock.
void timer_init_at_clock(u32 apb_hz);

// Interrupt handlers of timers 1 to 3 (lines 12 to 14): count one tick and
// acknowledge the line.
void timer1_handler();
void timer2_handler();
void timer3_handler();
