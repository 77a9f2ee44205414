// The sector-media layer's sector I/O, its ranges and the boot parameter
// block. The layouts are in sm_layout.cpp.
#include "sdmmc/sm.h"

#include "bld/hugebuf.h"
#include "sdmmc/sdmmc.h"

// Turns byte counts into runs of whole card sectors for the host driver, erases by writing zeros,
// and describes a recorded partition in a boot parameter block. The layout code fills G_smdev, and
// the block is built from it. Sector I/O takes absolute card sectors and does not consult G_smdev,
// so sm_dev_init can read the meta block before the layout is marked initialised.
sm_device G_smdev;

namespace {

constexpr u32 ERASE_CHUNK_SECTORS = 256;  // 128 KiB of zeros from the scratch area

void copy(u8* dst, const u8* src, u32 n) {
    for (u32 i = 0; i < n; ++i) dst[i] = src[i];
}

void put32(u8* p, u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

}  // namespace

u32 sm_is_init() { return G_smdev.initialised; }

sm_device* sm_get_dev() { return &G_smdev; }

sm_partition* sm_get_part(int id) {
    if (id < 0 || id >= RECORDED_PARTS) return nullptr;
    // Points into G_smdev, so a later layout changes the range under a kept pointer.
    return &G_smdev.part[id];
}

int sm_read_sector(u32 start, u8* buf, int bytes) {
    if (bytes <= 0) return -1;
    const u32 whole = static_cast<u32>(bytes) / SM_SECTOR_SIZE;
    // 1300 bytes from sector 10: sectors 10 and 11 go straight to buf, and 276 bytes of sector 12
    // go to buf + 1024.
    const u32 tail = static_cast<u32>(bytes) % SM_SECTOR_SIZE;
    int whole_result = -1;
    if (whole >= 1) whole_result = sdmmc_read_sector(start, whole, buf);
    if (tail == 0) return whole_result;
    alignas(32) u8 bounce[SM_SECTOR_SIZE];
    int r = sdmmc_read_sector(start + whole, 1, bounce);
    if (r >= 0) copy(buf + whole * SM_SECTOR_SIZE, bounce, tail);
    // A failed run of whole sectors is not hidden by a tail that succeeded.
    return whole >= 1 && whole_result < 0 ? whole_result : r;
}

int sm_write_sector(u32 start, const u8* buf, int bytes) {
    if (bytes <= 0) return -1;
    const u32 whole = static_cast<u32>(bytes) / SM_SECTOR_SIZE;
    const u32 tail = static_cast<u32>(bytes) % SM_SECTOR_SIZE;
    int whole_result = -1;
    if (whole >= 1) whole_result = sdmmc_write_sector(start, whole, buf);
    if (tail == 0) return whole_result;
    alignas(32) u8 bounce[SM_SECTOR_SIZE];
    // The card takes all 512 bytes, so old data behind the tail is replaced, not kept.
    for (u32 i = 0; i < SM_SECTOR_SIZE; ++i) bounce[i] = 0;
    copy(bounce, buf + whole * SM_SECTOR_SIZE, tail);
    int r = sdmmc_write_sector(start + whole, 1, bounce);
    return whole >= 1 && whole_result < 0 ? whole_result : r;
}

int sm_erase_sector(u32 start, u32 count) {
    u8* zeros = g_hugebuf_addr;
    // Overwrites the whole scratch area, so nothing needed later may be in it.
    for (u32 i = 0; i < HUGEBUF_SIZE; ++i) zeros[i] = 0;
    int r = 0;
    u32 sector = start;
    for (u32 i = 0; i < count / ERASE_CHUNK_SECTORS; ++i) {
        r = sdmmc_write_sector(sector, ERASE_CHUNK_SECTORS, zeros);
        if (r < 0) return r;
        sector += ERASE_CHUNK_SECTORS;
    }
    // A count of 600 gives two runs of 256, then 88 here.
    if (count % ERASE_CHUNK_SECTORS != 0) return sdmmc_write_sector(sector, count % ERASE_CHUNK_SECTORS, zeros);
    return r;
}

int create_parameter(int id, u8* out) {
    // Cleared and stamped before the checks, so out is overwritten even when -1 is returned.
    for (u32 i = 0; i < BOOT_PARAM_SIZE; ++i) out[i] = 0;
    put32(out + BP_MAGIC, BOOT_PARAM_MAGIC);
    put32(out + BP_VERSION, BOOT_PARAM_VERSION);
    u32 load;
    switch (id) {
    case PART_BLD: load = BP_LOAD_BLD; break;
    case PART_PBA: load = BP_LOAD_PBA; break;
    case PART_PRI: load = BP_LOAD_PRI; break;
    default: return -1;
    }
    // The switch let only three known ids through, which keeps this index in range.
    const sm_partition& p = G_smdev.part[id];
    // A block for a partition that was never laid out would tell the boot
    // code to load nothing.
    if (!G_smdev.initialised || p.sector_count == 0) return -1;
    put32(out + BP_START_SECTOR, p.start_sector);
    put32(out + BP_SECTOR_COUNT, p.sector_count);
    put32(out + BP_LOAD_ADDRESS, load);
    return 0;
}

int sm_read_data() { return -1; }

int sdmmc_prog_bootp() { return 0; }

int sdmmc_prog_accp() { return 0; }
