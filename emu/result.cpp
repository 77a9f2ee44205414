/*
 * Turns the raw words of a result block into named rows, then into a printed table or a list of
 * failed partitions. decode_result fills the rows even when the magic is wrong; the two consumers
 * check the initialised flag before they use them. A row's index is its part_id, which the failure
 * list relies on.
 */
#include "emu/result.h"

#include <cstdio>

namespace emu {

namespace {

const char* const PART_NAMES[20] = {"bst", "ptb", "bld", "hal", "pba", "pri", "sec",
                                    "bak", "rmd", "rom", "dsp", "lnx", "swp", "add",
                                    "adc", "raw", "stg2", "stg", "prf", "cal"};
constexpr uint32_t FIRST_FIRMWARE_PART = 2;  // "bld": the first whose outcome counts
// From "raw" on, a word is read by the media rules, and its code is left out of the failure list.
constexpr uint32_t FIRST_MEDIA_PART = 15;
// The code field of the words the meta writer stores for a media partition
// that ran short of space.
constexpr uint32_t MEDIA_SHORTAGE_CODE = 11;

// The program's result codes by magnitude.
const char* code_meaning(uint32_t code) {
    switch (code) {
    case 1: return "wrong magic number";
    case 2: return "invalid length";
    case 3: return "invalid CRC32 code";
    case 4: return "invalid version number";
    case 5: return "invalid version date";
    case 6: return "program image failed";
    case 7: return "get ptb failed";
    case 8: return "set ptb failed";
    case 9: return "not written on this boot medium";
    case 19: return "set meta failed";
    case 20: return "get meta failed";
    case 21: return "set log failed";
    case 22: return "get log failed";
    case 23: return "raw short of space";
    case 25: return "prf short of space";
    case 26: return "cal short of space";
    default: return nullptr;
    }
}

std::string meaning_of(uint32_t id, uint32_t length, uint32_t code) {
    // An all-zero word means that no outcome was stored, so it is told apart before code 0 can
    // read as success.
    if (length == 0 && code == 0) return id >= FIRST_MEDIA_PART ? "nothing recorded" : "not attempted";
    if (id >= FIRST_MEDIA_PART) {
        // Code 11 has this meaning for media partitions only; on a firmware partition it comes out
        // as "unknown code 11".
        if (code == MEDIA_SHORTAGE_CODE) return "short of space";
    } else if (code == 0) {
        return "program ok";
    }
    if (const char* text = code_meaning(code)) return text;
    return "unknown code " + std::to_string(code);
}

}  // namespace

DecodedResult decode_result(const std::vector<uint32_t>& words) {
    DecodedResult r;
    if (words.empty()) return r;
    r.magic = words[0];
    r.initialised = r.magic == RESULT_MAGIC;
    if (words.size() > 1) r.failed_mask = words[1];
    // Words 0 and 1 are the magic and the mask, so partition id sits at word 2 + id. A block of 5
    // words yields ids 0 to 2.
    for (uint32_t id = 0; id < 20 && 2 + id < words.size(); ++id) {
        uint32_t w = words[2 + id];
        ResultRow row;
        row.name = PART_NAMES[id];
        // For example 0x02001000 splits into length 0x1000 and code 2, "invalid length".
        row.length = w & 0xffffff;
        row.code = w >> 24;
        row.meaning = meaning_of(id, row.length, row.code);
        r.rows.push_back(row);
    }
    return r;
}

std::string format_result(const DecodedResult& result) {
    char line[160];
    if (!result.initialised) {
        std::snprintf(line, sizeof line,
                      "result block not initialised (magic 0x%08x): no partition was attempted\n",
                      result.magic);
        return line;
    }
    std::string out;
    // The block keeps only the low 24 bits of each length, and so does the
    // table.
    std::snprintf(line, sizeof line, "  %-5s %20s %5s  %s\n", "part", "length (low 24 bits)",
                  "code", "meaning");
    out += line;
    for (const ResultRow& row : result.rows) {
        std::snprintf(line, sizeof line, "  %-5s %20u %5u  %s\n", row.name.c_str(), row.length,
                      row.code, row.meaning.c_str());
        out += line;
    }
    return out;
}

std::vector<std::string> failed_partitions(const DecodedResult& result) {
    std::vector<std::string> failed;
    if (!result.initialised) return failed;
    // Covers ids 2 to 14, or fewer when the block was short. The codes alone decide; failed_mask
    // is not consulted.
    for (uint32_t id = FIRST_FIRMWARE_PART; id < FIRST_MEDIA_PART && id < result.rows.size();
         ++id) {
        if (result.rows[id].code != 0) failed.push_back(result.rows[id].name);
    }
    return failed;
}

}  // namespace emu
