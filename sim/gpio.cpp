/*
 * Serves register accesses from stored words and works out a pin's level on demand, so there is no
 * cached level to keep in step when dir, mask or the outside input changes.
 */
#include "sim/gpio.h"

namespace sim {

uint32_t GpioBank::read(uint32_t off, unsigned) {
    switch (off) {
    case DATA: return (data & driven()) | (input & ~driven());
    case DIR: return dir;
    case AFSEL: return afsel;
    case MASK: return mask;
    case REG_2C: return reg_2c;
    default: return 0;
    }
}

void GpioBank::write(uint32_t off, unsigned, uint32_t value) {
    ++writes;
    // Logged before the offset is looked at, so a write to an offset with no register still counts
    // and appears in the log.
    if (log_) log_->push_back({index_, off, value});
    switch (off) {
    case DATA: data = value; break;
    case DIR: dir = value; break;
    case AFSEL: afsel = value; break;
    case MASK: mask = value; break;
    case REG_2C: reg_2c = value; break;
    default: break;
    }
}

Gpio::Gpio() {
    for (unsigned n = 0; n < 4; ++n) {
        banks_[n].index_ = n;
        banks_[n].log_ = &log;
    }
}

bool Gpio::level(unsigned pin) const {
    // Pin 39 is bank 1, bit 7; the & 3 keeps the index inside the four banks.
    const GpioBank& b = banks_[(pin / 32) & 3];
    uint32_t bit = 1u << (pin % 32);
    return ((b.driven() & bit) ? b.data : b.input) & bit;
}

void Gpio::set_input(unsigned pin, bool high) {
    GpioBank& b = banks_[(pin / 32) & 3];
    uint32_t bit = 1u << (pin % 32);
    b.input = high ? (b.input | bit) : (b.input & ~bit);
}

}  // namespace sim
