// ADC driver (see adc.h).
#include "bus/adc.h"

#include "bld/reg.h"
#include "hal/rct.h"

u32 G_adc_init;
adc_object G_adc_obj;

namespace {

constexpr u32 ADC_BASE = 0x7000d000;
constexpr u32 ADC_CONTROL = ADC_BASE + 0x00;  // bit 0 reads 1 when data is ready
constexpr u32 ADC_ENABLE = ADC_BASE + 0x18;

constexpr u32 CONTROL_DATA_READY = 1u << 0;
constexpr u32 CONTROL_START = 3;    // first start-up value
constexpr u32 CONTROL_CONVERT = 6;  // second start-up value

// Data and threshold registers by channel: channels 0-3 and 4-7 lie in two
// groups of four words.
constexpr u32 DATA_OFFSET[ADC_CHANNELS] = {0x04, 0x08, 0x0c, 0x10, 0x100, 0x104, 0x108, 0x10c};
constexpr u32 THRESHOLD_OFFSET[ADC_CHANNELS] = {0x44, 0x48, 0x4c, 0x50,
                                                0x110, 0x114, 0x118, 0x11c};

constexpr u32 THR_MODE_LOW = 0x40000000;   // mode 1
constexpr u32 THR_MODE_HIGH = 0x80000000;  // any other mode
constexpr u32 THR_MODE_BITS = THR_MODE_LOW | THR_MODE_HIGH;
constexpr u32 THR_HIGH_SHIFT = 15;

constexpr u32 FULL_SCALE = 4095;

constexpr u32 RCT_ADC_POWER = 0x70170198;
constexpr u32 POWER_ON = 0;
constexpr u32 POWER_OFF = 2;

// The free-running counter, 24 ticks per microsecond.
constexpr u32 RCT_COUNTER = 0x70170254;
constexpr u32 READY_WAIT_TICKS = 10 * 1000 * 24;  // 10 ms

// Waits until data ready is set, at most 10 ms; false when it never came.
bool wait_data_ready() {
    u32 t0 = reg_read32(RCT_COUNTER);
    while (!(reg_read32(ADC_CONTROL) & CONTROL_DATA_READY)) {
        if (reg_read32(RCT_COUNTER) - t0 >= READY_WAIT_TICKS) return false;
    }
    return true;
}

// An empty counting loop of (core clock >> 12) x 4 turns; a count, not a
// measured time, so it must really run: the counter is volatile, so the
// compiler keeps every turn.
void settle() {
    u32 turns = (get_core_bus_freq_hz() >> 12) * 4;
    for (volatile u32 i = 0; i < turns; i = i + 1) {
    }
}

void start_up() {
    G_adc_obj.enabled = 0;
    for (u32& m : G_adc_obj.max) m = FULL_SCALE;
    reg_write32(ADC_ENABLE, 1);
    reg_write32(ADC_CONTROL, CONTROL_START);
    settle();
    reg_write32(ADC_CONTROL, CONTROL_CONVERT);
    settle();
    // A converter that does not get ready within the bound leaves the
    // readings to time out in their turn.
    (void)wait_data_ready();
    G_adc_init = 1;
}

}  // namespace

void adc_init() {}

void adc_enable() {
    if (G_adc_init == 0) start_up();
    if (G_adc_obj.enabled == 0) {
        G_adc_obj.enabled = 1;
        reg_write32(RCT_ADC_POWER, POWER_ON);
    }
}

void adc_disable() {
    if (G_adc_obj.enabled != 0) {
        G_adc_obj.enabled = 0;
        reg_write32(RCT_ADC_POWER, POWER_OFF);
    }
}

void adc_enable_gyro() { adc_enable(); }
void adc_disable_gyro() { adc_disable(); }

void adc_sense_chan(u32 chan, u32* reading) {
    if (reg_read32(ADC_ENABLE) == 0) return;
    if (!wait_data_ready()) return;
    if (chan >= ADC_CHANNELS) return;
    *reading = reg_read32(ADC_BASE + DATA_OFFSET[chan]);
}

void adc_sense_all_chan(u32* readings) {
    if (reg_read32(ADC_ENABLE) == 0) return;
    if (!wait_data_ready()) return;
    for (u32 ch = 0; ch < ADC_CHANNELS; ++ch) readings[ch] = reg_read32(ADC_BASE + DATA_OFFSET[ch]);
}

void adc_get_status(u32* status) { *status = G_adc_obj.enabled; }

void adc_thr_enable(u32 chan, u32 mode, u32 value) {
    if (chan >= ADC_CHANNELS) return;
    u32 word = (mode & 0xff) == 1 ? (value | THR_MODE_LOW) : ((value << THR_HIGH_SHIFT) | THR_MODE_HIGH);
    reg_write32(ADC_BASE + THRESHOLD_OFFSET[chan], word);
}

void adc_thr_disable(u32 chan) {
    if (chan >= ADC_CHANNELS) return;
    u32 addr = ADC_BASE + THRESHOLD_OFFSET[chan];
    reg_write32(addr, reg_read32(addr) & ~THR_MODE_BITS);
}
