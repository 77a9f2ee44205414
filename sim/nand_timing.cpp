#include "sim/nand_timing.h"

namespace sim {

namespace {

struct TimingClass {
    uint32_t main_size;
    NandTiming timing;
};

// Array times and bus cycles of 3.3 V single-level-cell NAND parts by class,
// as the datasheets of each class give them: tPROG and tBERS typical, tR the
// class's maximum (datasheets give no typical page read), tRC and tWC the
// shortest bus cycle.
constexpr TimingClass CLASSES[] = {
    //         tR      tPROG    tBERS      tRC  tWC
    // Small-block parts: 512 + 16-byte pages, 32 pages a block.
    {512, {15'000, 200'000, 2'000'000, 50, 50}},
    // Large-block parts: 2048 + 64-byte pages, 64 pages a block.
    {2048, {25'000, 200'000, 1'500'000, 25, 25}},
};

}  // namespace

NandTiming NandTiming::of_class(uint32_t main_size) {
    for (const TimingClass& c : CLASSES) {
        if (c.main_size == main_size) return c.timing;
    }
    return none();
}

}  // namespace sim
