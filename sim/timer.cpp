/*
 * Keeps three down-counters in step with virtual time without stepping through ticks. Reads and
 * writes call sync first, which turns the time since the last call into APB ticks and applies them
 * to the running timers in one go, so a write takes effect only from the present moment.
 */
#include "sim/timer.h"

#include "sim/board.h"

namespace sim {

void Timers::sync() {
    uint64_t now = board_.time.now_ns();
    uint64_t elapsed = now - synced_ns_;
    synced_ns_ = now;
    // ticks = elapsed * apb / 1e9, carrying the remainder so that no tick is lost.
    uint64_t apb = board_.rct.apb_hz();
    uint64_t whole_s = elapsed / 1000000000u;
    uint64_t part_ns = elapsed % 1000000000u;
    // Splitting off whole seconds keeps this product small enough for 64 bits at a 32-bit clock
    // rate.
    uint64_t num = part_ns * apb + residue_;
    uint64_t ticks = whole_s * apb + num / 1000000000u;
    residue_ = num % 1000000000u;
    if (ticks == 0) return;
    for (unsigned id = 0; id < 3; ++id) {
        if (!running(id)) continue;
        Timer& t = timer[id];
        if (ticks <= t.count) {
            t.count -= static_cast<uint32_t>(ticks);
            continue;
        }
        // With count 2, reload 9 and 15 ticks, left is 12 and the period 10: two underflows, and
        // the count ends at 9 - 2 = 7.
        uint64_t left = ticks - t.count - 1;  // ticks after the count passed 0
        uint64_t period = uint64_t{t.reload} + 1;
        t.underflows += 1 + left / period;
        t.count = t.reload - static_cast<uint32_t>(left % period);
    }
}

uint32_t Timers::read(uint32_t off, unsigned) {
    if (off < 0x30 && off % 0x10 == 0 && running(off / 0x10))
        board_.time.advance(poll_ns[off / 0x10]);
    sync();
    if (off == CONTROL) return control;
    if (off < 0x30) {
        const Timer& t = timer[off / 0x10];
        switch (off % 0x10) {
        case 0x0: return t.count;
        case 0x4: return t.reload;
        case 0x8: return t.match1;
        case 0xc: return t.match2;
        }
    }
    return 0;
}

void Timers::write(uint32_t off, unsigned, uint32_t value) {
    sync();
    if (off == CONTROL) {
        control = value;
        return;
    }
    if (off < 0x30) {
        Timer& t = timer[off / 0x10];
        switch (off % 0x10) {
        case 0x0: t.count = value; break;
        case 0x4: t.reload = value; break;
        case 0x8: t.match1 = value; break;
        case 0xc: t.match2 = value; break;
        }
    }
}

}  // namespace sim
