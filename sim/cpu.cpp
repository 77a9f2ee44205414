/*
 * Keeps the few coprocessor 15 registers the simulation needs and logs each access in order.
 * Writes and reads select a register by the same crn, crm, op1 and op2 values, so a stored value
 * reads back; other registers read 0 but still enter the log.
 */
#include "sim/cpu.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

void Cpu::cp15_write(uint32_t crn, uint32_t crm, uint32_t op1, uint32_t op2, uint32_t value) {
    ops.push_back({true, crn, crm, op1, op2, value});
    if (op1 != 0) return;
    if (crn == 1 && crm == 0 && op2 == 0) control = value;
    else if (crn == 2 && crm == 0 && op2 == 0) ttbr = value;
    else if (crn == 3 && crm == 0 && op2 == 0) dacr = value;
    else if (crn == 9 && crm == 0 && op2 == 1) icache_lock = value;
}

uint32_t Cpu::cp15_read(uint32_t crn, uint32_t crm, uint32_t op1, uint32_t op2) {
    uint32_t v = 0;
    if (op1 == 0) {
        if (crn == 1 && crm == 0 && op2 == 0) v = control;
        else if (crn == 2 && crm == 0 && op2 == 0) v = ttbr;
        else if (crn == 3 && crm == 0 && op2 == 0) v = dacr;
        else if (crn == 9 && crm == 0 && op2 == 1) v = icache_lock;
    }
    // Logged after the lookup, so that the entry carries the value returned.
    ops.push_back({false, crn, crm, op1, op2, v});
    return v;
}

std::vector<Cp15Op> Cpu::writes() const {
    std::vector<Cp15Op> w;
    for (const auto& op : ops) {
        if (op.write) w.push_back(op);
    }
    return w;
}

// Does not return: it jumps to the trap if one is set, where setjmp yields 1, and otherwise aborts
// the process.
void Cpu::hang() {
    ++hangs;
    if (trap) std::longjmp(*trap, 1);
    std::fprintf(stderr, "sim: the program stopped in a tight loop\n");
    std::abort();
}

}  // namespace sim
