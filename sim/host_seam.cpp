// The host build's side of the register-access and processor seams: src/
// calls these, and they act on the board installed as current.
#include <cstdio>
#include <cstdlib>

#include "sim/board.h"

namespace {

sim::Board& board() {
    sim::Board* b = sim::current_board();
    if (!b) {
        std::fprintf(stderr, "sim: register access with no simulated board installed\n");
        std::abort();
    }
    return *b;
}

}  // namespace

extern "C" uint32_t sim_reg_read(uint32_t addr, uint32_t size) { return board().read(addr, size); }

extern "C" void sim_reg_write(uint32_t addr, uint32_t size, uint32_t value) {
    board().write(addr, size, value);
}

extern "C" void sim_cp15_write(uint32_t crn, uint32_t crm, uint32_t op1, uint32_t op2,
                               uint32_t value) {
    board().cpu.cp15_write(crn, crm, op1, op2, value);
}

extern "C" uint32_t sim_cp15_read(uint32_t crn, uint32_t crm, uint32_t op1, uint32_t op2) {
    return board().cpu.cp15_read(crn, crm, op1, op2);
}

extern "C" uint32_t sim_cpsr_read() { return board().cpu.cpsr; }

extern "C" void sim_cpsr_write_control(uint32_t value) {
    uint32_t& cpsr = board().cpu.cpsr;
    cpsr = (cpsr & ~0xffu) | (value & 0xffu);
}

extern "C" void sim_cpu_hang() { board().cpu.hang(); }
