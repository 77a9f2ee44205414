// Clock/reset controller at 0x70170000: the boot-strap word and the
// free-running 24 MHz counter; every other register is kept as written.
#pragma once

#include <cstdint>
#include <map>

#include "sim/device.h"

namespace sim {

class Board;

class Rct : public Device {
public:
    static constexpr uint32_t BASE = 0x70170000;
    static constexpr uint32_t SYS_CONFIG = 0x34;  // boot straps
    static constexpr uint32_t COUNTER = 0x254;    // free-running, 24 ticks per microsecond
    static constexpr uint32_t TICKS_PER_US = 24;

    explicit Rct(Board& board) : board_(board) {}
    const char* name() const override { return "clock/reset controller"; }
    uint32_t read(uint32_t off, unsigned size) override;
    void write(uint32_t off, unsigned size, uint32_t value) override;

    // Clock rates the other models run at.
    uint32_t core_hz() const { return 432000000; }
    uint32_t apb_hz() const { return core_hz() / 2; }

    // The counter's value now; counter_base shifts it (to test its wrap).
    uint32_t counter() const;

    uint32_t sys_config = 0;
    uint32_t counter_base = 0;
    std::map<uint32_t, uint32_t> regs;

private:
    Board& board_;
};

}  // namespace sim
