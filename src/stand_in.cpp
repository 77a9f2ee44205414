// Stand-ins for the clock/reset layer, kept here until the clock and reset
// code replaces them. Each one prints nothing and reports the failure its
// caller already handles: the setter fails and the queries report 0 Hz.
#include "hal/rct.h"

int rct_set_uart_pll() { return -1; }

u32 get_uart_freq_hz() { return 0; }

u32 get_apb_bus_freq_hz() { return 0; }
