// The stored bad-block table: page 0 of two blocks near the top of the
// first die holds whatever the input says, main area and spare, as a main
// copy and a mirror would; then the driver looks for the copies, loads
// one, lists the bad blocks, answers for a few and records a worn block, which rewrites
// both copies from what it loaded. The part checks that the driver never
// does what the hardware would punish (the board's violations).
//
// Input: a flags byte (bit 0: 512-byte pages, bit 1: no controller ECC),
// the two copies' distances below the top block, a mask of the top eight
// blocks delivered factory bad, the block to record worn (two bytes), the
// two spare areas and the two main areas. Past the input every byte reads
// 0xff, as erased flash does.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/spare.h"
#include "fuzz_board.h"
#include "nand/bbt.h"
#include "nand/flnand.h"
#include "nand/nand.h"

namespace {

// A small part keeps each input cheap; the copies' search still spans a
// quarter of it.
constexpr uint32_t BLOCKS = 512;

// A part without controller ECC in the chip table, so that the main area
// reads back as stored.
constexpr s32 CHIP_WITHOUT_ECC = 42;

struct Geometry {
    uint32_t main_size, spare_size, pages_per_block;
};
constexpr Geometry LARGE = {2048, 64, 64};
constexpr Geometry SMALL = {512, 16, 32};

std::vector<uint8_t> take(fuzz::Bytes& in, uint32_t n) {
    std::vector<uint8_t> v(n);
    in.take(v.data(), n);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::BoardRun run;
    fuzz::Bytes in(data, size, 0xff);
    const uint8_t flags = in.byte();
    const Geometry& g = (flags & 1) ? SMALL : LARGE;
    const uint32_t top = BLOCKS - 1;
    const uint32_t main_block = top - in.byte() % BLOCKS;
    const uint32_t mirror_block = top - in.byte() % BLOCKS;
    const uint8_t bad_mask = in.byte();
    uint32_t worn = in.byte();
    worn |= static_cast<uint32_t>(in.byte()) << 8;
    worn %= BLOCKS;

    sim::NandChip& chip = run.board().fio.attach(
        sim::NandChipConfig::make(0xecda1015, 1, BLOCKS, g.pages_per_block, g.main_size,
                                  g.spare_size));
    const std::vector<uint8_t> main_spare = take(in, g.spare_size);
    const std::vector<uint8_t> mirror_spare = take(in, g.spare_size);
    const std::vector<uint8_t> main_page = take(in, g.main_size);
    const std::vector<uint8_t> mirror_page = take(in, g.main_size);
    chip.poke_spare(main_block, 0, 0, main_spare);
    chip.poke_main(main_block, 0, 0, main_page);
    if (mirror_block != main_block) {
        chip.poke_spare(mirror_block, 0, 0, mirror_spare);
        chip.poke_main(mirror_block, 0, 0, mirror_page);
    }
    for (uint32_t i = 0; i < 8; ++i) {
        if (bad_mask & (1u << i)) chip.set_factory_bad(top - i);
    }

    flnand = nand_device{};
    flnand.banks = 1;
    flnand.blocks_per_bank = BLOCKS;
    flnand.main_size = g.main_size;
    flnand.spare_size = g.spare_size;
    flnand.pages_per_block = g.pages_per_block;
    flnand.block_size = g.main_size * g.pages_per_block;
    nand_db_id = (flags & 2) ? CHIP_WITHOUT_ECC : -1;
    nand_reset();
    nand_bbt_init();

    const int found = nand_has_bbt();
    fuzz::check(found == 0 || found == 1, "nand_has_bbt gave neither 0 nor 1");
    if (found == 0) return 0;
    nand_show_bbt();
    for (uint32_t b : {0u, worn, main_block, mirror_block, top}) {
        const bad_block_class c = nand_isbad_bbt(b);
        fuzz::check(c == BLOCK_GOOD || c == BLOCK_WORN || c == BLOCK_FACTORY_BAD,
                    "a block of no class");
    }
    if (worn != 0) nand_update_bbt(worn, 0, BBT_OPT_WORN);
    return 0;
}
