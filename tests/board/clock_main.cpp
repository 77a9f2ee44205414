// Clock test program: the clock/reset layer as the board build computes it
// (software floating point), reported on the console for the emulator test
// to compare with the host build's numbers.
//
// Lines, in order:
//   "boot: <hex>"           rct_boot_from at the board's straps
//   "uart: <dec>"           UART clock after rct_set_uart_pll (by uart_init)
//   "sd: <dec>"             SD clock after rct_set_sd_pll(48 MHz)
//   "ssi: <dec>"            SSI clock
//   "timing: <hex> x5"      flash_timing (0,15) (1,15) (0,60) (1,100) (1,0)
//   "reset: done"           after rct_reset_fio
//   "pll <n>: <core> <apb> <vco>"  per core PLL vector, in hexadecimal
//   "clock test done"
#include "bld/reg.h"
#include "bld/types.h"
#include "bld/uart.h"
#include "clock_vectors.h"
#include "hal/pll.h"
#include "hal/rct.h"

namespace {

constexpr u32 RCT_BASE = 0x70170000;
constexpr u32 CORE_PLL_CTRL = RCT_BASE + 0x000;
constexpr u32 CORE_PLL_FRAC = RCT_BASE + 0x004;
constexpr u32 CORE_PLL_POST = RCT_BASE + 0x118;

void put_dec_line(const char* label, u32 v) {
    uart_putstr(label);
    uart_putdec(v);
    uart_putstr("\r\n");
}

void put_hex_words(const char* label, const u32* words, u32 n) {
    uart_putstr(label);
    for (u32 i = 0; i < n; ++i) {
        uart_putstr(i ? " " : "");
        uart_puthex(words[i]);
    }
    uart_putstr("\r\n");
}

void report_core_pll_vectors() {
    u32 control = reg_read32(CORE_PLL_CTRL);
    u32 fraction = reg_read32(CORE_PLL_FRAC);
    u32 post = reg_read32(CORE_PLL_POST);
    for (u32 i = 0; i < clock_vectors::CORE_PLL_COUNT; ++i) {
        const clock_vectors::CorePllVector& v = clock_vectors::CORE_PLL[i];
        reg_write32(CORE_PLL_CTRL, v.control);
        reg_write32(CORE_PLL_FRAC, v.fraction);
        reg_write32(CORE_PLL_POST, v.post);
        const u32 hz[] = {crv_get_pll_frequency(CRV_PLL_CORE), crv_get_pll_frequency(CRV_PLL_APB),
                          crv_get_pll_frequency_without_postscaler(CRV_PLL_CORE)};
        uart_putstr("pll ");
        uart_putdec(i);
        put_hex_words(": ", hz, 3);
    }
    reg_write32(CORE_PLL_CTRL, control);
    reg_write32(CORE_PLL_FRAC, fraction);
    reg_write32(CORE_PLL_POST, post);
}

}  // namespace

int main() {
    uart_init();
    uart_putstr("\r\nClock test\r\n");

    const u32 boot = rct_boot_from();
    put_hex_words("boot: ", &boot, 1);
    put_dec_line("uart: ", get_uart_freq_hz());
    rct_set_sd_pll(48000000);
    put_dec_line("sd: ", get_sd_freq_hz());
    put_dec_line("ssi: ", get_ssi_freq_hz());

    const u32 timing[] = {flash_timing(0, 15), flash_timing(1, 15), flash_timing(0, 60),
                          flash_timing(1, 100), flash_timing(1, 0)};
    put_hex_words("timing: ", timing, 5);

    rct_reset_fio();
    uart_putstr("reset: done\r\n");

    report_core_pll_vectors();
    uart_putstr("clock test done\r\n");
    return 0;
}
