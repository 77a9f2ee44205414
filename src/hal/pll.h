// The PLL model of the mini clock/reset HAL: the read-out of a PLL's output
// frequency from its registers, and the programming side (reference source,
// multiplier search with a fractional correction, the register update
// sequence with its lock wait, lock status, post-scaler, HDMI clock divider,
// clock observation).
//
// PLL ids 0 to 11 have a row of register offsets; ids 12 to 16 have only a
// state row, a lock mask and an observation code. Several ids read the same
// registers and differ in the factor applied to the post-scaler: 6 (core
// clock, x2), 7 (APB clock, x4), 8 (x1) and 10 (AHB clock, x2) share the
// core PLL's registers; 4 (fixed 2) and 5 (1) share one set; 11 is PLL 1
// behind the HDMI clock divider.
//
// Read-outs use IEEE double precision in a fixed order of operations, so
// that the board's software floating point and the host give the same bits.
#pragma once

#include "bld/types.h"

constexpr u32 CRV_PLL_VOUT = 1;
constexpr u32 CRV_PLL_SENSOR = 2;
constexpr u32 CRV_PLL_CORE = 6;
constexpr u32 CRV_PLL_APB = 7;
constexpr u32 CRV_PLL_AHB = 10;
constexpr u32 CRV_PLL_HDMI = 11;

constexpr u32 CRV_PLL_REGISTER_ROWS = 12;  // ids 0 to 11
constexpr u32 CRV_PLL_IDS = 17;            // ids 0 to 16

// Register offsets of one PLL from the controller base; -1 marks a register
// that the PLL lacks. The tenth column is kept but never read.
struct crv_pll_register_offsets {
    s32 control;
    s32 control2;
    s32 control3;
    s32 fraction;
    s32 prescaler;
    s32 postscaler;
    s32 source_enable;
    s32 source_override;
    s32 source_select;
    s32 tenth;
};
static_assert(sizeof(crv_pll_register_offsets) == 40, "ten offsets per row");

extern const crv_pll_register_offsets crv_pll_address_offset_table[CRV_PLL_REGISTER_ROWS];

// Control register fields.
constexpr u32 PLL_CTRL_STROBE = 1u << 0;
constexpr u32 PLL_CTRL_FRACTIONAL = 1u << 3;
constexpr u32 PLL_CTRL_UPDATE = 1u << 4;
constexpr u32 PLL_CTRL_POWER_DOWN = 1u << 5;
constexpr u32 PLL_CTRL_PROGRAMMED = 1u << 20;
constexpr u32 PLL_CTRL_SDIV_SHIFT = 12;     // bits 12-15: multiplies by SDIV + 1
constexpr u32 PLL_CTRL_SOUT_SHIFT = 16;     // bits 16-19: divides by SOUT + 1
constexpr u32 PLL_CTRL_INTPROG_SHIFT = 24;  // bits 24-30: multiplier INTPROG + 1
constexpr u32 PLL_CTRL_SDIV_MASK = 0xf;
constexpr u32 PLL_CTRL_SOUT_MASK = 0xf;
constexpr u32 PLL_CTRL_INTPROG_MASK = 0x7f;

// A PLL's registers as read: the pre-scaler word is 1 for a PLL without the
// register, the post-scaler word 1 likewise; only their low 16 bits count,
// and the post-scaler holds the per-id factor (16 bits kept).
struct crv_pll_register_set {
    u32 control;
    u32 control2;
    u32 control3;
    u32 fraction;
    u32 prescaler;
    u32 postscaler;
};
static_assert(sizeof(crv_pll_register_set) == 24, "six register words");

// Per-id state, set at load and kept for the whole run.
struct crv_pll_state {
    u32 reference_hz;     // written by the source choice
    u32 requested_hz;     // last frequency programmed
    u32 fractional_mode;  // bit 0 becomes control bit 3 when programmed
    u32 unused[3];        // kept with their initial values; nothing reads them
    u32 lock_countdown;   // counted down by the lock wait and the lock status
};
static_assert(sizeof(crv_pll_state) == 28, "seven words per state row");

extern crv_pll_state crv_pll_state_table[CRV_PLL_IDS];
extern const u32 crv_pll_lock_mask_table[CRV_PLL_IDS];

// One multiplier setting: the ratio of output frequency to the pre-scaled
// reference, and the setting (bits 0-6 INTPROG, 7-10 SDIV, 11-14 SOUT,
// 15-30 post-scaler). Tables are sorted by ascending ratio and numbered from
// 1. This build's three tables are empty; a build that fills one points its
// word at the entries and sets its size.
struct crv_pll_multiplier_entry {
    double ratio;
    u32 setting;
};

extern const crv_pll_multiplier_entry* crv_vout_multiplier_table;
extern u32 crv_vout_multiplier_table_size;
extern const crv_pll_multiplier_entry* crv_sensor_multiplier_table;
extern u32 crv_sensor_multiplier_table_size;
extern const crv_pll_multiplier_entry* crv_pll_multiplier_table;
extern u32 crv_pll_multiplier_table_size;

// A PLL's configuration decoded.
struct crv_pll_configuration {
    u32 fractional_mode;  // control bit 3
    u32 intprog;
    u32 sdiv;
    u32 sout;
    u32 frac;        // the fraction register word
    u32 prescaler;   // low 16 bits of the pre-scaler word
    u32 postscaler;  // after the per-id factor
    u32 clock_source;
    u32 lock_countdown;
};
static_assert(sizeof(crv_pll_configuration) == 36, "nine words");

// Reference source codes.
constexpr u32 CRV_SOURCE_REFERENCE = 0;  // internal 24 MHz reference
constexpr u32 CRV_SOURCE_INPUT0 = 1;     // selectable inputs, frequency told by the caller
constexpr u32 CRV_SOURCE_INPUT1 = 2;
constexpr u32 CRV_SOURCE_INPUT2 = 3;
constexpr u32 CRV_SOURCE_OVERRIDE = 4;  // override source, read out as the reference
constexpr u32 CRV_SOURCE_VOUT_PLL = 5;  // PLL 1's output (PLL 0)
constexpr u32 CRV_SOURCE_OTHER = 6;     // any other select value (read only)

// ---- read-out -------------------------------------------------------------

// Output frequency in Hz; 0 for an id without register row.
u32 crv_get_pll_frequency(u32 id);
// Frequency before the post-scaler (still divided by SOUT + 1).
u32 crv_get_pll_frequency_without_postscaler(u32 id);
// Output frequency of the given register set.
u32 crv_calculate_pll_frequency(u32 id, const crv_pll_register_set* regs);
// Fills the register set; 0, or -1 for an id without register row.
s32 crv_get_pll_registers(u32 id, crv_pll_register_set* regs);
// The PLL's reference frequency in Hz.
u32 crv_get_reference_clock_frequency_for_pll(u32 id);
// The PLL's reference source code.
u32 crv_get_clock_source(u32 id);
// Fills the configuration record; 0, or -1 for an id without register row.
s32 crv_get_pll_configuration(u32 id, crv_pll_configuration* out);
// Sets the state row from the hardware; returns the output frequency.
u32 crv_init_pll_state_table(u32 id);

// ---- programming ----------------------------------------------------------

s32 crv_set_clock_source(u32 id, u32 source, u32 hz);
// Index (1 to n) of the entry nearest the ratio; 0 for an empty table.
u32 crv_search_pll_multiplier_table(double ratio, u32 n, const crv_pll_multiplier_entry* table);
// The output change that half a step of the integer multiplier makes.
u32 crv_calculate_pll_fractional_change_limit(u32 id, const crv_pll_register_set* regs);
// 0 locked, -1 the countdown ran out, -2 not yet locked.
s32 crv_get_pll_lock_status(u32 id);
// Writes the new register set by the update sequence and waits for lock.
s32 crv_set_pll_registers(u32 id, const crv_pll_register_set* current,
                          const crv_pll_register_set* next);
s32 crv_set_pll_frequency(u32 id, u32 hz);
s32 crv_reset_pll_clock_frequency(u32 id);
s32 crv_reset_all_clock_dividers();
// Updates the HDMI clock divider from PLL 1; returns PLL 1's post-scaler.
u32 crv_set_hdmi_clk_div();
s32 crv_enable_pll_clock_observation(u32 id);
u32 crv_disable_clock_observation_func(u32, u32, u32, u32);
void crv_set_post_scaler(u32 id, u32 v);
