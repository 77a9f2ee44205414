// The processor seam: coprocessor 15, the status register and the tight
// loop that ends the program on an argument it does not serve. On the board
// these are single instructions; in the host build they are calls into the
// simulated board, which keeps the coprocessor state and records every
// operation in order so that tests can check which cache operations ran.
#pragma once

#include "bld/types.h"

// Control register (c1, c0, 0) bits.
constexpr u32 CR_M = 1u << 0;   // MMU
constexpr u32 CR_C = 1u << 2;   // data cache
constexpr u32 CR_W = 1u << 3;   // write buffer
constexpr u32 CR_S = 1u << 8;   // system protection
constexpr u32 CR_R = 1u << 9;   // ROM protection
constexpr u32 CR_I = 1u << 12;  // instruction cache
constexpr u32 CR_V = 1u << 13;  // high vectors

// Status register mask bits.
constexpr u32 PSR_F = 1u << 6;  // FIQ masked
constexpr u32 PSR_I = 1u << 7;  // IRQ masked

#if defined(__arm__)

template <unsigned Crn, unsigned Crm, unsigned Op2, unsigned Op1 = 0>
inline void cp15_write(u32 v) {
    asm volatile("mcr p15, %c1, %0, c%c2, c%c3, %c4"
                 :
                 : "r"(v), "i"(Op1), "i"(Crn), "i"(Crm), "i"(Op2)
                 : "memory");
}

template <unsigned Crn, unsigned Crm, unsigned Op2, unsigned Op1 = 0>
inline u32 cp15_read() {
    u32 v;
    asm volatile("mrc p15, %c1, %0, c%c2, c%c3, %c4"
                 : "=r"(v)
                 : "i"(Op1), "i"(Crn), "i"(Crm), "i"(Op2)
                 : "memory");
    return v;
}

inline u32 cpsr_read() {
    u32 v;
    asm volatile("mrs %0, cpsr" : "=r"(v) : : "memory");
    return v;
}

inline void cpsr_write_control(u32 v) { asm volatile("msr cpsr_c, %0" : : "r"(v) : "memory"); }

// Stop here for good, without a message.
[[noreturn]] inline void cpu_hang() {
    for (;;) asm volatile("" ::: "memory");
}

#else

extern "C" void sim_cp15_write(u32 crn, u32 crm, u32 op1, u32 op2, u32 value);
extern "C" u32 sim_cp15_read(u32 crn, u32 crm, u32 op1, u32 op2);
extern "C" u32 sim_cpsr_read();
extern "C" void sim_cpsr_write_control(u32 value);
extern "C" [[noreturn]] void sim_cpu_hang();

template <unsigned Crn, unsigned Crm, unsigned Op2, unsigned Op1 = 0>
inline void cp15_write(u32 v) { sim_cp15_write(Crn, Crm, Op1, Op2, v); }

template <unsigned Crn, unsigned Crm, unsigned Op2, unsigned Op1 = 0>
inline u32 cp15_read() { return sim_cp15_read(Crn, Crm, Op1, Op2); }

inline u32 cpsr_read() { return sim_cpsr_read(); }
inline void cpsr_write_control(u32 v) { sim_cpsr_write_control(v); }
[[noreturn]] inline void cpu_hang() { sim_cpu_hang(); }

#endif

// The control register.
inline u32 cp15_read_control() { return cp15_read<1, 0, 0>(); }
inline void cp15_write_control(u32 v) { cp15_write<1, 0, 0>(v); }
