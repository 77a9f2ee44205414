// General-purpose pins: 128 pins in four banks of 32 (pin n is bit n % 32 of
// bank n / 32). Each operation is a read-modify-write of whole registers that
// changes only the pin's bit. Pin numbers are not checked: from 128 up a pin
// maps to no bit, so its registers are rewritten unchanged and it reads 0.
#pragma once

#include "bld/types.h"

// Hand the pin to its hardware function.
void gpio_config_hw(u32 pin);
// Make the pin a software-driven input / output.
void gpio_config_sw_in(u32 pin);
void gpio_config_sw_out(u32 pin);

// Drive the pin's data bit high / low.
void gpio_set(u32 pin);
void gpio_clr(u32 pin);
// 1 if the pin's data bit is set, else 0.
u32 gpio_get(u32 pin);

// Writes the board's boot defaults to all four banks and the further pin
// control words; the start-up code calls it once before main.
extern "C" void gpio_init();
