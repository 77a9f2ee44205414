#include "fuzz_board.h"

#include <cstdio>
#include <cstdlib>

#include "sim/dram.h"

namespace fuzz {

namespace {
constexpr uint32_t COUNTER_ADDR = 0x70170000 + sim::Rct::COUNTER;
constexpr uint64_t MAX_STEP_NS = 100000000;
}

BoardRun::BoardRun() : board_(new sim::Board) {
    board_->dram = sim::map_dram_in_place();
    check(board_->dram != nullptr, "the DRAM window could not be mapped");
    sim::set_current_board(board_.get());
    // The console's polls see each character gone at once: a character time
    // passes with every line status read, so that printing costs a few
    // accesses a character instead of thousands.
    sim::Board& b = *board_;
    b.uart.on_status_read = [&b] { b.time.advance(sim::Uart::CHAR_NS); };
    // Likewise a delay that reads nothing but the free-running counter: each
    // read of it in a row moves time on twice as far as the one before
    // (from a microsecond), so a delay of n microseconds costs some log n
    // reads and lasts at most twice as long; any other access starts again
    // from a microsecond, so a loop that polls a device between counter
    // reads sees time pass as finely as before.
    b.on_access = [&b, step = uint64_t{1000}](const sim::Access& a) mutable {
        if (!a.write && a.addr == COUNTER_ADDR) {
            b.time.advance(step);
            if (step < MAX_STEP_NS) step *= 2;
        } else {
            step = 1000;
        }
    };
}

BoardRun::~BoardRun() {
    sim::set_current_board(nullptr);
    if (!board_->violations.empty()) {
        for (const auto& v : board_->violations) std::fprintf(stderr, "violation: %s\n", v.c_str());
        std::abort();
    }
}

// Leaks are no concern of the firmware (it has no heap); short allocation
// stacks keep the simulated board's many small allocations cheap.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0:malloc_context_size=4";
}

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace fuzz
