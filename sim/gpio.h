// GPIO: four banks of 32 pins at 0x70009000, 0x7000a000, 0x7000e000 and
// 0x7001e000. A pin whose dir and mask bits are set is a software output at
// the level of its data bit; any other pin reads its outside input level.
// Every register write to any bank is logged in order, so that tests can
// check the order of a start-up sequence across banks.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/device.h"

namespace sim {

struct GpioWrite {
    unsigned bank;
    uint32_t off;
    uint32_t value;

    bool operator==(const GpioWrite& o) const {
        return bank == o.bank && off == o.off && value == o.value;
    }
};

class GpioBank : public Device {
public:
    static constexpr uint32_t DATA = 0x00;
    static constexpr uint32_t DIR = 0x04;
    static constexpr uint32_t AFSEL = 0x18;
    static constexpr uint32_t MASK = 0x28;
    static constexpr uint32_t REG_2C = 0x2c;

    const char* name() const override { return "GPIO bank"; }
    uint32_t read(uint32_t off, unsigned size) override;
    void write(uint32_t off, unsigned size, uint32_t value) override;

    uint32_t driven() const { return dir & mask; }  // software outputs
    uint32_t data = 0, dir = 0, afsel = 0, mask = 0, reg_2c = 0;
    uint32_t input = 0;   // outside levels of the pins that are not outputs
    unsigned writes = 0;  // register writes, to tell "untouched" from "rewritten"

private:
    friend class Gpio;
    unsigned index_ = 0;
    std::vector<GpioWrite>* log_ = nullptr;
};

class Gpio {
public:
    Gpio();
    Gpio(const Gpio&) = delete;
    Gpio& operator=(const Gpio&) = delete;

    GpioBank& bank(unsigned n) { return banks_[n]; }
    const GpioBank& bank(unsigned n) const { return banks_[n]; }
    // Level of pin 0-127 as the board sees it.
    bool level(unsigned pin) const;
    void set_input(unsigned pin, bool high);

    std::vector<GpioWrite> log;  // every bank register write, in order

private:
    GpioBank banks_[4];
};

}  // namespace sim
