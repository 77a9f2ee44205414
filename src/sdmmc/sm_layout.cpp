// The sector-media layouts: from the fixed partition sizes, or from the meta
// block stored on the card.
#include "bld/uart.h"
#include "engine/bytes.h"
#include "engine/partition.h"
#include "sdmmc/sdmmc.h"
#include "sdmmc/sm.h"

namespace {

bool slot_served(int slot) {
    return slot == SDMMC_SLOT_SD0 || slot == SDMMC_SLOT_SD1 || slot == SDMMC_SLOT_SD0_ALT;
}

int fail(int slot, int code) {
    uart_putstr("Secotr-Media initial failure: ");
    uart_putdec(static_cast<u32>(slot));
    uart_putstr("\r\n");
    return code;
}

void zero_dev() {
    u8* p = reinterpret_cast<u8*>(&G_smdev);
    for (u32 i = 0; i < sizeof G_smdev; ++i) p[i] = 0;
}

u32 sectors_of(u32 bytes) { return bytes / SM_SECTOR_SIZE + (bytes % SM_SECTOR_SIZE != 0 ? 1 : 0); }

bool on_card(int id) { return g_part_dev[id] == MEDIA_SECTOR; }

void set_part(int id, u32 start, u32 count) {
    G_smdev.part[id].start_sector = start;
    G_smdev.part[id].sector_count = count;
}

// Steps shared by both layouts: the slot, the host's identification and the
// capacity. 0 or more: the host driver's result; otherwise the failure code
// (the failure line is printed).
int start_layout(int slot) {
    zero_dev();
    G_smdev.sector_size = SM_SECTOR_SIZE;
    G_smdev.slot = static_cast<u32>(slot);
    if (!slot_served(slot)) return fail(slot, -1);
    int r = sdmmc_init(slot, SDMMC_KIND_AUTO);
    u32 capacity = 0;
    if (slot == SDMMC_SLOT_SD0 || slot == SDMMC_SLOT_SD1) capacity = sdmmc_get_total_sectors();
    G_smdev.total_sectors = capacity;
    if (r < 0) return fail(slot, r);
    if (capacity == 0) return fail(slot, -1);
    return r;
}

// The meta block read from the card.
alignas(32) u8 meta_buf[sizeof(part_meta)];

bool range_fits(u32 start, u32 count, u32 total) { return start <= total && count <= total - start; }

}  // namespace

int sm_dev_init_flprog(int slot) {
    if (slot < 0) return slot;
    int r = start_layout(slot);
    if (r < 0) return r;

    u32 sizes[FIRMWARE_PARTS];
    get_part_size(sizes);
    u32 usable = G_smdev.total_sectors;
    u32 next = 0;
    if (on_card(PART_BST)) {
        set_part(PART_BST, 0, sectors_of(sizes[PART_BST]));
        next = sectors_of(sizes[PART_BST]);
    }
    set_part(PART_PTB, next, sectors_of(sizes[PART_PTB]));
    next += sectors_of(sizes[PART_PTB]);
    for (int id = PART_BLD; id < FIRMWARE_PARTS; ++id) {
        if (!on_card(id)) continue;
        set_part(id, next, sectors_of(sizes[id]));
        next += sectors_of(sizes[id]);
    }
    if (on_card(PART_CAL) && on_card(PART_PRF)) {
        // "cal" and "prf" sit at the card's end; a card too small for them
        // has no layout.
        if (usable < SM_CAL_SECTORS + SM_PRF_SECTORS) return fail(slot, -1);
        set_part(PART_CAL, usable - SM_CAL_SECTORS, SM_CAL_SECTORS);
        set_part(PART_PRF, usable - SM_CAL_SECTORS - SM_PRF_SECTORS, SM_PRF_SECTORS);
        usable -= SM_CAL_SECTORS + SM_PRF_SECTORS;
    }
    if (on_card(PART_RAW)) {
        set_part(PART_RAW, next, SM_RAW_SECTORS);
        next += SM_RAW_SECTORS;
    }
    if (on_card(PART_STG2)) set_part(PART_STG2, 0, 0);
    u32 start = (next + SM_STG_ALIGN - 1) / SM_STG_ALIGN * SM_STG_ALIGN;
    if (start >= usable) return fail(slot, -1);
    set_part(PART_STG, start, usable - start);
    G_smdev.initialised = 1;
    return r;
}

int sm_dev_init(int slot) {
    if (slot < 0) return slot;
    int r = start_layout(slot);
    if (r < 0) return r;
    // "bst" and "ptb" at their fixed places, so that the meta block behind
    // the partition table can be found on this card (whatever the boot
    // medium is).
    set_part(PART_PTB, 4, 512);
    const u32 meta_sector = G_smdev.part[PART_PTB].start_sector + SM_META_OFFSET / SM_SECTOR_SIZE;
    int got = sm_read_sector(meta_sector, meta_buf, sizeof meta_buf);
    const part_meta* meta = reinterpret_cast<const part_meta*>(meta_buf);
    int result = got;
    if (got >= 0) {
        // The block is written by other software: take it only when it is a
        // meta block and every range it gives lies on this card.
        bool ok = le32_get(meta->magic) == META_MAGIC;
        for (int id = 0; id < RECORDED_PARTS && ok; ++id) {
            if (id != PART_PTB && !on_card(id)) continue;
            ok = range_fits(le32_get(meta->entry[id].sblk), le32_get(meta->entry[id].nblk),
                            G_smdev.total_sectors);
        }
        if (!ok) result = FLPROG_ERR_GET_META;
    }
    if (result < 0) {
        uart_putstr("Secotr-Media get_meta fail\r\n");
        return fail(slot, result);
    }
    for (int id = 0; id < RECORDED_PARTS; ++id) {
        if (id != PART_PTB && !on_card(id)) continue;
        set_part(id, le32_get(meta->entry[id].sblk), le32_get(meta->entry[id].nblk));
    }
    G_smdev.initialised = 1;
    return got;
}
