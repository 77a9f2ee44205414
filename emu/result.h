// The result block read after a run, decoded for a person: one row per
// partition word, with the partition's name, the embedded length recorded,
// the result code and what it means.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emu {

constexpr uint32_t RESULT_MAGIC = 0xb0329ac3;

struct ResultRow {
    std::string name;     // the partition's name
    uint32_t length = 0;  // the status word's low 24 bits (0: nothing recorded)
    uint32_t code = 0;    // its top byte: the result code's magnitude
    std::string meaning;
};

struct DecodedResult {
    bool initialised = false;  // the block holds the magic
    uint32_t magic = 0;
    uint32_t failed_mask = 0;
    std::vector<ResultRow> rows;  // one per partition word, part_id 0 to 19
};

// Decodes the 22 words of a result block (fewer words decode as many rows
// as they hold).
DecodedResult decode_result(const std::vector<uint32_t>& words);

// The decoded block as a table, one line per row, each line ending in '\n'.
std::string format_result(const DecodedResult& result);

// The names of the firmware partitions ("bld" to "adc") whose status word
// carries a failure code, in part_id order: the run's outcome as the program
// itself counts it. The bootstrap's word and the media partitions' shortage
// words do not count, as they do not in the program; an uninitialised block
// reports no failure.
std::vector<std::string> failed_partitions(const DecodedResult& result);

}  // namespace emu
