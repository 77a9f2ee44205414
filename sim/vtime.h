// The one virtual time base of the simulated board. It advances with the
// work done (register accesses, transfers), never with the wall clock, so
// that every run is repeatable.
#pragma once

#include <cstdint>

namespace sim {

class VirtualTime {
public:
    uint64_t now_ns() const { return ns_; }
    void advance(uint64_t ns) { ns_ += ns; }

private:
    uint64_t ns_ = 0;
};

}  // namespace sim
