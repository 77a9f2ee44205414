// The serial console: polled output one byte at a time (no buffering, no
// newline translation) and a few polled input routines. Output may be used
// once uart_init has run.
#pragma once

#include "bld/types.h"

// Sets the UART clock and programs 115200 baud, 8 data bits, no parity,
// 1 stop bit.
void uart_init();
// The baud-rate divisor for a UART clock of hz: hz / (16 * 115200), rounded
// half up.
u32 uart_divisor(u32 hz);

// Sends the bytes of s up to its NUL and returns how many were sent; NULL
// sends nothing.
int uart_putstr(const char* s);
// v as exactly 8 lowercase hexadecimal digits.
void uart_puthex(u32 v);
// v in decimal, or "?" for a value above 1,000,000,000.
void uart_putdec(u32 v);
// The low byte of c.
void uart_putchar(int c);
// The low byte of v as 2 lowercase hexadecimal digits.
void uart_putbyte(u32 v);

// Waits without limit for a byte and stores it in *c.
void uart_getchar(u8* c);
// 1 if a received byte waits, else 0.
int uart_poll();
// The received byte (0-255), or -1 if none waits.
int uart_read();
// Drops every received byte that waits.
void uart_flush_input();

// The readers below take the buffer size in bytes and a time limit in
// seconds for the whole read (0 or less: none). A time-out ends the read
// with the count so far; -1 reports a byte that vanished before it was read.

// Raw read of len bytes.
int uart_getblock(u8* buf, int len, int timeout);
// Echoing line editor (backspace edits, CR or LF ends the line); keeps the
// last byte of buf for the terminating NUL.
int uart_getcmd(char* buf, int len, int timeout);
// Silent line reader: skips CR and LF before the first character, stores
// backspace as data; keeps the last byte of buf for the NUL.
int uart_getstr(char* buf, int len, int timeout);
// Waits up to ms milliseconds for a CR, LF or ESC: 1 if one arrived, else 0.
int uart_wait_escape(u32 ms);
