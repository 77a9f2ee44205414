// Board bring-up program: the start-up code, caches, GPIO, console,
// interrupt controllers and timers, driven by a small main that reports what
// it sees on the console. The emulator tests run it to check the start-up
// state and the run-time rules.
//
// The first word of the command block selects a probe, so that one image
// can also show how a bad access ends a run:
//   0 none, 1 write to the vector page, 2 read address 0,
//   3 read 0xfee00000, 4 spin for ever.
#include "bld/cache.h"
#include "bld/gpio.h"
#include "bld/types.h"
#include "bld/uart.h"
#include "bld/vic.h"

extern "C" u32 __bss_start[];
extern "C" u32 __bss_end[];
extern "C" u32 __quillon_command[];

namespace {

constexpr u32 LED_PIN = 104;
constexpr u32 VECTOR_PAGE = 0xffff0000;
constexpr u32 DRAM_BASE = 0xc0000000;

enum Probe : u32 {
    PROBE_NONE = 0,
    PROBE_WRITE_VECTOR_PAGE = 1,
    PROBE_READ_NULL = 2,
    PROBE_READ_UNMAPPED = 3,
    PROBE_SPIN = 4,
};

// A zero-initialised buffer of our own, so that the scan below always has
// something to look at besides the drivers' variables.
u32 zero_probe[64];
alignas(32) u8 dma_buffer[256];

u32 count_nonzero_bss() {
    u32 n = 0;
    for (volatile u32* p = __bss_start; p < __bss_end; ++p) {
        if (*p) ++n;
    }
    return n;
}

bool vector_page_mirrors_dram() {
    for (u32 i = 0; i < 8; ++i) {
        u32 a = *reinterpret_cast<volatile u32*>(VECTOR_PAGE + 4 * i);
        u32 b = *reinterpret_cast<volatile u32*>(DRAM_BASE + 4 * i);
        if (a != b) return false;
    }
    return true;
}

void put_hex_line(const char* label, u32 v) {
    uart_putstr(label);
    uart_puthex(v);
    uart_putstr("\r\n");
}

// Operands the compiler cannot see through, so that the run-time's division
// routines do the work.
volatile u32 u_seven = 7;
volatile s32 s_minus_seven = -7;
volatile u32 u_zero = 0;

void report_division_by_zero() {
    u32 uq = u_seven / u_zero;
    u32 ur = u_seven % u_zero;
    s32 sq = s_minus_seven / static_cast<s32>(u_zero);
    s32 sr = s_minus_seven % static_cast<s32>(u_zero);
    u64 lq = u64{u_seven} / u64{u_zero};
    u64 lr = u64{u_seven} % u64{u_zero};
    s64 slq = s64{s_minus_seven} / s64{u_zero};
    s64 slr = s64{s_minus_seven} % s64{u_zero};
    uart_putstr("div0:");
    const u32 words[] = {uq, ur, static_cast<u32>(sq), static_cast<u32>(sr),
                         static_cast<u32>(lq), static_cast<u32>(lq >> 32),
                         static_cast<u32>(lr), static_cast<u32>(lr >> 32),
                         static_cast<u32>(slq), static_cast<u32>(static_cast<u64>(slq) >> 32),
                         static_cast<u32>(slr), static_cast<u32>(static_cast<u64>(slr) >> 32)};
    for (u32 w : words) {
        uart_putstr(" ");
        uart_puthex(w);
    }
    uart_putstr("\r\n");
}

void report_all_bytes() {
    char bytes[256];
    for (u32 i = 0; i < 255; ++i) bytes[i] = static_cast<char>(i + 1);
    bytes[255] = 0;
    uart_putstr("bytes:");
    int sent = uart_putstr(bytes);
    uart_putstr("\r\nsent: ");
    uart_putdec(static_cast<u32>(sent));
    uart_putstr("\r\n");
}

void run_probe(u32 probe) {
    switch (probe) {
    case PROBE_WRITE_VECTOR_PAGE:
        uart_putstr("probe: write to the vector page\r\n");
        *reinterpret_cast<volatile u32*>(VECTOR_PAGE) = 0;
        break;
    case PROBE_READ_NULL:
        uart_putstr("probe: read address 0\r\n");
        (void)*reinterpret_cast<volatile u32*>(static_cast<u32>(0));
        break;
    case PROBE_READ_UNMAPPED:
        uart_putstr("probe: read 0xfee00000\r\n");
        (void)*reinterpret_cast<volatile u32*>(static_cast<u32>(0xfee00000));
        break;
    case PROBE_SPIN:
        uart_putstr("probe: spin\r\n");
        for (;;) asm volatile("" ::: "memory");
    default:
        break;
    }
}

}  // namespace

int main() {
    // Before anything of ours writes the zero-initialised data.
    u32 nonzero = count_nonzero_bss();

    uart_init();
    uart_putstr("\x1b[4l");
    uart_putstr("\r\n");
    uart_putstr("Board bring-up\r\n");

    uart_putstr("bss: ");
    uart_putdec(nonzero);
    uart_putstr(" non-zero words of ");
    uart_putdec(static_cast<u32>(__bss_end - __bss_start));
    uart_putstr("\r\n");
    put_hex_line("zero probe: ", zero_probe[0] | zero_probe[63]);

    uart_putstr(vector_page_mirrors_dram() ? "vector page: mirrors DRAM 0xc0000000\r\n"
                                           : "vector page: differs from DRAM 0xc0000000\r\n");
    report_division_by_zero();
    report_all_bytes();

    // Coherence operations around a buffer, as a driver would use them.
    for (u32 i = 0; i < sizeof dma_buffer; ++i) dma_buffer[i] = static_cast<u8>(i);
    clean_d_cache(reinterpret_cast<u32>(dma_buffer), sizeof dma_buffer);
    clean_flush_d_cache(reinterpret_cast<u32>(dma_buffer), sizeof dma_buffer);
    flush_d_cache(reinterpret_cast<u32>(dma_buffer), sizeof dma_buffer);
    uart_putstr("cache: ok\r\n");

    vic_set_type(33, 4);
    gpio_set(LED_PIN);
    uart_putstr(gpio_get(LED_PIN) ? "led: on\r\n" : "led: off\r\n");

    run_probe(*reinterpret_cast<volatile u32*>(__quillon_command));

    uart_putstr("bring-up done\r\n");
    return 0;
}
