/*
 * Maps register offsets onto plain fields, except for two write-one-to-clear offsets that change
 * enable or edge_pending and log the raw value. Those two, like unknown offsets, read as 0.
 */
#include "sim/vic.h"

namespace sim {

uint32_t Vic::read(uint32_t off, unsigned) {
    switch (off) {
    case REG_0C: return reg_0c;
    case ENABLE: return enable;
    case SENSE: return sense;
    case BOTH_EDGES: return both_edges;
    case EVENT: return event;
    default: return 0;
    }
}

void Vic::write(uint32_t off, unsigned, uint32_t value) {
    // Counted before the offset is decoded, so ignored writes count too.
    ++writes;
    switch (off) {
    case REG_0C: reg_0c = value; break;
    case ENABLE: enable = value; break;
    case ENABLE_CLEAR:
        enable &= ~value;
        enable_clears.push_back(value);
        break;
    case SENSE: sense = value; break;
    case BOTH_EDGES: both_edges = value; break;
    case EVENT: event = value; break;
    case EDGE_CLEAR:
        edge_pending &= ~value;
        edge_clears.push_back(value);
        break;
    default: break;
    }
}

}  // namespace sim
