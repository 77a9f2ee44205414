// The register block at 0x7000d000: the ADC, and the pad-control words that
// the start-up code writes (kept as written).
//
// ADC registers (offsets, all 32-bit):
//   0x00  control and status: written 3 (start-up) then 6 (convert); bit 0
//         reads 1 once the converter has converted for CONVERSION_NS after
//         the 6 while enabled and powered (clock/reset controller 0x198
//         reading 0), and stays 1 while both hold
//   0x18  enable: 1 enabled
//   0x04, 0x08, 0x0c, 0x10, 0x100, 0x104, 0x108, 0x10c  data of channels 0-7
//   0x44, 0x48, 0x4c, 0x50, 0x110, 0x114, 0x118, 0x11c  thresholds, kept
// A channel's data register reads its 12-bit value, set by the test or the
// agent (0 until then); a sequence of values makes successive reads differ,
// the last value staying. Reading a data register before data is ready is
// a violation ("ADC: ...").
//
// Fault hook: never_ready keeps bit 0 clear.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "sim/device.h"

namespace sim {

class Board;

class AdcBlock : public Device {
public:
    static constexpr uint32_t BASE = 0x7000d000;
    static constexpr uint32_t CONTROL = 0x00;
    static constexpr uint32_t ENABLE = 0x18;
    static constexpr uint32_t DATA_READY = 1u << 0;
    static constexpr uint32_t CONTROL_CONVERT = 6;
    static constexpr unsigned CHANNELS = 8;
    static constexpr uint32_t DATA[CHANNELS] = {0x04, 0x08, 0x0c, 0x10, 0x100, 0x104, 0x108, 0x10c};
    static constexpr uint32_t THRESHOLD[CHANNELS] = {0x44, 0x48, 0x4c, 0x50,
                                                     0x110, 0x114, 0x118, 0x11c};
    static constexpr uint64_t CONVERSION_NS = 20000;
    static constexpr uint32_t VALUE_MASK = 0xfff;

    explicit AdcBlock(Board& board) : board_(board) {}
    const char* name() const override { return "ADC block"; }
    uint32_t read(uint32_t off, unsigned size) override;
    void write(uint32_t off, unsigned size, uint32_t value) override;

    // The value channel ch reads from now on (12 bits kept).
    void set_channel(unsigned ch, uint32_t value);
    // Successive reads of channel ch return these values in turn; the last
    // one stays.
    void set_channel_sequence(unsigned ch, const std::vector<uint32_t>& values);
    bool data_ready() const;

    bool never_ready = false;
    unsigned data_reads[CHANNELS] = {};

    // Every word written, by offset (pad-control words and ADC registers),
    // and the offsets in the order they were written.
    std::map<uint32_t, uint32_t> regs;
    std::vector<uint32_t> order;

private:
    int channel_of(uint32_t off) const;

    Board& board_;
    uint32_t control_ = 0;
    uint32_t enable_ = 0;
    bool converting_ = false;
    uint64_t convert_ns_ = 0;  // when the 6 was written
    std::deque<uint32_t> values_[CHANNELS];
};

}  // namespace sim
