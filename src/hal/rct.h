// The rct layer: how the board was booted, how fast its clocks run, the UART,
// SD and SSI clock setters, the reset pulse of the flash I/O blocks, NAND
// timing conversion and the flash I/O register settings of start-up.
//
// Every operation with a counterpart in the mini clock/reset HAL chooses on
// each call, by g_haladdr, between a resident HAL image at 0xfee00000
// (called through its slot table) and the mini HAL. Nothing in this program
// sets g_haladdr, so the mini HAL always serves.
//
// Frequencies are in Hz; a setter returns 0 on success or -1 on failure.
#pragma once

#include "bld/types.h"

// 0xfee00000: a resident HAL image is there; any other value: the mini HAL.
extern u32 g_haladdr;

// ---- boot_from_bits -------------------------------------------------------

// The bit set that rct_boot_from returns. Only NAND, PROM, SD/MMC and 0 are
// produced; the other kinds exist because callers test them.
typedef u32 boot_from_bits;
constexpr boot_from_bits BOOT_FROM_NAND = 0x1;        // boot type 0 or 1
constexpr boot_from_bits BOOT_FROM_NAND_OTHER = 0x2;  // a further NAND kind
constexpr boot_from_bits BOOT_FROM_PROM = 0x4;        // boot type 3, no storage path
constexpr boot_from_bits BOOT_FROM_SM_10 = 0x10;      // further sector-media kinds
constexpr boot_from_bits BOOT_FROM_SM_20 = 0x20;
constexpr boot_from_bits BOOT_FROM_SDMMC = 0x40;  // boot type 4, card as sector media
constexpr boot_from_bits BOOT_FROM_SM_80 = 0x80;
constexpr boot_from_bits BOOT_FROM_SM_10000 = 0x10000;
constexpr boot_from_bits BOOT_FROM_NAND_LIKE = 0x100;   // counted as NAND, media code 4
constexpr boot_from_bits BOOT_FROM_NO_STORAGE = 0x200;  // media code 5

// Masks the callers test.
constexpr boot_from_bits BOOT_FROM_SECTOR_MEDIA = 0x100f0;  // every sector-media kind
constexpr boot_from_bits BOOT_FROM_NAND_OR_LIKE = 0x101;
constexpr boot_from_bits BOOT_FROM_BST_MASK = 0x307;
constexpr boot_from_bits BOOT_FROM_BST_MASK_MAIN = 0x10307;

// The boot medium, decoded afresh from the boot straps on every call.
boot_from_bits rct_boot_from();

// ---- clock queries and setters (dispatching) ------------------------------

u32 get_core_bus_freq_hz();
// The same value as the core clock.
u32 get_ahb_bus_freq_hz();
// The core clock shifted right by one bit.
u32 get_apb_bus_freq_hz();
u32 get_uart_freq_hz();
// Sets the UART clock to 24 MHz.
int rct_set_uart_pll();
u32 get_ssi_freq_hz();
// Sets the SSI clock to 13.5 MHz.
int rct_set_ssi_pll();
u32 get_ssi2_freq_hz();
// Sets the SSI2 clock to 13.5 MHz.
int rct_set_ssi2_pll();
u32 get_sd_freq_hz();
int rct_set_sd_pll(u32 hz);
// Holds the flash, xD, CF and flash I/O blocks in reset for 3 ms and returns
// 3 ms after their release; returns 0.
int rct_reset_fio();
// A NAND timing of ns nanoseconds in core-clock cycles: rounded up, one less
// when minus_one is non-zero, never below 1.
u32 flash_timing(u32 minus_one, u32 ns);

// ---- direct register writers ----------------------------------------------

// Writes v to the clock-source select register unless it already holds v.
void clock_source_select(u32 v);
// Flash DMA set-up: clears bits 8-9 of 0x6000b054, then bits 1 and 3 of 0x6000a050.
void enable_fio_dma();
// Clears the random-mode bit of the flash controller's control register.
void fio_exit_random_mode();
// The raw clock-register set-up.
void rct_pll_init();
// 0 when both addresses lie in DRAM, else -1.
int check_mem_access(u32 a, u32 b);

// ---- forwarders to the mini HAL (no dispatch) -----------------------------

u32 rct_get_system_configuration();
// The boot type code (not boot_from_bits).
u32 rct_get_boot_type();
u32 rct_reset_all();
u32 rct_get_core_clock_frequency();
u32 rct_get_uart_clock_frequency();
u32 rct_set_uart_clock_frequency(u32 hz);
u32 rct_get_ssi_clock_frequency();
u32 rct_set_ssi_clock_frequency(u32 hz);
u32 rct_get_ssi2_clock_frequency();
u32 rct_set_ssi2_clock_frequency(u32 hz);
u32 rct_get_sd_clock_frequency();
u32 rct_set_sd_clock_frequency(u32 hz);

// ---- constants and empty stubs --------------------------------------------

u32 get_host_freq_hz();
void get_stepping_info(u32* a, u32* b, u32* c);
u32 rct_is_cf_trueide();
void rct_set_adc_clk_src(u32 src);
void rct_switch_core_freq(u32 hz);
void rct_set_sdxc_pll(u32 hz);
void rct_usb_change();
void rct_set_usb_ext_clk();
void rct_set_usb_int_clk();
void rct_set_usb_debounce(u32 v);
void rct_x_usb_clksrc(u32 v);

// ---- resident HAL only ----------------------------------------------------
// These call the resident image's slot table without looking at g_haladdr;
// they may be called only when that image is present and mapped.

u32 rct_set_operating_mode(u32 mode);
u32 rct_is_eth_enabled();
u32 get_idsp_freq_hz();
u32 get_ddr_freq_hz();
u32 get_so_freq_hz();
u32 get_audio_freq_hz();
u32 rct_usb_reset();
u32 rct_suspend_usb();
u32 rct_enable_usb();
u32 rct_set_motor_freq_hz(u32 hz);
u32 get_motor_freq_hz();
u32 rct_set_ir_pll();
u32 get_ir_freq_hz();
u32 rct_set_pwm_freq_hz(u32 hz);
u32 get_adc_freq_hz();
u32 get_arm_bus_freq_hz();
u32 rct_reset_chip();
