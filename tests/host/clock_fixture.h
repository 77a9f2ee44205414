// A fresh simulated board with the clock/reset HAL's static state (divider
// frequency cache, PLL state rows, multiplier tables) put back afterwards,
// and helpers that set the controller's registers as a test needs them.
#pragma once

#include <cstring>

#include "board_fixture.h"
#include "hal/crvhalmini.h"
#include "hal/pll.h"
#include "hal/rct.h"

class ClockTest : public BoardTest {
protected:
    ClockTest() {
        std::memcpy(saved_freqs_, crv_clock_frequency_table, sizeof saved_freqs_);
        std::memcpy(saved_states_, crv_pll_state_table, sizeof saved_states_);
        saved_table_ = crv_pll_multiplier_table;
        saved_size_ = crv_pll_multiplier_table_size;
        g_haladdr = 0;
    }
    ~ClockTest() override {
        std::memcpy(crv_clock_frequency_table, saved_freqs_, sizeof saved_freqs_);
        std::memcpy(crv_pll_state_table, saved_states_, sizeof saved_states_);
        crv_pll_multiplier_table = saved_table_;
        crv_pll_multiplier_table_size = saved_size_;
        g_haladdr = 0;
    }

    // Sets a controller register without going through the firmware.
    void set_reg(u32 off, u32 v) { board.rct.regs[off] = v; }
    u32 reg(u32 off) const { return board.rct.reg(off); }

    // The core PLL's registers (shared by PLL ids 6, 7, 8 and 10).
    void set_core_pll(u32 control, u32 fraction, u32 post) {
        set_reg(0x000, control);
        set_reg(0x004, fraction);
        set_reg(0x118, post);
    }

    // Counter ticks (24 per microsecond) between two virtual times.
    static u64 ticks_between(u64 from_ns, u64 to_ns) {
        return to_ns * 24 / 1000 - from_ns * 24 / 1000;
    }

private:
    u32 saved_freqs_[CRV_DIVIDER_ROWS];
    crv_pll_state saved_states_[CRV_PLL_IDS];
    const crv_pll_multiplier_entry* saved_table_;
    u32 saved_size_;
};
