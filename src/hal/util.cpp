// The rct layer over the mini clock/reset HAL (see rct.h).
#include "bld/divide.h"
#include "bld/reg.h"
#include "hal/crvhalmini.h"
#include "hal/rct.h"

// Chooses the boot medium, reads and sets peripheral clocks, and derives flash timings by passing
// each request to one of two HALs. A dispatching call tests g_haladdr through resident_hal, then
// goes either through resident_call and a slot or to the matching crv_mini function. The core
// clock query feeds the bus clock getters and flash_timing, so they follow the same choice. The
// direct register writers use neither HAL, the forwarders go straight to the mini HAL, and the
// last group goes straight to the resident image. g_haladdr is the only state kept here; it starts
// as zero, which selects the mini HAL.
u32 g_haladdr;

namespace {

// A resident HAL image keeps at base + slot a word W; base + W is the entry.
constexpr u32 RESIDENT_HAL_BASE = 0xfee00000;

constexpr u32 SLOT_SET_OPERATING_MODE = 0x218;
constexpr u32 SLOT_ETH_ENABLED = 0x230;
constexpr u32 SLOT_BOOT_TYPE = 0x238;
constexpr u32 SLOT_IDSP_FREQ = 0x258;
constexpr u32 SLOT_CORE_FREQ = 0x278;
constexpr u32 SLOT_DDR_FREQ = 0x298;
constexpr u32 SLOT_SO_SETUP = 0x2b8;
constexpr u32 SLOT_SO_FREQ = 0x2c0;
constexpr u32 SLOT_AUDIO_FREQ = 0x350;
constexpr u32 SLOT_USB_RESET = 0x368;
constexpr u32 SLOT_USB_POWER = 0x390;
constexpr u32 SLOT_SET_UART = 0x3a8;
constexpr u32 SLOT_UART_FREQ = 0x3b0;
constexpr u32 SLOT_SET_MOTOR = 0x3e0;
constexpr u32 SLOT_MOTOR_FREQ = 0x3e8;
constexpr u32 SLOT_SET_IR = 0x3f8;
constexpr u32 SLOT_IR_FREQ = 0x400;
constexpr u32 SLOT_SET_SSI = 0x410;
constexpr u32 SLOT_SSI_FREQ = 0x418;
constexpr u32 SLOT_SET_SSI2 = 0x428;
constexpr u32 SLOT_SSI2_FREQ = 0x430;
constexpr u32 SLOT_SET_PWM = 0x440;
constexpr u32 SLOT_ADC_FREQ = 0x460;
constexpr u32 SLOT_SET_SD = 0x470;
constexpr u32 SLOT_SD_FREQ = 0x478;
constexpr u32 SLOT_RESET_ALL = 0x500;
constexpr u32 SLOT_RESET_CHIP = 0x518;
constexpr u32 SLOT_ARM_FREQ = 0x650;

constexpr u32 USB_ENABLE = 1;
constexpr u32 USB_SUSPEND = 2;
// A bit number used as a shift count, unlike the other BIT constants here, which are masks.
constexpr u32 ETH_ENABLED_BIT = 7;
constexpr u32 SO_SCRATCH_WORDS = 9;  // 36 bytes
constexpr u32 IR_PLL_HZ = 13000;

constexpr u32 UART_CLOCK_HZ = 24000000;
constexpr u32 SSI_CLOCK_HZ = 13500000;
// In microseconds; rct_reset_fio and rct_reset_all both pass it, so a change affects both.
constexpr u32 FIO_RESET_US = 3000;

constexpr u32 NS_PER_SECOND = 1000000000;

// Registers written directly.
constexpr u32 RCT_BASE = 0x70170000;
constexpr u32 RCT_PLL_STATUS = RCT_BASE + 0x014;
constexpr u32 RCT_PLL_INIT_54 = RCT_BASE + 0x054;
constexpr u32 RCT_PLL_INIT_78 = RCT_BASE + 0x078;
constexpr u32 RCT_PLL_INIT_FC = RCT_BASE + 0x0fc;
constexpr u32 RCT_PLL_INIT_260 = RCT_BASE + 0x260;
constexpr u32 RCT_CLOCK_SOURCE = RCT_BASE + 0x2dc;
constexpr u32 PLL_INIT_60013700 = 0x60013700;
constexpr u32 PLL_INIT_60013700_VALUE = 0x40;
constexpr u32 PLL_STATUS_BIT31 = 1u << 31;
constexpr u32 PLL_INIT_FC_BITS = 0xf0000000;  // bits 28 to 31
constexpr u32 PLL_INIT_54_BIT0 = 1u << 0;
constexpr u32 PLL_INIT_54_BIT20 = 1u << 20;

constexpr u32 FIO_DMA_CTRL_A = 0x6000b054;
constexpr u32 FIO_DMA_CTRL_A_BITS = (1u << 8) | (1u << 9);
constexpr u32 FIO_DMA_CTRL_B = 0x6000a050;
constexpr u32 FIO_DMA_CTRL_B_BITS = (1u << 1) | (1u << 3);
constexpr u32 FIO_CTRL = 0x60001000;
constexpr u32 FIO_CTRL_RANDOM = 1u << 1;

// Both bounds belong to the range, which spans 256 MB.
constexpr u32 DRAM_FIRST = 0xc0000000;
constexpr u32 DRAM_LAST = 0xcfffffff;

// One signature serves every slot: operations that take fewer arguments still receive four words,
// the unused ones zero, and the result comes back as a plain u32 whether or not it means anything.
typedef u32 (*resident_entry)(u32, u32, u32, u32);

bool resident_hal() { return g_haladdr == RESIDENT_HAL_BASE; }

// Calls the resident image's operation at the slot with four words.
u32 resident_call(u32 slot, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0) {
    // The slot holds an offset from the base, not an absolute address. For slot 0x278 the word is
    // read at 0xfee00278; if it is 0x1000, the entry called is 0xfee01000.
    u32 w = *reinterpret_cast<const volatile u32*>(RESIDENT_HAL_BASE + slot);
    resident_entry entry = reinterpret_cast<resident_entry>(RESIDENT_HAL_BASE + w);
    return entry(a0, a1, a2, a3);
}

u32 core_clock() {
    return resident_hal() ? resident_call(SLOT_CORE_FREQ) : crv_mini_get_core_clock_frequency();
}

// Maps a raw boot type code to one kind bit. The 0 given for other codes shares no bit with the
// masks in rct.h, so a caller testing for a medium finds none.
boot_from_bits boot_from_type(u32 type) {
    switch (static_cast<s32>(type)) {
    case 0:
    case 1: return BOOT_FROM_NAND;
    case 3: return BOOT_FROM_PROM;
    case 4: return BOOT_FROM_SDMMC;
    default: return 0;  // 2, 5 to 8 and -1
    }
}

bool in_dram(u32 a) { return a >= DRAM_FIRST && a <= DRAM_LAST; }

}  // namespace

// ---- dispatching operations -----------------------------------------------

boot_from_bits rct_boot_from() {
    u32 type = resident_hal() ? resident_call(SLOT_BOOT_TYPE) : crv_mini_get_boot_type();
    return boot_from_type(type);
}

u32 get_core_bus_freq_hz() { return core_clock(); }
u32 get_ahb_bus_freq_hz() { return core_clock(); }
// The shift halves the clock and drops an odd last hertz.
u32 get_apb_bus_freq_hz() { return core_clock() >> 1; }

u32 get_uart_freq_hz() {
    return resident_hal() ? resident_call(SLOT_UART_FREQ) : crv_mini_get_uart_clock_frequency();
}

int rct_set_uart_pll() {
    // The HAL's status word is u32; the cast turns 0xffffffff into the -1 that callers expect. The
    // other dispatching setters do the same.
    return static_cast<int>(resident_hal() ? resident_call(SLOT_SET_UART, UART_CLOCK_HZ)
                                           : crv_mini_set_uart_clock_frequency(UART_CLOCK_HZ));
}

u32 get_ssi_freq_hz() {
    return resident_hal() ? resident_call(SLOT_SSI_FREQ) : crv_mini_get_ssi_clock_frequency();
}

int rct_set_ssi_pll() {
    return static_cast<int>(resident_hal() ? resident_call(SLOT_SET_SSI, SSI_CLOCK_HZ)
                                           : crv_mini_set_ssi_clock_frequency(SSI_CLOCK_HZ));
}

u32 get_ssi2_freq_hz() {
    return resident_hal() ? resident_call(SLOT_SSI2_FREQ) : crv_mini_get_ssi2_clock_frequency();
}

int rct_set_ssi2_pll() {
    return static_cast<int>(resident_hal() ? resident_call(SLOT_SET_SSI2, SSI_CLOCK_HZ)
                                           : crv_mini_set_ssi2_clock_frequency(SSI_CLOCK_HZ));
}

u32 get_sd_freq_hz() {
    return resident_hal() ? resident_call(SLOT_SD_FREQ) : crv_mini_get_sd_clock_frequency();
}

int rct_set_sd_pll(u32 hz) {
    return static_cast<int>(resident_hal() ? resident_call(SLOT_SET_SD, hz)
                                           : crv_mini_set_sd_clock_frequency(hz));
}

int rct_reset_fio() {
    // The status of either HAL is dropped, so the 0 returned says nothing about whether the reset
    // worked.
    if (resident_hal())
        resident_call(SLOT_RESET_ALL, FIO_RESET_US);
    else
        crv_mini_reset_all(FIO_RESET_US);
    return 0;
}

u32 flash_timing(u32 minus_one, u32 ns) {
    // Whole nanoseconds per core cycle, rounded down. At 216 MHz, 4.63 becomes 4, so the cycle
    // counts err on the long side. The core clock must lie between 1 Hz and 1 GHz, or there is no
    // usable divisor for the next step.
    u32 period = udiv32(NS_PER_SECOND, core_clock());
    u32 n = udiv32(ns, period);
    // A part cycle counts as a whole one: with a period of 4, 25 ns gives 6 remainder 1 and so 7,
    // while 24 ns stays at 6. With minus_one set, those become 6 and 5.
    if (umod32(ns, period) != 0) n += 1;
    // A count of 0 stays 0 rather than wrapping, so it comes out as 1 below.
    if (minus_one != 0 && n != 0) n -= 1;
    // Reached with 0 for ns of 0, and for a one-cycle timing after minus_one has taken its cycle
    // off.
    return n == 0 ? 1 : n;
}

// ---- direct register writers ----------------------------------------------

void clock_source_select(u32 v) {
    if (reg_read32(RCT_CLOCK_SOURCE) != v) reg_write32(RCT_CLOCK_SOURCE, v);
}

void enable_fio_dma() {
    reg_clr_bits32(FIO_DMA_CTRL_A, FIO_DMA_CTRL_A_BITS);
    reg_clr_bits32(FIO_DMA_CTRL_B, FIO_DMA_CTRL_B_BITS);
}

void fio_exit_random_mode() { reg_clr_bits32(FIO_CTRL, FIO_CTRL_RANDOM); }

void rct_pll_init() {
    // Source 0 is selected before the other clock registers are touched.
    if (reg_read32(RCT_CLOCK_SOURCE) != 0) reg_write32(RCT_CLOCK_SOURCE, 0);
    reg_write32(PLL_INIT_60013700, PLL_INIT_60013700_VALUE);
    // The second register is read only when the status bit is set; unless both tests pass, the
    // three writes are skipped.
    if ((reg_read32(RCT_PLL_STATUS) & PLL_STATUS_BIT31) && reg_read32(RCT_PLL_INIT_78) == 1) {
        reg_write32(RCT_PLL_INIT_260, 1);
        // The register has just read 1, so the stored value does not change. The write falls
        // between setting the register at 0x260 to 1 and returning it to 0, and that order must
        // stay.
        reg_write32(RCT_PLL_INIT_78, 1);
        reg_write32(RCT_PLL_INIT_260, 0);
    }
    reg_set_bits32(RCT_PLL_INIT_FC, PLL_INIT_FC_BITS);
    // Bit 0 is taken low first so that the next line makes it rise even if it was already set.
    // Merging the two steps would lose that low phase; bit 20 goes high in the same update as bit
    // 0.
    reg_clr_bits32(RCT_PLL_INIT_54, PLL_INIT_54_BIT0);
    reg_set_bits32(RCT_PLL_INIT_54, PLL_INIT_54_BIT0 | PLL_INIT_54_BIT20);
}

// Each address is tested by itself and their order does not matter. To check a buffer, pass its
// last byte, not the address after it: 0xcfffffff passes, 0xd0000000 gives -1.
int check_mem_access(u32 a, u32 b) { return in_dram(a) && in_dram(b) ? 0 : -1; }

// ---- forwarders to the mini HAL -------------------------------------------

u32 rct_get_system_configuration() { return crv_mini_get_system_configuration(); }
// Asks the mini HAL even when a resident image is selected, so its code need not agree with what
// rct_boot_from decoded.
u32 rct_get_boot_type() { return crv_mini_get_boot_type(); }
// The same 3 ms reset as rct_reset_fio takes in the mini HAL, but here the HAL's result is handed
// back.
u32 rct_reset_all() { return crv_mini_reset_all(FIO_RESET_US); }
u32 rct_get_core_clock_frequency() { return crv_mini_get_core_clock_frequency(); }
u32 rct_get_uart_clock_frequency() { return crv_mini_get_uart_clock_frequency(); }
u32 rct_set_uart_clock_frequency(u32 hz) { return crv_mini_set_uart_clock_frequency(hz); }
u32 rct_get_ssi_clock_frequency() { return crv_mini_get_ssi_clock_frequency(); }
u32 rct_set_ssi_clock_frequency(u32 hz) { return crv_mini_set_ssi_clock_frequency(hz); }
u32 rct_get_ssi2_clock_frequency() { return crv_mini_get_ssi2_clock_frequency(); }
u32 rct_set_ssi2_clock_frequency(u32 hz) { return crv_mini_set_ssi2_clock_frequency(hz); }
u32 rct_get_sd_clock_frequency() { return crv_mini_get_sd_clock_frequency(); }
u32 rct_set_sd_clock_frequency(u32 hz) { return crv_mini_set_sd_clock_frequency(hz); }

// ---- constants and empty stubs --------------------------------------------

u32 get_host_freq_hz() { return 0xffffffff; }

// Fixed values; all three pointers are written without a test, so each must be valid.
void get_stepping_info(u32* a, u32* b, u32* c) {
    *a = 7;
    *b = 5;
    *c = 0;
}

u32 rct_is_cf_trueide() { return 0; }
void rct_set_adc_clk_src(u32) {}
// Changes no clock, so get_core_bus_freq_hz and flash_timing give the same results after it as
// before.
void rct_switch_core_freq(u32) {}
void rct_set_sdxc_pll(u32) {}
void rct_usb_change() {}
void rct_set_usb_ext_clk() {}
void rct_set_usb_int_clk() {}
void rct_set_usb_debounce(u32) {}
void rct_x_usb_clksrc(u32) {}

// ---- resident HAL only ----------------------------------------------------

u32 rct_set_operating_mode(u32 mode) { return resident_call(SLOT_SET_OPERATING_MODE, mode); }
// Reduces the image's word to 0 or 1 by bit 7 alone: 0x80 gives 1, 0x7f gives 0.
u32 rct_is_eth_enabled() { return (resident_call(SLOT_ETH_ENABLED) >> ETH_ENABLED_BIT) & 1; }
u32 get_idsp_freq_hz() { return resident_call(SLOT_IDSP_FREQ); }
u32 get_ddr_freq_hz() { return resident_call(SLOT_DDR_FREQ); }

// The frequency comes first; the image then fills a scratch record that is
// thrown away.
u32 get_so_freq_hz() {
    u32 hz = resident_call(SLOT_SO_FREQ);
    u32 scratch[SO_SCRATCH_WORDS];
    // Only the address is passed, not the size, so the array must stay as large as the record the
    // image writes. The cast relies on pointers being 32 bits wide.
    resident_call(SLOT_SO_SETUP, reinterpret_cast<u32>(scratch));
    return hz;
}

u32 get_audio_freq_hz() { return resident_call(SLOT_AUDIO_FREQ); }
u32 rct_usb_reset() { return resident_call(SLOT_USB_RESET); }
// Suspend and enable share one slot; the argument, 2 here and 1 for enable, tells them apart.
u32 rct_suspend_usb() { return resident_call(SLOT_USB_POWER, USB_SUSPEND); }
u32 rct_enable_usb() { return resident_call(SLOT_USB_POWER, USB_ENABLE); }
u32 rct_set_motor_freq_hz(u32 hz) { return resident_call(SLOT_SET_MOTOR, hz); }
u32 get_motor_freq_hz() { return resident_call(SLOT_MOTOR_FREQ); }
u32 rct_set_ir_pll() { return resident_call(SLOT_SET_IR, IR_PLL_HZ); }
u32 get_ir_freq_hz() { return resident_call(SLOT_IR_FREQ); }
// The frequency goes to the image unchecked, and its result word is returned as it stands.
u32 rct_set_pwm_freq_hz(u32 hz) { return resident_call(SLOT_SET_PWM, hz); }
u32 get_adc_freq_hz() { return resident_call(SLOT_ADC_FREQ); }
u32 get_arm_bus_freq_hz() { return resident_call(SLOT_ARM_FREQ); }
u32 rct_reset_chip() { return resident_call(SLOT_RESET_CHIP); }
