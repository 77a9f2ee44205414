/*
 * Maps partition names to ids and builds a default image layout table, with the little-endian and
 * checksum helpers for it. Both arrays are indexed by part_id, so their order is data and must
 * stay in step. The table starts zeroed, and put32 fills in sizes and defaults while the begin and
 * end words stay zero.
 */
#include "image_format.h"

#include <zlib.h>

namespace tools {

const char* const PART_NAMES[RECORDED_PARTS + 1] = {
    "bst", "ptb", "bld", "hal", "pba", "pri", "sec", "bak", "rmd", "rom", "dsp",
    "lnx", "swp", "add", "adc", "raw", "stg2", "stg", "prf", "cal", "all",
};

const uint32_t PART_SIZES[RECORDED_PARTS] = {
    0x800,     0x40000,   0x200000,  0x40000,   0,         0x1400000, 0x800000,
    0x1400000, 0,         0x2400000, 0x800000,  0x3c00000, 0x1e00000, 0x40000,
    0x800000,  0x1400000, 0,         0,         0x40000,   0x200000,
};

int part_id_of(const std::string& name) {
    // The bound is inclusive so that "all" resolves to 20, an id with no PART_SIZES entry.
    for (int id = 0; id <= RECORDED_PARTS; ++id) {
        if (name == PART_NAMES[id]) return id;
    }
    return -1;
}

namespace {

bool has_slot(int id) { return id < FIRMWARE_PARTS && id != PTB_ID; }

std::string names_where(bool slot) {
    std::string out;
    for (int id = 0; id <= RECORDED_PARTS; ++id) {
        if (has_slot(id) != slot) continue;
        if (!out.empty()) out += ' ';
        out += PART_NAMES[id];
    }
    return out;
}

}  // namespace

std::string slot_names() { return names_where(true); }
std::string slotless_names() { return names_where(false); }

uint32_t get32(const uint8_t* p) {
    // Widening before the shift keeps a high byte of 0x80 or more from overflowing a signed int.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t crc32_of(const uint8_t* data, size_t len) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (len > 0) {
        // zlib takes a uInt length, so larger buffers go in pieces: 0x50000000 bytes become
        // 0x40000000, then 0x10000000.
        uInt chunk = len > 0x40000000 ? 0x40000000 : static_cast<uInt>(len);
        crc = crc32(crc, data, chunk);
        data += chunk;
        len -= chunk;
    }
    return static_cast<uint32_t>(crc);
}

std::vector<uint8_t> empty_table() {
    std::vector<uint8_t> t(TABLE_SIZE, 0);
    put32(&t[T_MAGIC], TABLE_MAGIC);
    for (int id = 0; id < RECORDED_PARTS; ++id) put32(&t[T_SIZE + 4 * id], PART_SIZES[id]);
    const uint32_t zonet[] = {1000, 1000, 1000, 1000, 1000};
    const uint32_t rb_pzt[] = {24, 24, 24, 24, 24};
    const uint32_t mrb_pz[] = {24, 24, 24, 5, 5};
    const uint32_t trlb[] = {16, 16, 16, 0, 0};
    // Each field has room for ten words; the last five stay zero.
    for (int i = 0; i < 5; ++i) {
        put32(&t[T_ZONET + 4 * i], zonet[i]);
        put32(&t[T_RB_PZT + 4 * i], rb_pzt[i]);
        put32(&t[T_MRB_PZ + 4 * i], mrb_pz[i]);
        put32(&t[T_TRLB + 4 * i], trlb[i]);
    }
    // The terminator is not copied; the zero fill supplies it, so the text must stay under
    // CMDLINE_FIELD bytes.
    for (size_t i = 0; DEFAULT_CMDLINE[i]; ++i) t[T_CMDLINE + i] = static_cast<uint8_t>(DEFAULT_CMDLINE[i]);
    return t;
}

}  // namespace tools
