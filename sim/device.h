// A register-level device model: one read and one write entry that switch on
// the register offset within the device's block.
#pragma once

#include <cstdint>

namespace sim {

class Device {
public:
    virtual ~Device() = default;
    virtual const char* name() const = 0;
    // off is the byte offset within the block, size 1, 2 or 4.
    virtual uint32_t read(uint32_t off, unsigned size) = 0;
    virtual void write(uint32_t off, unsigned size, uint32_t value) = 0;
};

}  // namespace sim
