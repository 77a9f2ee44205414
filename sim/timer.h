// Timer block at 0x7000b000: three count-down timers of four words each
// (count, reload, two match words) at 0x00, 0x10 and 0x20, and a control
// register at 0x30 with one nibble per timer. A timer whose nibble has bit 0
// set counts down at the APB clock rate and reloads after passing 0.
//
// No timer register opts in to the board's skipping of spins (sim/board.h):
// a running count changes at every APB tick, so no two reads in a row show
// the same value, and an expiry shows only as an interrupt, which a polling
// program does not take. The timers follow the board's one time base, so a
// skip elsewhere moves their counts on by the time skipped.
//
// A read of a running timer's count first lets virtual time run on by
// poll_ns[id] (0 for timers 1 and 2, 10 us for timer 3): it stands for the
// time a busy loop spends between two looks at the count, so that the
// SD/MMC driver's waits of seconds on timer 3, its alone, take a few
// thousand polls rather than millions.
#pragma once

#include <cstdint>

#include "sim/device.h"

namespace sim {

class Board;

class Timers : public Device {
public:
    static constexpr uint32_t BASE = 0x7000b000;
    static constexpr uint32_t CONTROL = 0x30;

    struct Timer {
        uint32_t count = 0, reload = 0, match1 = 0, match2 = 0;
        uint64_t underflows = 0;
    };

    explicit Timers(Board& board) : board_(board) {}
    const char* name() const override { return "timer block"; }
    uint32_t read(uint32_t off, unsigned size) override;
    void write(uint32_t off, unsigned size, uint32_t value) override;

    bool running(unsigned id) const { return (control >> (4 * id)) & 1; }
    // Brings the counts up to the present virtual time.
    void sync();

    Timer timer[3];
    uint32_t control = 0;
    uint64_t poll_ns[3] = {0, 0, 10000};

private:
    Board& board_;
    uint64_t synced_ns_ = 0;
    uint64_t residue_ = 0;  // fractions of an APB tick carried between syncs
};

}  // namespace sim
