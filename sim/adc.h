// The register block at 0x7000d000 that holds the ADC and six pairs of pin
// control words written once at start-up. Registers are kept as written.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "sim/device.h"

namespace sim {

class Board;

class AdcBlock : public Device {
public:
    static constexpr uint32_t BASE = 0x7000d000;

    explicit AdcBlock(Board& board) : board_(board) {}
    const char* name() const override { return "ADC block"; }
    uint32_t read(uint32_t off, unsigned) override {
        auto it = regs.find(off);
        return it == regs.end() ? 0 : it->second;
    }
    void write(uint32_t off, unsigned, uint32_t value) override {
        regs[off] = value;
        order.push_back(off);
    }

    std::map<uint32_t, uint32_t> regs;
    std::vector<uint32_t> order;  // offsets in the order they were written

private:
    [[maybe_unused]] Board& board_;
};

}  // namespace sim
