#include "bld/uart.h"

#include "bld/reg.h"
#include "bld/timer.h"
#include "hal/rct.h"

namespace {

// A 16550 with its registers 4 bytes apart.
constexpr u32 UART_BASE = 0x70005000;
constexpr u32 UART_DATA = 0x00;  // transmit / receive; DLL with the latch open
constexpr u32 UART_DLH = 0x04;   // divisor high byte with the latch open
constexpr u32 UART_LCR = 0x0c;
constexpr u32 UART_LSR = 0x14;

constexpr u8 LCR_DLAB = 0x80;   // opens the divisor latch
constexpr u8 LCR_8N1 = 0x03;    // 8 data bits, no parity, 1 stop bit
constexpr u32 LSR_DR = 0x01;    // a received byte waits
constexpr u32 LSR_TEMT = 0x40;  // transmitter empty

constexpr u32 BAUD_CLOCK_HZ = 16 * 115200;

constexpr u32 TICKS_PER_SECOND = 10;  // timer 1

constexpr int BS = 0x08;
constexpr int LF = 0x0a;
constexpr int CR = 0x0d;
constexpr int ESC = 0x1b;

constexpr char HEX_DIGITS[] = "0123456789abcdef";
constexpr u32 PUTDEC_MAX = 1000000000;

void send_byte(u8 b) {
    while (!(reg_read8(UART_BASE + UART_LSR) & LSR_TEMT)) {
        // wait until the previous byte has left the transmitter
    }
    reg_write8(UART_BASE + UART_DATA, b);
}

void send_hex_digits(u32 v, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        send_byte(static_cast<u8>(HEX_DIGITS[(v >> shift) & 0xf]));
    }
}

// Timer 1's tick count has passed a limit of timeout seconds (none for a
// timeout of 0 or less).
bool timed_out(int timeout) {
    return timeout > 0 && timer_get_count(1) > static_cast<u32>(timeout) * TICKS_PER_SECOND;
}

// Waits for a received byte; false when the time limit passes first.
bool wait_for_byte(int timeout) {
    while (!uart_poll()) {
        if (timed_out(timeout)) return false;
    }
    return true;
}

bool is_line_end(int c) { return c == CR || c == LF; }

}  // namespace

u32 uart_divisor(u32 hz) {
    u32 tenths = 10 * hz / BAUD_CLOCK_HZ;
    return tenths / 10 + (tenths % 10 >= 5 ? 1 : 0);
}

void uart_init() {
    rct_set_uart_pll();
    u32 divisor = uart_divisor(get_uart_freq_hz());

    reg_write8(UART_BASE + UART_LCR, LCR_DLAB);
    reg_write8(UART_BASE + UART_DATA, static_cast<u8>(divisor));
    reg_write8(UART_BASE + UART_DLH, 0);
    reg_write8(UART_BASE + UART_LCR, LCR_8N1);
}

int uart_putstr(const char* s) {
    if (!s) return 0;
    int n = 0;
    for (; s[n]; ++n) send_byte(static_cast<u8>(s[n]));
    return n;
}

void uart_puthex(u32 v) { send_hex_digits(v, 8); }

void uart_putbyte(u32 v) { send_hex_digits(v & 0xff, 2); }

void uart_putchar(int c) { send_byte(static_cast<u8>(c)); }

void uart_putdec(u32 v) {
    if (v > PUTDEC_MAX) {
        send_byte('?');
        return;
    }
    bool started = false;
    for (u32 divisor = PUTDEC_MAX; divisor != 0; divisor /= 10) {
        u32 digit = v / divisor;
        v %= divisor;
        // Leading zeros are skipped, but the units digit is always sent.
        if (digit != 0 || started || divisor == 1) {
            send_byte(static_cast<u8>('0' + digit));
            started = true;
        }
    }
}

void uart_getchar(u8* c) {
    while (!(reg_read8(UART_BASE + UART_LSR) & LSR_DR)) {
        // wait until a byte has arrived
    }
    *c = reg_read8(UART_BASE + UART_DATA);
}

int uart_poll() { return (reg_read32(UART_BASE + UART_LSR) & LSR_DR) ? 1 : 0; }

int uart_read() {
    if (!(reg_read32(UART_BASE + UART_LSR) & LSR_DR)) return -1;
    return static_cast<int>(reg_read32(UART_BASE + UART_DATA) & 0xff);
}

void uart_flush_input() {
    while (reg_read32(UART_BASE + UART_LSR) & LSR_DR) reg_read32(UART_BASE + UART_DATA);
}

int uart_getblock(u8* buf, int len, int timeout) {
    timer_reset_count(1);
    if (len <= 0) return 0;
    for (int n = 0; n < len; ++n) {
        if (!wait_for_byte(timeout)) return n;
        int c = uart_read();
        if (c < 0) return -1;
        buf[n] = static_cast<u8>(c);
    }
    return len;
}

int uart_getcmd(char* buf, int len, int timeout) {
    timer_reset_count(1);
    if (len <= 1) return 0;
    int n = 0;
    while (n < len - 1) {
        if (!wait_for_byte(timeout)) break;
        int c = uart_read();
        if (c < 0) {
            buf[n] = '\0';
            uart_putstr("\n");
            return -1;
        }
        if (is_line_end(c)) {
            buf[n] = '\0';
            uart_putstr("\r\n");
            return n;
        }
        if (c == BS) {
            if (n > 0) {
                uart_putstr("\b \b");
                --n;
            }
            continue;
        }
        buf[n++] = static_cast<char>(c);
        uart_putchar(c);
    }
    buf[n] = '\0';
    return n;
}

int uart_getstr(char* buf, int len, int timeout) {
    timer_reset_count(1);
    if (len <= 1) return 0;
    int n = 0;
    while (n < len - 1) {
        if (!wait_for_byte(timeout)) break;
        int c = uart_read();
        if (c < 0) {
            buf[n] = '\0';
            return -1;
        }
        if (is_line_end(c)) {
            if (n == 0) continue;  // the rest of an earlier line
            break;
        }
        buf[n++] = static_cast<char>(c);
    }
    buf[n] = '\0';
    return n;
}

int uart_wait_escape(u32 ms) {
    timer_reset_count(2);
    timer_enable(2);
    for (;;) {
        if (timer_get_count(2) >= ms) {
            timer_disable(2);
            return 0;
        }
        if (uart_poll()) {
            int c = uart_read();
            if (is_line_end(c) || c == ESC) {
                timer_disable(2);
                return 1;
            }
        }
    }
}
