// A small sector-media card for the engine's tests, standing in place of the
// sector-media layer: a sector store, the partition ranges, failures to
// inject and a record of every call. Until a test installs it, every call
// behaves as with no card (no partitions, failing transfers).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sdmmc/sm.h"

namespace sm_double {

struct Card {
    sm_device dev{};
    std::map<uint32_t, std::vector<uint8_t>> sectors;  // unwritten sectors read 0xff

    // Calls that fail, counted from 0 per kind.
    std::vector<unsigned> failing_writes, failing_reads, failing_erases;
    // The next reads return data with this byte (of the transfer) inverted.
    int corrupt_read_byte = -1;
    unsigned corrupt_reads = 0;

    // What create_parameter returns; on 0 it fills the partition's start
    // sector and count at bytes 112 and 116 of the block.
    int parameter_result = 0;

    struct Call {
        std::string op;  // "write", "read", "erase", "parameter"
        uint32_t sector;
        uint32_t count;  // bytes (write, read) or sectors (erase)
    };
    std::vector<Call> calls;
    unsigned writes = 0, reads = 0, erases = 0;

    std::vector<uint8_t> read_bytes(uint32_t sector, uint32_t bytes) const;
};

// Installs a fresh card (sector size 512) and returns it; uninstall() goes
// back to no card.
Card& install();
void uninstall();

}  // namespace sm_double
