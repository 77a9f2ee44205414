// The program and erase operations that reach the board's flash media, and
// a power cut after the n-th of them.
//
// A medium's model asks powered() before it changes anything and calls
// performed() once an operation has been carried out: the NAND part for each
// page program (main or spare) and each block erase, a card for each write
// or erase. performed() counts the operation; when the count reaches the
// limit the power is cut: on_cut runs (the loading agent stops the CPU
// there) and powered() is false from then on, so the operation that reached
// the limit has completed and nothing after it reaches a medium.
#pragma once

#include <cstdint>
#include <functional>

namespace sim {

class FlashOps {
public:
    // Operations carried out so far.
    uint64_t count() const { return count_; }

    // Cut the power right after the n-th operation; 0: never.
    void cut_after(uint64_t n) { limit_ = n; }
    uint64_t limit() const { return limit_; }

    // False once the power is cut: the medium must stay as it is.
    bool powered() const { return !cut_; }

    // One operation has been carried out on a medium.
    void performed() {
        ++count_;
        if (!cut_ && limit_ != 0 && count_ >= limit_) {
            cut_ = true;
            if (on_cut) on_cut();
        }
    }

    // Called once, as the power is cut.
    std::function<void()> on_cut;

private:
    uint64_t count_ = 0;
    uint64_t limit_ = 0;
    bool cut_ = false;
};

}  // namespace sim
