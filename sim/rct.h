// Clock/reset controller at 0x70170000.
//
// Registers are words; every register not listed below is kept as written
// and reads back its reset value until then. The model computes the clocks
// that the other models run at from its own PLL and divider registers:
//  - core PLL (control 0x000, fraction 0x004, post-scaler 0x118): output
//    24 MHz x (INTPROG + 1 + fraction) x (SDIV + 1) / (SOUT + 1), the core
//    clock that output divided by 2 x post-scaler, the APB clock half of it;
//    a control word with bit 4 (update) or bit 5 (power-down) set stops it;
//  - UART divider 0x038 on the reference, SD divider 0x00c on the core PLL's
//    output, SSI divider 0x03c on the APB clock.
// Reset values give a 432 MHz core clock and a 216 MHz APB clock.
//
// Special registers: the boot straps 0x034 (`sys_config`, set by a test or
// the agent before the run), the free-running counter 0x254 (24 ticks per
// microsecond of virtual time, read only), the lock status 0x25c
// (`lock_status`, one bit per PLL, all locked at reset; read only), the
// block reset 0x074 (a set bit holds a flash I/O block in reset), the soft
// chip reset 0x068, the ADC power word 0x198 (0 powered, 2 off;
// powered at reset) and the clock-source
// select 0x2dc.
//
// Neither register opts in to the board's skipping of spins (sim/board.h):
// the counter moves on every tick and follows the board's time base through
// any skip, so a delay measured on it lasts what it lasts on the board; the
// lock status is polled with a count of reads.
//
// For tests: every write is logged with its virtual time, lock-status reads
// are counted, and writes to the read-only registers or accesses narrower
// than a word are recorded as violations.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "sim/device.h"

namespace sim {

class Board;

class Rct : public Device {
public:
    static constexpr uint32_t BASE = 0x70170000;

    static constexpr uint32_t CORE_PLL_CTRL = 0x000;
    static constexpr uint32_t CORE_PLL_FRAC = 0x004;
    static constexpr uint32_t SD_DIV = 0x00c;
    static constexpr uint32_t SYS_CONFIG = 0x034;  // boot straps
    static constexpr uint32_t UART_DIV = 0x038;
    static constexpr uint32_t SSI_DIV = 0x03c;
    static constexpr uint32_t SOFT_RESET = 0x068;
    static constexpr uint32_t BLOCK_RESET = 0x074;
    static constexpr uint32_t SSI2_DIV = 0x0ec;
    static constexpr uint32_t CORE_PLL_POST = 0x118;
    static constexpr uint32_t ADC_POWER = 0x198;
    static constexpr uint32_t COUNTER = 0x254;  // free-running, 24 ticks per microsecond
    static constexpr uint32_t PLL_LOCK = 0x25c;
    static constexpr uint32_t CLOCK_SOURCE = 0x2dc;

    static constexpr uint32_t TICKS_PER_US = 24;
    static constexpr uint32_t REFERENCE_HZ = 24000000;
    static constexpr uint32_t ALL_LOCKED = 0x7ff;

    // Block-reset bits.
    static constexpr uint32_t RESET_FLASH = 1u << 0;
    static constexpr uint32_t RESET_XD = 1u << 1;
    static constexpr uint32_t RESET_CF = 1u << 2;
    static constexpr uint32_t RESET_FIO = 1u << 3;

    explicit Rct(Board& board);
    const char* name() const override { return "clock/reset controller"; }
    uint32_t read(uint32_t off, unsigned size) override;
    void write(uint32_t off, unsigned size, uint32_t value) override;

    // Puts every register back to its reset value (the write log stays).
    void reset();

    // Clock rates the other models run at, from the registers now.
    uint32_t core_pll_hz() const;  // the core PLL's output before its post-scaler
    uint32_t core_hz() const;
    uint32_t apb_hz() const { return core_hz() / 2; }
    uint32_t uart_hz() const;
    uint32_t sd_hz() const;
    uint32_t ssi_hz() const;

    // True while any of the block-reset bits in mask is set.
    bool held_in_reset(uint32_t mask) const { return (reg(BLOCK_RESET) & mask) != 0; }
    bool adc_powered() const { return reg(ADC_POWER) == 0; }

    // The counter's value now; counter_base shifts it (to test its wrap).
    uint32_t counter() const;

    // A stored register's value (reset value until written).
    uint32_t reg(uint32_t off) const;

    struct Write {
        uint32_t off;
        uint32_t value;
        uint64_t ns;  // virtual time of the write
    };
    // The logged writes to one register, in order.
    std::vector<Write> writes_to(uint32_t off) const;

    uint32_t sys_config = 0;
    uint32_t counter_base = 0;
    uint32_t lock_status = ALL_LOCKED;
    uint64_t lock_reads = 0;
    std::map<uint32_t, uint32_t> regs;
    std::vector<Write> writes;  // every write, in order

private:
    Board& board_;
};

}  // namespace sim
