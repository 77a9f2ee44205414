// What the partition-table and meta-block harnesses share: a NAND boot on a
// small part (256 blocks of 64 pages of 2048 + 64 bytes, one die), every
// partition on NAND, the firmware ranges laid out as start-up lays them
// (cut at the device's end), no bad-block table, and the engine's records
// (programming log, result block, command line) as a fresh run has them.
//
// The firmware's globals outlive an input; everything the harnesses' calls
// read is set here again for each one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/firmfl.h"
#include "engine/flprog.h"
#include "engine/partition.h"
#include "fuzz_board.h"
#include "nand/bbt.h"
#include "nand/flnand.h"
#include "nand/nand.h"
#include "nand/nand_dev.h"
#include "sim/nand_chip.h"

namespace fuzz {

constexpr uint32_t RECORD_BLOCKS = 256;
constexpr uint32_t RECORD_PAGE = 2048;
constexpr uint32_t RECORD_PAGES_PER_BLOCK = 64;

// A part in the chip table without controller ECC: the main area reads back
// as stored, whatever the spare holds.
constexpr s32 RECORD_CHIP_WITHOUT_ECC = 42;

// Sets up the part on `run`'s board; `ecc` leaves the controller's ECC on
// (the stored bytes then read only where their spare happens to agree).
inline sim::NandChip& records_part(BoardRun& run, bool ecc) {
    static char initial_cmdline[CMDLINE_BUFFER_SIZE];
    static bool saved = false;
    if (!saved) {
        std::memcpy(initial_cmdline, cmdline_buffer, sizeof initial_cmdline);
        saved = true;
    }
    std::memcpy(cmdline_buffer, initial_cmdline, sizeof initial_cmdline);
    std::memset(&fw_prog_log, 0, sizeof fw_prog_log);
    std::memset(reinterpret_cast<void*>(PROG_RESULT_ADDRESS), 0, PROG_RESULT_SIZE);
    for (u32& code : g_part_dev) code = MEDIA_NAND;

    sim::Board& b = run.board();
    b.rct.sys_config = 0;  // NAND boot
    sim::NandChip& chip = b.fio.attach(sim::NandChipConfig::make(
        0xecda1015, 1, RECORD_BLOCKS, RECORD_PAGES_PER_BLOCK, RECORD_PAGE, RECORD_PAGE / 32));
    flnand = nand_device{};
    flnand.banks = 1;
    flnand.blocks_per_bank = RECORD_BLOCKS;
    flnand.main_size = RECORD_PAGE;
    flnand.spare_size = RECORD_PAGE / 32;
    flnand.pages_per_block = RECORD_PAGES_PER_BLOCK;
    flnand.block_size = RECORD_PAGE * RECORD_PAGES_PER_BLOCK;
    nand_db_id = ecc ? -1 : RECORD_CHIP_WITHOUT_ECC;
    nand_bbt_init();
    nand_reset();
    nand_layout_firmware_parts();
    return chip;
}

// `bytes` stored from byte `offset` of `block` on, page by page.
inline void records_poke(sim::NandChip& chip, uint32_t block, uint32_t offset,
                         const std::vector<uint8_t>& bytes) {
    for (uint32_t at = 0; at < bytes.size(); at += RECORD_PAGE) {
        const uint32_t n = bytes.size() - at < RECORD_PAGE ? bytes.size() - at : RECORD_PAGE;
        chip.poke_main(block, (offset + at) / RECORD_PAGE, 0,
                       std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + n));
    }
}

// Every NAND partition's range lies inside the device.
inline void check_ranges_inside() {
    const uint64_t total = static_cast<uint64_t>(flnand.banks) * flnand.blocks_per_bank;
    for (int id = 0; id < RECORDED_PARTS; ++id) {
        if (static_cast<uint64_t>(flnand.sblk[id]) + flnand.nblk[id] <= total) continue;
        std::fprintf(stderr, "partition %d: blocks %u + %u of %u\n", id,
                     static_cast<unsigned>(flnand.sblk[id]), static_cast<unsigned>(flnand.nblk[id]),
                     static_cast<unsigned>(total));
        check(false, "a partition range reaches past the device");
    }
}

}  // namespace fuzz
