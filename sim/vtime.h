// The one virtual time base of the simulated board. It advances with the
// work done (register accesses, transfers), never with the wall clock, so
// that every run is repeatable. Every time-driven model (the free-running
// counter, the timers, the UART transmitter, the flash I/O completions)
// reads it, so a jump forward (Board::skip_poll) moves them all together.
#pragma once

#include <cstdint>

namespace sim {

class VirtualTime {
public:
    // "Never": a state that no passing of time changes.
    static constexpr uint64_t NEVER = ~uint64_t{0};

    uint64_t now_ns() const { return ns_; }
    void advance(uint64_t ns) { ns_ += ns; }
    // Moves on to at_ns; never backwards.
    void advance_to(uint64_t at_ns) {
        if (at_ns > ns_) ns_ = at_ns;
    }

private:
    uint64_t ns_ = 0;
};

}  // namespace sim
