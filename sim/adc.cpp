/*
 * Models a converter whose readiness is worked out from virtual time on demand, with nothing
 * scheduled. A control write stores the time and whether the value starts a conversion; reads of
 * the control and data registers then both ask data_ready() whether enough time has passed.
 * Channel values wait in one queue per channel, filled by the setters and drained by data reads.
 */
#include "sim/adc.h"

#include "sim/board.h"

namespace sim {

constexpr uint32_t AdcBlock::DATA[AdcBlock::CHANNELS];
constexpr uint32_t AdcBlock::THRESHOLD[AdcBlock::CHANNELS];

void AdcBlock::set_channel(unsigned ch, uint32_t value) {
    values_[ch].assign(1, value & VALUE_MASK);
}

void AdcBlock::set_channel_sequence(unsigned ch, const std::vector<uint32_t>& values) {
    values_[ch].clear();
    for (uint32_t v : values) values_[ch].push_back(v & VALUE_MASK);
}

bool AdcBlock::data_ready() const {
    return !never_ready && converting_ && enable_ && board_.rct.adc_powered() &&
           board_.time.now_ns() - convert_ns_ >= CONVERSION_NS;
}

int AdcBlock::channel_of(uint32_t off) const {
    for (unsigned ch = 0; ch < CHANNELS; ++ch) {
        if (DATA[ch] == off) return static_cast<int>(ch);
    }
    return -1;
}

uint32_t AdcBlock::read(uint32_t off, unsigned) {
    if (off == CONTROL) return (control_ & ~DATA_READY) | (data_ready() ? DATA_READY : 0);
    if (off == ENABLE) return enable_;
    int ch = channel_of(off);
    if (ch >= 0) {
        ++data_reads[ch];
        if (!data_ready()) {
            board_.violation("ADC: channel " + std::to_string(ch) + " read before data was ready");
        }
        // With 5 and 7 queued, three reads give 5, 7 and 7, since the last entry is not popped.
        std::deque<uint32_t>& q = values_[ch];
        if (q.empty()) return 0;
        uint32_t v = q.front();
        if (q.size() > 1) q.pop_front();
        return v;
    }
    auto it = regs.find(off);
    return it == regs.end() ? 0 : it->second;
}

void AdcBlock::write(uint32_t off, unsigned, uint32_t value) {
    regs[off] = value;
    order.push_back(off);
    if (off == CONTROL) {
        control_ = value;
        // A 6 starts converting; any other value stops it.
        converting_ = value == CONTROL_CONVERT;
        // Each control write restarts the clock, so a second 6 begins the 20000 ns wait anew.
        convert_ns_ = board_.time.now_ns();
    } else if (off == ENABLE) {
        enable_ = value & 1;
    }
}

}  // namespace sim
