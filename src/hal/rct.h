// Clock queries and settings of the clock/reset layer that the console and
// timer units call. Frequencies are in Hz; a setter returns 0 on success or
// -1 on failure.
#pragma once

#include "bld/types.h"

// Sets the UART clock to 24 MHz.
int rct_set_uart_pll();
// The UART clock.
u32 get_uart_freq_hz();
// The APB bus clock (half the core clock).
u32 get_apb_bus_freq_hz();
