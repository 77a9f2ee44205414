#include "bld/vic.h"

#include "bld/cpu.h"
#include "bld/reg.h"

namespace {

constexpr u32 VIC0_BASE = 0x60003000;  // lines 0-31
constexpr u32 VIC1_BASE = 0x60010000;  // lines 32-63
constexpr u32 LINES_PER_VIC = 32;
constexpr u32 LAST_LINE = 63;

constexpr u32 VIC_REG_0C = 0x0c;     // cleared at start-up
constexpr u32 VIC_ENABLE = 0x10;     // a set bit enables the line
constexpr u32 VIC_ENABLE_CLR = 0x14; // writing a 1 disables the line
constexpr u32 VIC_SENSE = 0x24;      // 1 level, 0 edge
constexpr u32 VIC_BOTH_EDGES = 0x28; // 1 triggers on both edges
constexpr u32 VIC_EVENT = 0x2c;      // 1 rising/high, 0 falling/low
constexpr u32 VIC_EDGE_CLR = 0x38;   // writing a 1 acknowledges the edge

constexpr u32 ALL_LINES = 0xffffffff;

// The controller and bit of a line; false for a line no controller has.
bool vic_line(u32 line, u32* base, u32* bit) {
    if (line > LAST_LINE) return false;
    *base = line < LINES_PER_VIC ? VIC0_BASE : VIC1_BASE;
    *bit = 1u << (line % LINES_PER_VIC);
    return true;
}

u32 with_bit(u32 value, u32 bit, bool set) { return set ? value | bit : value & ~bit; }

// Sense, both-edges and event bits of each trigger kind.
struct TriggerBits {
    bool sense, both_edges, event;
};
constexpr TriggerBits TRIGGER_KINDS[] = {
    {false, false, true},   // rising edge
    {false, false, false},  // falling edge
    {false, true, false},   // both edges
    {true, false, false},   // low level
    {true, false, true},    // high level
};
constexpr u32 TRIGGER_KIND_COUNT = sizeof TRIGGER_KINDS / sizeof TRIGGER_KINDS[0];
static_assert(TRIGGER_KIND_COUNT == VIC_TRIG_HIGH_LEVEL + 1, "one row per trigger kind");

void vic_reset_triggers(u32 base) {
    reg_write32(base + VIC_SENSE, 0);
    reg_write32(base + VIC_BOTH_EDGES, 0);
    reg_write32(base + VIC_EVENT, 0);
}

void vic_reset_lines(u32 base) {
    reg_write32(base + VIC_REG_0C, 0);
    reg_write32(base + VIC_ENABLE, 0);
    reg_write32(base + VIC_ENABLE_CLR, ALL_LINES);
    reg_write32(base + VIC_EDGE_CLR, ALL_LINES);
}

}  // namespace

void enable_interrupts() { cpsr_write_control(cpsr_read() & ~PSR_I); }

void disable_interrupts() { cpsr_write_control(cpsr_read() | PSR_I | PSR_F); }

void vic_init() {
    disable_interrupts();
    vic_reset_triggers(VIC0_BASE);
    vic_reset_triggers(VIC1_BASE);
    vic_reset_lines(VIC0_BASE);
    vic_reset_lines(VIC1_BASE);
    enable_interrupts();
}

void vic_set_type(u32 line, u32 kind) {
    u32 base, bit;
    if (!vic_line(line, &base, &bit)) return;

    u32 sense = reg_read32(base + VIC_SENSE);
    u32 both_edges = reg_read32(base + VIC_BOTH_EDGES);
    u32 event = reg_read32(base + VIC_EVENT);
    if (kind < TRIGGER_KIND_COUNT) {
        const TriggerBits& t = TRIGGER_KINDS[kind];
        sense = with_bit(sense, bit, t.sense);
        both_edges = with_bit(both_edges, bit, t.both_edges);
        event = with_bit(event, bit, t.event);
    }
    // Written back even for an unknown kind, unchanged then.
    reg_write32(base + VIC_SENSE, sense);
    reg_write32(base + VIC_BOTH_EDGES, both_edges);
    reg_write32(base + VIC_EVENT, event);
}

void vic_enable(u32 line) {
    u32 base, bit;
    if (vic_line(line, &base, &bit)) reg_set_bits32(base + VIC_ENABLE, bit);
}

void vic_disable(u32 line) {
    u32 base, bit;
    if (vic_line(line, &base, &bit)) reg_write32(base + VIC_ENABLE_CLR, bit);
}

void vic_ackint(u32 line) {
    u32 base, bit;
    if (vic_line(line, &base, &bit)) reg_write32(base + VIC_EDGE_CLR, bit);
}
