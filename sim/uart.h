// UART at 0x70005000: a 16550 with registers 4 bytes apart, polled, FIFO
// unused. A byte written to the data register takes one character time (10
// bits at 115200 baud) to leave the transmitter; line status bit 6 is clear
// meanwhile. Received bytes are injected by the test or the agent.
//
// The line status opts in to the board's skipping of spins (sim/board.h):
// every wait on it is unbounded, and its transmitter bits change with time
// alone, so a program that reads it twice in a row while a byte goes out
// sees the transmitter empty at the second read, at the moment it empties
// (on_status_read runs once for that read, not once per skipped poll).
//
// For tests: every register write is logged (transmitted bytes included), the
// access widths used on the data and line status registers are noted, and a
// hook runs before each line status read so that events can happen while the
// driver polls (a timer tick, a late byte, a byte that vanishes).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "sim/device.h"

namespace sim {

class Board;

class Uart : public Device {
public:
    static constexpr uint32_t BASE = 0x70005000;
    static constexpr uint32_t DATA = 0x00;  // THR / RBR, DLL with the latch open
    static constexpr uint32_t DLH = 0x04;
    static constexpr uint32_t LCR = 0x0c;
    static constexpr uint32_t LSR = 0x14;
    static constexpr uint32_t LCR_DLAB = 0x80;
    static constexpr uint32_t LSR_DATA_READY = 0x01;
    static constexpr uint32_t LSR_THR_EMPTY = 0x20;
    static constexpr uint32_t LSR_TEMT = 0x40;
    static constexpr uint64_t CHAR_NS = 86806;  // 10 bits at 115200 baud

    explicit Uart(Board& board) : board_(board) {}
    const char* name() const override { return "UART"; }
    uint32_t read(uint32_t off, unsigned size) override;
    void write(uint32_t off, unsigned size, uint32_t value) override;

    void inject(const std::string& bytes) { rx.insert(rx.end(), bytes.begin(), bytes.end()); }
    uint32_t divisor() const { return dll | (dlh << 8); }

    struct Write {
        uint32_t off;
        unsigned size;
        uint32_t value;
        bool operator==(const Write& o) const {
            return off == o.off && size == o.size && value == o.value;
        }
    };

    std::string tx;                       // every byte transmitted, in order
    std::deque<uint8_t> rx;               // bytes waiting to be received
    std::function<void(uint8_t)> on_tx;   // called for each byte transmitted
    std::function<void()> on_status_read; // called before each line status read
    std::vector<Write> writes;            // every register write, in order
    // Access widths seen on the data and line status registers: bit n is set
    // once an access of n bytes has been made.
    unsigned data_widths = 0;
    unsigned status_widths = 0;
    uint32_t lcr = 0;
    uint32_t dll = 0;
    uint32_t dlh = 0;

private:
    bool transmitter_empty() const;
    uint32_t line_status() const;
    Board& board_;
    uint64_t busy_until_ns_ = 0;
};

}  // namespace sim
