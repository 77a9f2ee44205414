// What a host's data transfers covered, independent of how the driver split
// them: a request into a buffer that crosses a 512 KB boundary is split
// there, and where the host build places an engine's static buffer differs
// from run to run (address-space randomisation), so tests of what reached
// the card compare these runs rather than the number of transfers.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "sim/sd_host.h"

// The card addresses read (`reads`) or written, as runs {first, count} of
// consecutive blocks (sector-addressed cards: sectors), in the order they
// went over the bus.
inline std::vector<std::pair<uint32_t, uint32_t>> sector_runs(const sim::SdHost& host, bool reads) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const sim::SdHost::Transfer& t : host.transfers) {
        if (t.read != reads) continue;
        if (!out.empty() && out.back().first + out.back().second == t.arg) {
            out.back().second += t.blocks;
        } else {
            out.push_back({t.arg, t.blocks});
        }
    }
    return out;
}
