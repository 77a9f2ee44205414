// The mini clock/reset HAL: clock rates computed from the registers of the
// clock/reset controller, clock dividers, block-reset pulses, the
// microsecond delay on the free-running counter and the boot-strap decoders.
//
// Conventions of the HAL:
//  - every operation whose name ends in _func takes four 32-bit words and
//    returns a 32-bit word; the words it does not use are passed as 0;
//  - a status is 0 for success, -1 (0xffffffff as a word) for a bad value,
//    a missing register or a time-out, -2 for a PLL not yet locked;
//  - a query returns its value instead (a frequency in Hz, a code, a word);
//  - every division by 0 yields 0, so a bad setting reads as 0 Hz.
//
// The crv_mini_ entries are what the rct layer calls; each calls one _func
// operation with the arguments it does not need as 0.
#pragma once

#include "bld/reg.h"
#include "bld/types.h"

// ---- register base and the registers shared between the HAL's units ------

// Base address of the clock/reset controller; every register of the HAL is
// this word plus an offset, accessed as a whole 32-bit word.
extern const u32 crv_hal_rct_base_address;

inline u32 crv_reg_read(u32 off) { return reg_read32(crv_hal_rct_base_address + off); }
inline void crv_reg_write(u32 off, u32 v) { reg_write32(crv_hal_rct_base_address + off, v); }

// The 24 MHz reference clock, a constant of the HAL (no register holds it).
constexpr u32 CRV_REFERENCE_HZ = 24000000;
// A data word that also holds the reference; nothing reads it.
extern const u32 crv_apb_frequency;

constexpr u32 CRV_STATUS_OK = 0;
constexpr u32 CRV_STATUS_FAIL = 0xffffffff;      // -1
constexpr u32 CRV_STATUS_UNLOCKED = 0xfffffffe;  // -2

// ---- entry layer ----------------------------------------------------------

u32 crv_mini_get_boot_type();
u32 crv_mini_get_system_configuration();
u32 crv_mini_reset_all(u32 us);
u32 crv_mini_get_core_clock_frequency();
u32 crv_mini_get_ahb_clock_frequency();
u32 crv_mini_get_apb_clock_frequency();
u32 crv_mini_set_uart_clock_frequency(u32 hz);
u32 crv_mini_get_uart_clock_frequency();
u32 crv_mini_set_ssi_clock_frequency(u32 hz);
u32 crv_mini_get_ssi_clock_frequency();
u32 crv_mini_set_ssi2_clock_frequency(u32 hz);
u32 crv_mini_get_ssi2_clock_frequency();
u32 crv_mini_set_sd_clock_frequency(u32 hz);
u32 crv_mini_get_sd_clock_frequency();

// ---- divider wrappers: set (hz), frequency, configuration (out record) ----

u32 crv_set_uart_clock_frequency_func(u32 hz, u32, u32, u32);
u32 crv_get_uart_clock_frequency_func(u32, u32, u32, u32);
u32 crv_get_uart_clock_configuration_func(u32 out, u32, u32, u32);
u32 crv_set_ssi_clock_frequency_func(u32 hz, u32, u32, u32);
u32 crv_get_ssi_clock_frequency_func(u32, u32, u32, u32);
u32 crv_get_ssi_clock_configuration_func(u32 out, u32, u32, u32);
u32 crv_set_ssi2_clock_frequency_func(u32 hz, u32, u32, u32);
u32 crv_get_ssi2_clock_frequency_func(u32, u32, u32, u32);
u32 crv_get_ssi2_clock_configuration_func(u32 out, u32, u32, u32);
u32 crv_set_sd_clock_frequency_func(u32 hz, u32, u32, u32);
u32 crv_get_sd_clock_frequency_func(u32, u32, u32, u32);
u32 crv_get_sd_clock_configuration_func(u32 out, u32, u32, u32);

// ---- PLL wrappers: APB (PLL 7), AHB (PLL 10), core (PLL 6) ----------------

u32 crv_set_apb_clock_source_func(u32 source, u32 source_hz, u32, u32);
u32 crv_get_apb_clock_source_func(u32, u32, u32, u32);
u32 crv_set_apb_clock_frequency_func(u32 hz, u32, u32, u32);
u32 crv_get_apb_pll_configuration_func(u32 out, u32, u32, u32);
u32 crv_get_apb_clock_frequency_func(u32, u32, u32, u32);
u32 crv_get_apb_pll_lock_status_func(u32, u32, u32, u32);
u32 crv_enable_apb_clock_observation_func(u32, u32, u32, u32);

u32 crv_set_ahb_clock_source_func(u32 source, u32 source_hz, u32, u32);
u32 crv_get_ahb_clock_source_func(u32, u32, u32, u32);
u32 crv_set_ahb_clock_frequency_func(u32 hz, u32, u32, u32);
u32 crv_get_ahb_pll_configuration_func(u32 out, u32, u32, u32);
u32 crv_get_ahb_clock_frequency_func(u32, u32, u32, u32);
u32 crv_get_ahb_pll_lock_status_func(u32, u32, u32, u32);
u32 crv_enable_ahb_clock_observation_func(u32, u32, u32, u32);

u32 crv_set_core_clock_source_func(u32 source, u32 source_hz, u32, u32);
u32 crv_get_core_clock_source_func(u32, u32, u32, u32);
u32 crv_set_core_clock_frequency_func(u32 hz, u32, u32, u32);
u32 crv_get_core_pll_configuration_func(u32 out, u32, u32, u32);
u32 crv_get_core_clock_frequency_func(u32, u32, u32, u32);
u32 crv_get_core_pll_lock_status_func(u32, u32, u32, u32);
u32 crv_enable_core_clock_observation_func(u32, u32, u32, u32);

// ---- block-reset pulses: mask to 0x74, delay us, 0 to 0x74, delay us -----

// Masks written to the block-reset register, by index: 0 flash controller,
// 1 xD, 2 CF, 3 flash I/O, 4 all four.
constexpr u32 CRV_RESET_FIO_MASKS = 5;
extern const u32 crv_reset_fio_mask_table[CRV_RESET_FIO_MASKS];

u32 crv_reset_flash_func(u32 us, u32, u32, u32);
u32 crv_reset_xd_func(u32 us, u32, u32, u32);
u32 crv_reset_cf_func(u32 us, u32, u32, u32);
u32 crv_reset_fio_func(u32 us, u32, u32, u32);
u32 crv_reset_all_func(u32 us, u32, u32, u32);
// The pulse with the mask at index (0 to 4); -1 for any other index.
u32 crv_reset_fio_register(u32 index, u32 us);

// ---- system configuration -------------------------------------------------

u32 crv_get_reference_clock_frequency_func(u32, u32, u32, u32);
// The boot-strap register word, unchanged.
u32 crv_get_system_configuration_func(u32, u32, u32, u32);
// The boot type code 0 to 8, or -1 when no decoding rule matches.
u32 crv_get_boot_type_func(u32, u32, u32, u32);
// The host-interface type code 0 to 4.
u32 crv_get_hif_type_func(u32, u32, u32, u32);

// ---- soft chip reset and delay --------------------------------------------

// Writes 2, then 3, to the soft chip reset register; returns 0.
u32 crv_reset_chip_func(u32, u32, u32, u32);
// Busy-waits at least us microseconds on the free-running counter; returns 0.
u32 crv_hal_delay(u32 us);

// ---- clock-divider rows ---------------------------------------------------

constexpr u32 CRV_DIVIDER_ROWS = 13;
constexpr u32 CRV_DIV_UART = 0;
constexpr u32 CRV_DIV_SSI = 3;
constexpr u32 CRV_DIV_SSI2 = 4;
constexpr u32 CRV_DIV_SD = 8;

// Register offset of each row's divider.
extern const u32 crv_divider_address_offset_table[CRV_DIVIDER_ROWS];
// The frequency last requested for each row (0: none yet).
extern u32 crv_clock_frequency_table[CRV_DIVIDER_ROWS];

// The row's input clock in Hz (0 for a row outside the table).
u32 crv_get_reference_clock_frequency_for_divider(u32 row);
// The row's output clock in Hz (0 for a row outside the table).
u32 crv_get_clock_frequency(u32 row);
// Programs the row's divider for hz; 0, or -1 with nothing written.
s32 crv_set_clock_frequency(u32 row, u32 hz);
// Programs the row's divider again for its remembered frequency.
s32 crv_reset_clock_frequency(u32 row);
// Remembers the row's current output clock and returns it.
u32 crv_init_clock_frequency_table(u32 row);
// out[0] = the row's input clock, out[1] = its divider word (doubled for
// row 6); 0, or -1 for a row outside the table (out untouched).
s32 crv_get_divider_configuration(u32 row, u32* out);
