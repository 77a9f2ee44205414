// ADC: eight channels with 12-bit readings in the register block at
// 0x7000d000, powered through the clock/reset controller's ADC power
// register. Polled; every wait for data ready is bounded at 10 ms on the
// free-running counter, and a wait that runs out leaves the caller's word as
// it was.
#pragma once

#include "bld/types.h"

constexpr u32 ADC_CHANNELS = 8;

// The driver's state: the enabled flag (1 while the driver has the converter
// powered on) and eight words that the start-up sets to 4095.
struct adc_object {
    u32 enabled;
    u32 max[ADC_CHANNELS];
};

// 1 once the start-up sequence has run.
extern u32 G_adc_init;
extern adc_object G_adc_obj;

// Does nothing.
void adc_init();
// First call: the start-up sequence. Every call: powers the converter on
// unless the driver already has it on.
void adc_enable();
// Powers the converter off if the driver has it on.
void adc_disable();
// The same as adc_enable / adc_disable, on the same state.
void adc_enable_gyro();
void adc_disable_gyro();

// Stores the raw data register of channel 0-7 in *reading. Leaves *reading
// unchanged while the enable register reads 0, when data ready does not come
// within 10 ms, and for a channel above 7.
void adc_sense_chan(u32 chan, u32* reading);
// The readings of channels 0 to 7 in channel order, under the same rules.
void adc_sense_all_chan(u32* readings);
// Stores the enabled flag.
void adc_get_status(u32* status);

// Threshold of channel 0-7, the mode taken as a byte: mode 1 writes value | 0x40000000, any other mode
// (value << 15) | 0x80000000. A channel above 7 writes nothing.
void adc_thr_enable(u32 chan, u32 mode, u32 value);
// Clears bits 30 and 31 of the channel's threshold, keeping the value bits.
void adc_thr_disable(u32 chan);
