// The stored meta block: the input's 2048 bytes lie at byte 4096 of the
// "ptb" block of a small NAND part, as a stored block map would. The map is
// read, validated and reloaded into the partition ranges (taken whole or not
// at all); then the partition table is written, which lays out the media
// partitions from those ranges and stores a fresh map, and the two maps are
// compared as the update sequence does. The ranges must lie inside the
// device after the reload and after the write, and the map the program
// stored must itself validate.
//
// Input: a flags byte (bit 0: controller ECC on; bit 1: the harness stores
// the magic; bit 2: it stores the CRC of the map as given, so that the
// fuzzer reaches the range checks behind it), then the stored block. Past
// the input every byte reads 0xff, as erased flash does.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/bytes.h"
#include "engine/crc32.h"
#include "nand_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::BoardRun run;
    fuzz::Bytes in(data, size, 0xff);
    const uint8_t flags = in.byte();
    sim::NandChip& chip = fuzz::records_part(run, flags & 1);

    std::vector<uint8_t> stored(sizeof(part_meta));
    in.take(stored.data(), stored.size());
    if (flags & 2) le32_put(stored.data() + offsetof(part_meta, magic), META_MAGIC);
    if (flags & 4) {
        le32_put(stored.data() + offsetof(part_meta, crc32),
                 crc32(stored.data(), static_cast<int>(offsetof(part_meta, crc32))));
    }
    fuzz::records_poke(chip, flnand.sblk[PART_PTB], 4096, stored);

    part_meta old_meta;
    const int got = flprog_get_meta(&old_meta);
    fuzz::check(got == FLPROG_OK || got == FLPROG_ERR_GET_META, "the reader's result");
    const bool valid = flprog_meta_map_fault(old_meta) == nullptr;

    fuzz::check(flprog_update_part_info_from_meta() == FLPROG_OK || got < 0,
                "the reload failed on a map that read");
    fuzz::check_ranges_inside();
    if (got == FLPROG_OK && valid) {
        for (int id = 0; id < RECORDED_PARTS; ++id) {
            fuzz::check(flnand.sblk[id] == le32_get(old_meta.entry[id].sblk) &&
                            flnand.nblk[id] == le32_get(old_meta.entry[id].nblk),
                        "a valid map was not taken whole");
        }
    }

    part_table ptb;
    flprog_get_part_table(&ptb);
    const int set = flprog_set_part_table(&ptb);
    fuzz::check_ranges_inside();

    part_meta new_meta;
    if (flprog_get_meta(&new_meta) != FLPROG_OK) {
        fuzz::check(set != FLPROG_OK, "the meta block written does not read");
        return 0;
    }
    const int changed = compare_ptb(&old_meta, &new_meta);
    fuzz::check(changed == 0 || changed == 1, "compare_ptb gave neither 0 nor 1");
    fuzz::check(compare_ptb(&new_meta, &new_meta) == 0, "a map differs from itself");
    if (set == FLPROG_OK) {
        fuzz::check(flprog_meta_map_fault(new_meta) == nullptr,
                    "the map the program stored does not validate");
    }
    return 0;
}
