/*
 * Works out which chip record the program would drive a part with, and words one line when that
 * record does not fit the part. choose_record reduces the part's ID to a list position or -1.
 * record_mismatch turns -1 into the table's default record and compares the geometry. No state is
 * kept, so the answer depends only on the table, the part and id_reads_zero.
 */
#include "emu/nand_records.h"

#include <cstdio>

namespace emu {

namespace {

constexpr uint32_t ID_ALL_BYTES = 0xffffffff;
constexpr uint32_t ID_MAKER_DEVICE = 0xffff0000;
constexpr unsigned MAX_DIES = 4;  // chip selects the bank probe tries

// The first listed record whose ID word, masked, equals `id`; with `devices`
// non-zero only records of that die count. -1 for none.
int find_listed(const ChipTable& t, uint32_t id, uint32_t mask, uint32_t devices) {
    for (size_t i = 0; i < t.count; ++i) {
        const ChipRecord& r = t.listed[i];
        if ((r.id_word & mask) != (id & mask)) continue;
        if (devices != 0 && r.devices != devices) continue;
        return static_cast<int>(i);
    }
    return -1;
}

// The bank probe with record `r`: die d is asked at d record die sizes, and
// the simulated part answers while that address lies on one of its dies.
unsigned answering_dies(const sim::NandChipConfig& part, const ChipRecord& r) {
    // The product is taken in 64 bits because a stride times the die index can pass 32 bits. With
    // a stride equal to the die size, a two-die part gives quotients 0, 1, 2 and so 2 dies; with a
    // stride half that size, 0, 0, 1, 1 stay below 2 and the count is 4.
    const uint64_t stride = uint64_t{r.blocks_per_die} * r.pages_per_block * r.main_size;
    unsigned dies = 0;
    while (dies < MAX_DIES && dies * stride / part.die_bytes() < part.dies) ++dies;
    return dies;
}

std::string id_bytes(uint32_t id) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02X %02X %02X %02X", id >> 24, (id >> 16) & 0xff,
                  (id >> 8) & 0xff, id & 0xff);
    return buf;
}

std::string pages(uint32_t blocks, uint32_t pages_per_block, uint32_t main, uint32_t spare) {
    return std::to_string(blocks) + " blocks of " + std::to_string(pages_per_block) +
           " pages of " + std::to_string(main) + " + " + std::to_string(spare) + " bytes";
}

std::string dies(unsigned n) { return std::to_string(n) + (n == 1 ? " die of " : " dies of "); }

}  // namespace

int choose_record(const ChipTable& t, const sim::NandChipConfig& part, bool id_reads_zero) {
    const uint32_t id = id_reads_zero ? 0 : part.id_word();
    // This test comes before the search, so a listed record with the same top bits is never
    // chosen.
    if (id >> 16 == t.default_top16) return -1;
    int chosen = find_listed(t, id, ID_ALL_BYTES, 0);
    if (chosen >= 0 && (id == t.multi_die_ids[0] || id == t.multi_die_ids[1])) {
        unsigned count = answering_dies(part, t.listed[chosen]);
        // A count of 0 must not reach find_listed, where it would mean any die count. A count that
        // no record has falls back to the one-die record.
        int by_count = count != 0 ? find_listed(t, id, ID_ALL_BYTES, count) : -1;
        chosen = by_count >= 0 ? by_count : find_listed(t, id, ID_ALL_BYTES, 1);
    } else if (chosen < 0) {
        // Only the upper two ID bytes count here: 0x12345678 would match a listed 0x1234abcd.
        chosen = find_listed(t, id, ID_MAKER_DEVICE, 0);
    }
    return chosen;
}

std::string record_mismatch(const ChipTable& t, const sim::NandChipConfig& part,
                            bool id_reads_zero) {
    const int chosen = choose_record(t, part, id_reads_zero);
    const ChipRecord& r = chosen >= 0 ? t.listed[chosen] : t.default_record;
    const bool geometry = r.blocks_per_die == part.blocks_per_die &&
                          r.pages_per_block == part.pages_per_block &&
                          r.main_size == part.main_size && r.spare_size == part.spare_size;
    // A listed record is not held to the part's die count, but the default record is: a two-die
    // part fails a one-die default even when the blocks and pages agree.
    if (geometry && (chosen >= 0 || part.dies == r.devices)) return "";

    std::string line;
    if (id_reads_zero) {
        line = "with no ID to read (--no-nand-id), the program drives the part with its built-in "
               "default record";
    } else if (chosen < 0) {
        line = "the program drives ID " + id_bytes(part.id_word()) +
               " with its built-in default record";
    } else {
        line = "the program drives ID " + id_bytes(part.id_word()) +
               " with the chip record at list position " + std::to_string(chosen);
    }
    line += std::string(" \"") + r.name + "\": ";
    const std::string record =
        pages(r.blocks_per_die, r.pages_per_block, r.main_size, r.spare_size);
    const std::string given =
        pages(part.blocks_per_die, part.pages_per_block, part.main_size, part.spare_size);
    if (chosen >= 0) {
        line += record + " per die, not the part's " + given + " per die";
    } else {
        line += dies(r.devices) + record + ", not the part's " + dies(part.dies) + given;
    }
    return line;
}

}  // namespace emu
