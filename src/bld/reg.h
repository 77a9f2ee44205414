// Device register access. Every register of every device is read and written
// through these helpers: on the board they are volatile accesses to the
// address; in the host build they are calls into the simulated board, which
// routes the access to the model that owns the address.
#pragma once

#include "bld/types.h"

#if defined(__arm__)

inline u32 reg_read32(u32 addr) { return *reinterpret_cast<volatile u32*>(addr); }
inline u16 reg_read16(u32 addr) { return *reinterpret_cast<volatile u16*>(addr); }
inline u8 reg_read8(u32 addr) { return *reinterpret_cast<volatile u8*>(addr); }
inline void reg_write32(u32 addr, u32 v) { *reinterpret_cast<volatile u32*>(addr) = v; }
inline void reg_write16(u32 addr, u16 v) { *reinterpret_cast<volatile u16*>(addr) = v; }
inline void reg_write8(u32 addr, u8 v) { *reinterpret_cast<volatile u8*>(addr) = v; }

#else

extern "C" u32 sim_reg_read(u32 addr, u32 size);
extern "C" void sim_reg_write(u32 addr, u32 size, u32 value);

inline u32 reg_read32(u32 addr) { return sim_reg_read(addr, 4); }
inline u16 reg_read16(u32 addr) { return static_cast<u16>(sim_reg_read(addr, 2)); }
inline u8 reg_read8(u32 addr) { return static_cast<u8>(sim_reg_read(addr, 1)); }
inline void reg_write32(u32 addr, u32 v) { sim_reg_write(addr, 4, v); }
inline void reg_write16(u32 addr, u16 v) { sim_reg_write(addr, 2, v); }
inline void reg_write8(u32 addr, u8 v) { sim_reg_write(addr, 1, v); }

#endif

// Read-modify-write helpers for the common "set these bits" and "clear these
// bits" cases; each is one read and one write of the whole register.
inline void reg_set_bits32(u32 addr, u32 bits) { reg_write32(addr, reg_read32(addr) | bits); }
inline void reg_clr_bits32(u32 addr, u32 bits) { reg_write32(addr, reg_read32(addr) & ~bits); }
