// GPIO banks and the board's boot defaults.
#include "bld/gpio.h"

#include "bld/reg.h"

namespace {

constexpr u32 GPIO0_BASE = 0x70009000;  // pins 0-31
constexpr u32 GPIO1_BASE = 0x7000a000;  // pins 32-63
constexpr u32 GPIO2_BASE = 0x7000e000;  // pins 64-95
constexpr u32 GPIO3_BASE = 0x7001e000;  // pins 96-127

// Bank registers, one bit per pin.
constexpr u32 GPIO_DATA = 0x00;   // level: written for outputs, read for inputs
constexpr u32 GPIO_DIR = 0x04;    // set: output
constexpr u32 GPIO_AFSEL = 0x18;  // set: hardware function
constexpr u32 GPIO_MASK = 0x28;   // set: software may drive the pin
constexpr u32 GPIO_REG_2C = 0x2c;  // written all ones at start-up, never read

constexpr u32 GPIO_REG_2C_DVAL = 0xffffffff;

constexpr u32 BANK_PINS = 32;

// Boot defaults of the four banks. In every bank mask is the complement of
// afsel.
constexpr u32 __gpio0_afsel_dval = 0xffbdc1bf;
// Bits 11 and 22, so pins 11 and 22 start as outputs; both are also set in this bank's mask word.
constexpr u32 __gpio0_dir_dval = 0x00400800;
constexpr u32 __gpio0_mask_dval = 0x00423e40;
constexpr u32 __gpio0_data_dval = 0x00000000;
constexpr u32 __gpio1_afsel_dval = 0xff9400f7;
constexpr u32 __gpio1_dir_dval = 0x00004300;
constexpr u32 __gpio1_mask_dval = 0x006bff08;
constexpr u32 __gpio1_data_dval = 0x00000000;
constexpr u32 __gpio2_afsel_dval = 0x01ffe00e;
constexpr u32 __gpio2_dir_dval = 0x1e0007f0;
constexpr u32 __gpio2_mask_dval = 0xfe001ff1;
// Bit 28 is pin 64 + 28 = 92, an output in the direction word above, so it starts high.
constexpr u32 __gpio2_data_dval = 0x10000000;
constexpr u32 __gpio3_afsel_dval = 0x30000000;
constexpr u32 __gpio3_dir_dval = 0x0ffdfffd;
constexpr u32 __gpio3_mask_dval = 0xcfffffff;
// Bits 0, 5, 6 and 10: pins 96, 101, 102 and 106 start high, and all four are outputs in this
// bank's direction word.
constexpr u32 __gpio3_data_dval = 0x00000461;

// The XOR is all ones only when each pin is set in exactly one of the two words, so a changed
// default that gives a pin to both sides, or to neither, fails to compile.
static_assert((__gpio0_afsel_dval ^ __gpio0_mask_dval) == 0xffffffff, "bank 0 afsel/mask");
static_assert((__gpio1_afsel_dval ^ __gpio1_mask_dval) == 0xffffffff, "bank 1 afsel/mask");
static_assert((__gpio2_afsel_dval ^ __gpio2_mask_dval) == 0xffffffff, "bank 2 afsel/mask");
static_assert((__gpio3_afsel_dval ^ __gpio3_mask_dval) == 0xffffffff, "bank 3 afsel/mask");

// Six groups of further pin control words (an enable and a direction word
// each), in the register block shared with the ADC.
constexpr u32 PIN_CTRL_BASE = 0x7000d000;
constexpr u32 GPIO0_CTRL_ENA = 0x080;
constexpr u32 GPIO0_CTRL_DIR = 0x094;
constexpr u32 GPIO1_CTRL_ENA = 0x084;
constexpr u32 GPIO1_CTRL_DIR = 0x098;
constexpr u32 GPIO2_CTRL_ENA = 0x088;
constexpr u32 GPIO2_CTRL_DIR = 0x09c;
constexpr u32 GPIO3_CTRL_ENA = 0x08c;
constexpr u32 GPIO3_CTRL_DIR = 0x0a0;
constexpr u32 GPIO4_CTRL_ENA = 0x090;
constexpr u32 GPIO4_CTRL_DIR = 0x0a4;
// This pair breaks the pattern of the other groups: its direction word is 4 bytes after the enable
// word, not 0x14, so offsets can't be computed from the group number.
constexpr u32 GPIO5_CTRL_ENA = 0x054;
constexpr u32 GPIO5_CTRL_DIR = 0x058;

// In each group the direction bits are a subset of the enable bits; here bits 12 and 15 are
// enabled and only bit 15 has its direction bit set.
constexpr u32 __gpio0_ctrl_ena_dval = 0x00009000;
constexpr u32 __gpio0_ctrl_dir_dval = 0x00008000;
constexpr u32 __gpio1_ctrl_ena_dval = 0x00502408;
constexpr u32 __gpio1_ctrl_dir_dval = 0x00500408;
constexpr u32 __gpio2_ctrl_ena_dval = 0x00001001;
constexpr u32 __gpio2_ctrl_dir_dval = 0x00000000;
constexpr u32 __gpio3_ctrl_ena_dval = 0x00020002;
constexpr u32 __gpio3_ctrl_dir_dval = 0x00000002;
constexpr u32 __gpio4_ctrl_ena_dval = 0x00000000;
constexpr u32 __gpio4_ctrl_dir_dval = 0x00000000;
constexpr u32 __gpio5_ctrl_ena_dval = 0x00000000;
constexpr u32 __gpio5_ctrl_dir_dval = 0x00000000;

// A pin's bank and its bit there; the bit is 0 for a position of 32 or
// more, which no register has.
struct PinBit {
    u32 base;
    u32 bit;
};

// Tests the banks from the top down, so each branch needs only a lower bound. Pin 70 passes the >
// 63 test and gives GPIO2_BASE, position 6 and bit 0x40.
PinBit pin_bit(u32 pin) {
    u32 base;
    u32 pos;
    if (pin > 95) {
        base = GPIO3_BASE;
        pos = pin - 96;
    } else if (pin > 63) {
        base = GPIO2_BASE;
        pos = pin - 64;
    } else if (pin > 31) {
        base = GPIO1_BASE;
        pos = pin - 32;
    } else {
        base = GPIO0_BASE;
        pos = pin;
    }
    // The range check also avoids a shift by 32 or more, which C++ leaves undefined: pin 130 gives
    // position 34, hence bit 0 with bank 3's base.
    return {base, pos < BANK_PINS ? 1u << pos : 0u};
}

// Overwrites whole registers, so nothing of a bank's earlier setup survives. Function, direction
// and mask go in before the data word that sets the output levels.
void bank_init(u32 base, u32 afsel, u32 dir, u32 mask, u32 data) {
    reg_write32(base + GPIO_AFSEL, afsel);
    reg_write32(base + GPIO_DIR, dir);
    reg_write32(base + GPIO_MASK, mask);
    reg_write32(base + GPIO_DATA, data);
    reg_write32(base + GPIO_REG_2C, GPIO_REG_2C_DVAL);
}

// Takes both offsets because the distance between the two words differs among groups.
void pin_ctrl_init(u32 ena_off, u32 ena, u32 dir_off, u32 dir) {
    reg_write32(PIN_CTRL_BASE + ena_off, ena);
    reg_write32(PIN_CTRL_BASE + dir_off, dir);
}

}  // namespace

// Sets the function bit and clears the mask bit together, keeping the two complementary as in the
// boot defaults. Direction and data bits stay as they were.
void gpio_config_hw(u32 pin) {
    PinBit p = pin_bit(pin);
    reg_set_bits32(p.base + GPIO_AFSEL, p.bit);
    reg_clr_bits32(p.base + GPIO_MASK, p.bit);
}

// Direction is cleared first, so the pin is already an input when the mask bit opens it to
// software.
void gpio_config_sw_in(u32 pin) {
    PinBit p = pin_bit(pin);
    reg_clr_bits32(p.base + GPIO_DIR, p.bit);
    reg_clr_bits32(p.base + GPIO_AFSEL, p.bit);
    reg_set_bits32(p.base + GPIO_MASK, p.bit);
}

// Same order as for an input, with the direction bit set instead. No level is written here; that
// is left to gpio_set and gpio_clr.
void gpio_config_sw_out(u32 pin) {
    PinBit p = pin_bit(pin);
    reg_set_bits32(p.base + GPIO_DIR, p.bit);
    reg_clr_bits32(p.base + GPIO_AFSEL, p.bit);
    reg_set_bits32(p.base + GPIO_MASK, p.bit);
}

void gpio_set(u32 pin) {
    PinBit p = pin_bit(pin);
    reg_set_bits32(p.base + GPIO_DATA, p.bit);
}

void gpio_clr(u32 pin) {
    PinBit p = pin_bit(pin);
    reg_clr_bits32(p.base + GPIO_DATA, p.bit);
}

u32 gpio_get(u32 pin) {
    PinBit p = pin_bit(pin);
    // Reduces the masked word to 0 or 1, so pin 31 yields 1 and not 0x80000000.
    return (reg_read32(p.base + GPIO_DATA) & p.bit) ? 1 : 0;
}

extern "C" void gpio_init() {
    bank_init(GPIO0_BASE, __gpio0_afsel_dval, __gpio0_dir_dval, __gpio0_mask_dval,
              __gpio0_data_dval);
    bank_init(GPIO1_BASE, __gpio1_afsel_dval, __gpio1_dir_dval, __gpio1_mask_dval,
              __gpio1_data_dval);
    bank_init(GPIO2_BASE, __gpio2_afsel_dval, __gpio2_dir_dval, __gpio2_mask_dval,
              __gpio2_data_dval);
    bank_init(GPIO3_BASE, __gpio3_afsel_dval, __gpio3_dir_dval, __gpio3_mask_dval,
              __gpio3_data_dval);

    pin_ctrl_init(GPIO0_CTRL_ENA, __gpio0_ctrl_ena_dval, GPIO0_CTRL_DIR, __gpio0_ctrl_dir_dval);
    pin_ctrl_init(GPIO1_CTRL_ENA, __gpio1_ctrl_ena_dval, GPIO1_CTRL_DIR, __gpio1_ctrl_dir_dval);
    pin_ctrl_init(GPIO2_CTRL_ENA, __gpio2_ctrl_ena_dval, GPIO2_CTRL_DIR, __gpio2_ctrl_dir_dval);
    pin_ctrl_init(GPIO3_CTRL_ENA, __gpio3_ctrl_ena_dval, GPIO3_CTRL_DIR, __gpio3_ctrl_dir_dval);
    // Groups 4 and 5 default to zero but are still written, which clears any bits set earlier.
    pin_ctrl_init(GPIO4_CTRL_ENA, __gpio4_ctrl_ena_dval, GPIO4_CTRL_DIR, __gpio4_ctrl_dir_dval);
    pin_ctrl_init(GPIO5_CTRL_ENA, __gpio5_ctrl_ena_dval, GPIO5_CTRL_DIR, __gpio5_ctrl_dir_dval);
}
