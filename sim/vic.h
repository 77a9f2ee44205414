// Vectored interrupt controller (two of them, at 0x60003000 for lines 0-31
// and 0x60010000 for lines 32-63). Plain registers, except that writing a 1
// to enable-clear disables that line and writing a 1 to edge-clear
// acknowledges that line's edge.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/device.h"

namespace sim {

class Vic : public Device {
public:
    static constexpr uint32_t REG_0C = 0x0c;
    static constexpr uint32_t ENABLE = 0x10;
    static constexpr uint32_t ENABLE_CLEAR = 0x14;
    static constexpr uint32_t SENSE = 0x24;
    static constexpr uint32_t BOTH_EDGES = 0x28;
    static constexpr uint32_t EVENT = 0x2c;
    static constexpr uint32_t EDGE_CLEAR = 0x38;

    explicit Vic(const char* name) : name_(name) {}
    const char* name() const override { return name_; }
    uint32_t read(uint32_t off, unsigned size) override;
    void write(uint32_t off, unsigned size, uint32_t value) override;

    uint32_t reg_0c = 0, enable = 0, sense = 0, both_edges = 0, event = 0;
    uint32_t edge_pending = 0;
    std::vector<uint32_t> edge_clears;    // every value written to edge-clear
    std::vector<uint32_t> enable_clears;  // every value written to enable-clear
    unsigned writes = 0;

private:
    const char* name_;
};

}  // namespace sim
