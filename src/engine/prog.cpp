// One-partition programming: one image into one firmware partition of the
// boot medium - target choice, validation, length check, the programming
// loop, and the record of the outcome in the partition table (and through
// it the meta block) and the programming log.
#include "bld/uart.h"
#include "engine/bytes.h"
#include "engine/firmfl.h"
#include "engine/flprog.h"
#include "engine/partition.h"
#include "engine/prog_loops.h"
#include "engine/ptb_store.h"
#include "hal/rct.h"
#include "nand/flnand.h"
#include "sdmmc/sm.h"

namespace {

enum class target { none, prom, sector_media, nand };

// The device block's magic: at table byte 2186, only 2-byte aligned.
bool dev_magic_valid(const part_table& ptb) { return le32_get(ptb.dev.magic) == PTB_MAGIC; }

bool every_entry_valid(const part_table& ptb) {
    for (const ptb_entry& e : ptb.entry) {
        if (le32_get(e.magic) != PTB_MAGIC) return false;
    }
    return true;
}

// Prints the rest of the "program <name>" line and says where the image
// goes.
target choose_target(int id, boot_from_bits bits) {
    const bool prom = id == PART_BST && (bits & BOOT_FROM_PROM);
    if ((bits & BOOT_FROM_SECTOR_MEDIA) || g_part_dev[id] == MEDIA_SECTOR) {
        if (prom) {
            uart_putstr(" to PROM ...\r\n");
            return target::prom;
        }
        uart_putstr(" to SDMMC ...\r\n");
        return target::sector_media;
    }
    if (prom) {
        uart_putstr(" to PROM ...\r\n");
        return target::prom;
    }
    if (bits & BOOT_FROM_NAND) {
        uart_putstr(" to NAND flash ...\r\n");
        return target::nand;
    }
    return target::none;
}

// -2 with its lines when the body is too long for the partition; -1 for a
// bootstrap aimed at the PROM.
int check_length(int id, target where, u32 img_len) {
    if (id == PART_BST) {
        if (where == target::prom) return FLPROG_ERR_MAGIC;
        if (img_len > BST_SINGLE_MAX) {
            uart_putstr("bst length is bigger than 2048\r\n");
            uart_putstr("It may be caused by nand and nor drivers compiled into bst at the same time\r\n");
            return FLPROG_ERR_LENGTH;
        }
        return FLPROG_OK;
    }
    u32 sizes[FIRMWARE_PARTS];
    get_part_size(sizes);
    if (img_len > sizes[id]) {
        uart_putstr(g_part_str[id]);
        uart_putstr(" length is bigger than partition\r\n");
        return FLPROG_ERR_LENGTH;
    }
    return FLPROG_OK;
}

int program_body(int id, target where, const u8* body, u32 img_len) {
    if (where == target::sector_media) {
        const sm_partition* part = sm_get_part(id);
        const u32 start = part ? part->start_sector : 0;
        const u32 count = part ? part->sector_count : 0;
        if (id != PART_BST) return sm_prog_sector_loop(body, img_len, start, count, output_progress);
        sdmmc_prog_bootp();
        const int r = sm_prog_sector_loop(body, img_len, start, count, output_progress);
        sdmmc_prog_accp();
        return r;
    }
    const u32 first = flnand.sblk[id];
    const u32 count = flnand.nblk[id];
    if (id == PART_BST) return nand_prog_block_loop_ns(body, img_len, first, count, output_progress);
    return nand_prog_block_loop(body, img_len, first, count, output_progress);
}

prog_log_entry& log_entry(int id) { return fw_prog_log.entry[id]; }

// After a failed programming: the failure goes into the log, and the
// partition's entry is emptied (the loop has left the partition erased or
// abandoned), keeping its magic.
int record_failure(int id, int result) {
    part_table ptb;
    const int got = flprog_get_part_table(&ptb);
    if (got < 0) return got;
    le32_put(log_entry(id).status, static_cast<u32>(result));
    le32_put(log_entry(id).failed_count, le32_get(log_entry(id).failed_count) + 1);
    ptb_store_fill(ptb.entry[id].header, 0, sizeof ptb.entry[id].header);
    const int set = flprog_set_part_table(&ptb);
    return set < 0 ? set : result;
}

// Erases "add" and "adc" after an image that asks for it; the partition
// just programmed is never one of them.
int erase_backups(int id) {
    const int add = id == PART_ADD ? FLPROG_OK : flprog_erase_partition(PART_ADD);
    const int adc = id == PART_ADC ? FLPROG_OK : flprog_erase_partition(PART_ADC);
    const int r = add | adc;
    if (r != 0) uart_putstr("Erase Android partitions failed\r\n");
    return r;
}

int record_success(int id, const u8* header) {
    ptb_entry entry;
    ptb_store_copy(entry.header, header, sizeof entry.header);
    le32_put(entry.magic, PTB_MAGIC);

    part_table ptb;
    const int got = flprog_get_part_table(&ptb);
    if (got < 0) uart_putstr("Can't get ptb, erase it\r\n");

    if (!every_entry_valid(ptb)) {
        uart_putstr("PTB on flash is outdated, sanitizing ...\r\n");
        if (dev_magic_valid(ptb)) {
            uart_putstr("keep net device info ...\r\n");
            ptb_store_fill(&ptb, 0, offsetof(part_table, dev));
        } else {
            ptb_store_fill(&ptb, 0, sizeof ptb);
        }
        for (ptb_entry& e : ptb.entry) le32_put(e.magic, PTB_MAGIC);
    }
    ptb.entry[id] = entry;
    // At most 1023 characters; the field's last byte is left alone.
    ptb_store_cmdline(&ptb.dev, cmdline_buffer, CMDLINE_BUFFER_SIZE);

    le32_put(log_entry(id).failed_count, 0);
    le32_put(log_entry(id).status, static_cast<u32>(got));
    const int set = flprog_set_part_table(&ptb);
    if (set != 0) return set;

    if (header[IH_FLAG] & IMAGE_FLAG_ERASE_BACKUPS) return erase_backups(id);
    return FLPROG_OK;
}

}  // namespace

int flprog_prog(int id, u8* image, int size) {
    const boot_from_bits bits = rct_boot_from();
    if (id != PART_BST && (id < PART_BLD || id >= FIRMWARE_PARTS)) return FLPROG_ERR_MAGIC;

    le32_put(log_entry(id).last_prog, 1);
    flnand.spare_data = (image[IH_FLAG] & IMAGE_FLAG_SPARE_DATA) ? 1 : 0;

    uart_putstr("program ");
    uart_putstr(g_part_str[id]);
    const target where = choose_target(id, bits);
    if (where == target::none) return FLPROG_ERR_MAGIC;

    int r = flprog_validate_image(image, static_cast<u32>(size));
    if (r < 0) return r;
    const u32 img_len = le32_get(image + IH_IMG_LEN);
    r = check_length(id, where, img_len);
    if (r != FLPROG_OK) return r;

    r = program_body(id, where, image + IMAGE_HEADER_SIZE, img_len);
    if (r != 0) return record_failure(id, r);
    return record_success(id, image);
}
