// The sector-media layer over a card whose stored records say whatever the
// input says: the layout from the fixed sizes and the layout from the meta
// block stored behind the partition table, each followed by the boot
// parameter blocks and a read of the bootloader's first sectors. Every
// range a layout takes must lie on the card, every boot parameter block
// must describe the range the layer holds, and nothing may reach outside
// its buffers.
//
// Input: the card size (byte 0: 4096, 5120, 65536 or 2097152 sectors of an
// SDHC card, modulo 4), three bytes of a mask of the part_ids (0 to 19)
// kept on NAND rather than on the card, then the card's sectors 4 on (the
// partition table's 4096 bytes, then the meta block's 2048). Past the input
// every byte reads 0.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/bytes.h"
#include "engine/flprog.h"
#include "engine/partition.h"
#include "fuzz_board.h"
#include "sdmmc/sdmmc.h"
#include "sdmmc/sm.h"

namespace {

constexpr uint32_t SIZES[4] = {4096, 5120, 65536, 2097152};
constexpr uint32_t FIRST_SECTOR = 4;
constexpr uint32_t STORED_SECTORS = 12;  // the table's 8 and the meta block's 4

u8* const BUFFER = reinterpret_cast<u8*>(uintptr_t{0xc2000000u});

// Every range on the card, and the boot parameter block of every id.
void check_layout() {
    const sm_device& dev = *sm_get_dev();
    for (int id = 0; id < RECORDED_PARTS; ++id) {
        const sm_partition& p = dev.part[id];
        fuzz::check(p.start_sector <= dev.total_sectors &&
                        p.sector_count <= dev.total_sectors - p.start_sector,
                    "a range reaches past the card");
    }
    for (int id = -1; id <= RECORDED_PARTS; ++id) {
        u8 block[BOOT_PARAM_SIZE];
        const int r = create_parameter(id, block);
        const bool described = id == PART_BLD || id == PART_PBA || id == PART_PRI;
        if (!described || dev.part[id].sector_count == 0) {
            fuzz::check(r == -1, "a boot parameter block for a partition without sectors");
            continue;
        }
        fuzz::check(r == 0, "no boot parameter block for a partition with sectors");
        fuzz::check(le32_get(block + BP_MAGIC) == BOOT_PARAM_MAGIC &&
                        le32_get(block + BP_START_SECTOR) == dev.part[id].start_sector &&
                        le32_get(block + BP_SECTOR_COUNT) == dev.part[id].sector_count,
                    "the boot parameter block is not the range");
    }
    const sm_partition& bld = dev.part[PART_BLD];
    if (bld.sector_count > 0) {
        const u32 n = bld.sector_count < 8 ? bld.sector_count : 8;
        sm_read_sector(bld.start_sector, BUFFER, static_cast<int>(n * SM_SECTOR_SIZE) - 100);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::BoardRun run;
    fuzz::Bytes in(data, size, 0);
    sim::CardConfig config;
    config.type = sim::CardType::SDHC;
    config.sectors = SIZES[in.byte() % 4];
    config.ready_after = 1;
    sim::SdCard& card = run.board().insert_card(3, config);
    uint32_t nand_mask = in.byte();
    nand_mask |= uint32_t{in.byte()} << 8;
    nand_mask |= uint32_t{in.byte()} << 16;
    for (int id = 0; id < RECORDED_PARTS; ++id)
        g_part_dev[id] = (nand_mask >> id) & 1 ? MEDIA_NAND : MEDIA_SECTOR;
    std::vector<uint8_t> sector(SM_SECTOR_SIZE);
    for (uint32_t s = 0; s < STORED_SECTORS; ++s) {
        in.take(sector.data(), sector.size());
        card.write_sector(FIRST_SECTOR + s, sector.data());
    }

    // The driver's and the layer's state as at program start.
    *const_cast<sdmmc_card*>(sdmmc_get_card()) = sdmmc_card{};
    sector_mode = 0;
    sd_base = 0x60002000;
    G_smdev = sm_device{};

    if (sm_dev_init_flprog(3) >= 0) {
        fuzz::check(sm_is_init() == 1, "a layout that succeeded is not marked");
        check_layout();
    }
    G_smdev = sm_device{};
    if (sm_dev_init(3) >= 0) {
        fuzz::check(sm_is_init() == 1, "a layout that succeeded is not marked");
        check_layout();
    }
    G_smdev = sm_device{};
    return 0;
}
