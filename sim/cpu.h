// The processor state that the host build's seam stands in for: coprocessor
// 15 registers, every coprocessor operation in the order it ran, the status
// register's control byte, and the tight loop that ends a program.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <vector>

namespace sim {

struct Cp15Op {
    bool write;
    uint32_t crn, crm, op1, op2;
    uint32_t value;

    bool operator==(const Cp15Op& o) const {
        return write == o.write && crn == o.crn && crm == o.crm && op1 == o.op1 && op2 == o.op2 &&
               value == o.value;
    }
};

class Cpu {
public:
    // Control register after reset on an ARM1136 (caches, MMU off).
    static constexpr uint32_t CONTROL_RESET = 0x00050078;
    // The instruction-cache lockdown register: no way locked, upper bits set.
    static constexpr uint32_t ICACHE_LOCK_RESET = 0xfffffff0;
    // Supervisor mode, IRQ and FIQ masked: what a debugger leaves behind.
    static constexpr uint32_t CPSR_RESET = 0x000001d3;

    void cp15_write(uint32_t crn, uint32_t crm, uint32_t op1, uint32_t op2, uint32_t value);
    uint32_t cp15_read(uint32_t crn, uint32_t crm, uint32_t op1, uint32_t op2);

    // Only the writes, for tests that check which operations ran.
    std::vector<Cp15Op> writes() const;

    uint32_t control = CONTROL_RESET;
    uint32_t ttbr = 0;
    uint32_t dacr = 0;
    uint32_t icache_lock = ICACHE_LOCK_RESET;
    uint32_t cpsr = CPSR_RESET;
    std::vector<Cp15Op> ops;

    // The program stopped in a tight loop. When a test has armed `trap`,
    // control returns there through longjmp; otherwise the process aborts.
    [[noreturn]] void hang();
    std::jmp_buf* trap = nullptr;
    unsigned hangs = 0;
};

}  // namespace sim
