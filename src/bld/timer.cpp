#include "bld/timer.h"

#include "bld/cpu.h"
#include "bld/reg.h"
#include "bld/vic.h"
#include "hal/rct.h"

volatile u32 timer1_count;
volatile u32 timer2_count;
volatile u32 timer3_count;

namespace {

constexpr u32 TIMER_BASE = 0x7000b000;
constexpr u32 TIMER1 = 0x00;  // timer 1's four words
constexpr u32 TIMER2 = 0x10;  // timer 2's four words
constexpr u32 TMR_COUNT = 0x0;
constexpr u32 TMR_RELOAD = 0x4;
constexpr u32 TMR_MATCH1 = 0x8;
constexpr u32 TMR_MATCH2 = 0xc;
constexpr u32 TIMER_CTRL = 0x30;  // one nibble per timer, timer 1 lowest

constexpr u32 CTRL_NIBBLE = 0xf;  // all of one timer's control bits
constexpr u32 CTRL_START = 0x5;   // bits 0 and 2 of the nibble run the timer

constexpr u32 TIMER1_LINE = 12;
constexpr u32 TIMER2_LINE = 13;
constexpr u32 TIMER3_LINE = 14;

constexpr u32 TIMER1_HZ = 10;    // a tick every 100 ms
constexpr u32 TIMER2_HZ = 1000;  // a tick every millisecond

// The shift of a startable timer's control nibble (timers 1 and 2 only).
u32 ctrl_shift(u32 id) {
    if (id != 1 && id != 2) cpu_hang();
    return 4 * (id - 1);
}

volatile u32& tick_counter(u32 id) {
    switch (id) {
    case 1: return timer1_count;
    case 2: return timer2_count;
    case 3: return timer3_count;
    default: cpu_hang();
    }
}

void timer_set_period(u32 timer, u32 period) {
    reg_write32(TIMER_BASE + timer + TMR_COUNT, period);
    reg_write32(TIMER_BASE + timer + TMR_RELOAD, period);
    reg_write32(TIMER_BASE + timer + TMR_MATCH1, 0);
    reg_write32(TIMER_BASE + timer + TMR_MATCH2, 0);
}

}  // namespace

void timer_enable(u32 id) { reg_set_bits32(TIMER_BASE + TIMER_CTRL, CTRL_START << ctrl_shift(id)); }

void timer_disable(u32 id) { reg_clr_bits32(TIMER_BASE + TIMER_CTRL, CTRL_NIBBLE << ctrl_shift(id)); }

void timer_reset_count(u32 id) { tick_counter(id) = 0; }

u32 timer_get_count(u32 id) { return tick_counter(id); }

void timer_init() { timer_init_at_clock(get_apb_bus_freq_hz()); }

void timer_init_at_clock(u32 apb_hz) {
    timer1_count = 0;
    timer2_count = 0;
    timer3_count = 0;
    reg_write32(TIMER_BASE + TIMER_CTRL, 0);

    vic_set_type(TIMER1_LINE, VIC_TRIG_RISING_EDGE);
    vic_enable(TIMER1_LINE);
    vic_set_type(TIMER2_LINE, VIC_TRIG_RISING_EDGE);
    vic_enable(TIMER2_LINE);

    timer_set_period(TIMER1, apb_hz / TIMER1_HZ);
    timer_set_period(TIMER2, apb_hz / TIMER2_HZ);

    // Timer 1 runs from here on; timer 2 waits for timer_enable(2).
    reg_write32(TIMER_BASE + TIMER_CTRL, CTRL_START);
}

void timer1_handler() {
    timer1_count = timer1_count + 1;
    vic_ackint(TIMER1_LINE);
}

void timer2_handler() {
    timer2_count = timer2_count + 1;
    vic_ackint(TIMER2_LINE);
}

void timer3_handler() {
    timer3_count = timer3_count + 1;
    vic_ackint(TIMER3_LINE);
}
