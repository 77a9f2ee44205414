// What every harness shares: a fresh simulated board for each input,
// installed as the one the firmware's register accesses go to, with the
// DRAM window mapped at its own address; and the harness's own checks,
// which end the run as a crash so that the fuzzer keeps the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "sim/board.h"

namespace fuzz {

// A new board (with the emulated board's NAND part attached) for one input,
// whose console takes a character at once and whose waits on the counter
// pass quickly (virtual time still passes as the firmware expects).
// Its destructor fails the input when the board recorded a violation: a rule
// that the real hardware would punish.
class BoardRun {
public:
    BoardRun();
    ~BoardRun();
    BoardRun(const BoardRun&) = delete;
    BoardRun& operator=(const BoardRun&) = delete;

    sim::Board& board() { return *board_; }

private:
    std::unique_ptr<sim::Board> board_;
};

// Ends the run with `what` on stderr when `ok` is false.
void check(bool ok, const char* what);

// Input bytes handed out in order; past the end of the input every byte
// reads `fill`, so that a short input still makes a whole record.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size, uint8_t fill) : p_(data), n_(size), fill_(fill) {}
    uint8_t byte() { return n_ ? (--n_, *p_++) : fill_; }
    void take(uint8_t* out, size_t len) {
        for (size_t i = 0; i < len; ++i) out[i] = byte();
    }
    size_t left() const { return n_; }
    const uint8_t* rest() const { return p_; }

private:
    const uint8_t* p_;
    size_t n_;
    uint8_t fill_;
};

}  // namespace fuzz
