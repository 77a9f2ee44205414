// The stored partition table: the input's 4096 bytes lie at byte 0 of the
// "ptb" block of a small NAND part, as a stored table would; then one of the
// table's readers and writers runs over it: the reader and the writer's
// sanitising, one-partition programming (which reads the stored table,
// sanitises an outdated one and writes it back with the meta block), or the
// command-line write. Afterwards, whenever the write succeeded, the table as
// stored must read back with every entry's magic and the device block's
// magic valid.
//
// Input: a flags byte (bit 0: controller ECC on; bits 1-2: the operation;
// bit 3: the "ptb" range's first block delivered factory bad, the table
// then lying on the next one), then the stored table. Past the input every
// byte reads 0xff, as erased flash does.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/bytes.h"
#include "engine/crc32.h"
#include "engine/quillon.h"
#include "nand_records.h"

namespace {

bool magic_valid(const u8* magic) { return le32_get(magic) == PTB_MAGIC; }

// A small valid image for the boot loader partition.
std::vector<u8> small_image() {
    std::vector<u8> img(IMAGE_HEADER_SIZE + 64);
    for (u32 i = 0; i < 64; ++i) img[IMAGE_HEADER_SIZE + i] = static_cast<u8>(i * 5 + 1);
    u8* h = img.data();
    le32_put(h + IH_CRC32, crc32(h + IMAGE_HEADER_SIZE, 64));
    le32_put(h + IH_VER_NUM, 1u << 16 | 2);
    le32_put(h + IH_VER_DATE, 2013u << 16 | 5 << 8 | 17);
    le32_put(h + IH_IMG_LEN, 64);
    le32_put(h + IH_MEM_ADDR, 0xc0208000);
    le32_put(h + IH_MAGIC, IMAGE_MAGIC);
    return img;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::BoardRun run;
    fuzz::Bytes in(data, size, 0xff);
    const uint8_t flags = in.byte();
    sim::NandChip& chip = fuzz::records_part(run, flags & 1);
    fuzz::check(flnand.nblk[PART_PTB] >= 2, "the ptb range is too small for the harness");

    u32 block = flnand.sblk[PART_PTB];
    if (flags & 8) chip.set_factory_bad(block++);
    std::vector<uint8_t> stored(sizeof(part_table));
    in.take(stored.data(), stored.size());
    fuzz::records_poke(chip, block, 0, stored);

    int r = 0;
    switch ((flags >> 1) & 3) {
    case 0:
    case 3: {
        part_table ptb;
        r = flprog_get_part_table(&ptb);
        fuzz::check(r == FLPROG_OK || r == FLPROG_ERR_GET_PTB, "the reader's result");
        r = flprog_set_part_table(&ptb);
        break;
    }
    case 1: {
        std::vector<u8> img = small_image();
        r = flprog_prog(PART_BLD, img.data(), static_cast<int>(img.size()));
        break;
    }
    case 2:
        r = cmdline_update("console=ttyS0 fuzz");
        break;
    }
    fuzz::check_ranges_inside();
    if (r != FLPROG_OK) return 0;

    part_table back;
    fuzz::check(flprog_get_part_table(&back) == FLPROG_OK, "the table written does not read");
    fuzz::check(magic_valid(back.dev.magic), "the table written has no device magic");
    for (const ptb_entry& e : back.entry) {
        fuzz::check(magic_valid(e.magic), "the table written has an entry without its magic");
    }
    return 0;
}
