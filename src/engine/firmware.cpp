// Whole-firmware programming from one blob, and the restore of one partition
// from a body in RAM. Kept in a unit of its own: nothing else in the program
// calls these operations.
#include "engine/firmware.h"

#include "bld/divide.h"
#include "bld/uart.h"
#include "engine/bytes.h"
#include "engine/firmfl.h"
#include "engine/partition.h"
#include "engine/prog_loops.h"
#include "engine/ptb_store.h"
#include "engine/sm_ops.h"
#include "hal/rct.h"
#include "nand/bbt.h"
#include "nand/flnand.h"

namespace {

// The begin and end words of the layout table at the blob's start.
constexpr u32 BLOB_BOUNDS_SIZE = LT_END + 4 * LAYOUT_SLOTS;

// The sector that receives the boot parameter block on a sector-media boot.
constexpr u32 BOOT_PARAMETER_SECTOR = 1;

// Where a body to restore may lie: DRAM.
constexpr u32 DRAM_START = 0xc0000000;
constexpr u32 DRAM_END = 0xd0000000;

// The slot of part_id `id` holds a header and the body it announces, all
// inside the blob; its length (header included) goes to *len. Written so
// that no difference can wrap.
bool slot_sound(const u8* blob, u32 blob_size, int id, u32* len) {
    *len = 0;
    if (blob_size < BLOB_BOUNDS_SIZE) return false;
    const u32 begin = le32_get(blob + LT_BEGIN + 4 * id);
    const u32 end = le32_get(blob + LT_END + 4 * id);
    if (begin > end || end > blob_size) return false;
    const u32 slot = end - begin;
    if (slot < IMAGE_HEADER_SIZE) return false;
    *len = slot;
    return le32_get(blob + begin + IH_IMG_LEN) <= slot - IMAGE_HEADER_SIZE;
}

u32 slot_begin(const u8* blob, int id) { return le32_get(blob + LT_BEGIN + 4 * id); }

// The bootstrap of a sector-media boot: not programmed; the boot parameter
// block of "bld" goes to its sector instead.
int write_boot_parameters() {
    u8 sector[SM_SECTOR_SIZE];
    ptb_store_fill(sector, 0, sizeof sector);
    const int r = create_parameter(PART_BLD, sector);
    if (r != 0) return r;
    uart_putstr("program sm boot parameters\r\n");
    const int w = sm_write_sector(BOOT_PARAMETER_SECTOR, sector, sizeof sector);
    uart_putstr(w == 0 ? "done\r\n" : "failed\r\n");
    return w;
}

// The source bytes a programming loop reads for a body of `len` bytes: the
// NAND loop reads its last page (and spare part) whole, the sector loop
// rounds its last chunk up to a multiple of 8 bytes.
u64 read_span(u32 len, bool sector_media) {
    const u32 unit =
        sector_media ? 8 : flnand.main_size + (flnand.spare_data ? flnand.spare_size : 0);
    const u32 rem = umod32(len, unit);
    return static_cast<u64>(len) + (rem != 0 ? unit - rem : 0);
}

prog_log_entry& log_entry(int id) { return fw_prog_log.entry[id]; }

}  // namespace

int prog_firmware(const u8* blob, u32 blob_size) {
    const boot_from_bits bits = rct_boot_from();
    prog_result result;
    ptb_store_fill(&result, 0, sizeof result);
    le32_put(result.magic, PROG_RESULT_MAGIC);
    u32 sizes[FIRMWARE_PARTS];
    get_part_size(sizes);
    u32 slot_len[FIRMWARE_PARTS] = {};
    uart_putstr("\x1b[4l");

    int errors = 0;
    for (int id = PART_BST; id < FIRMWARE_PARTS; ++id) {
        if (id == PART_PTB) continue;
        uart_putstr(g_part_str[id]);
        uart_putstr(" code found in firmware!\r\n");
        if (!slot_sound(blob, blob_size, id, &slot_len[id])) {
            uart_putstr(g_part_str[id]);
            uart_putstr(" code is not correct!\r\n");
            ++errors;
        }
    }
    if (errors != 0) return -errors;

    nand_scan_bbt();

    // Every slot passed the check, so each holds at least a header; a
    // length of 0 cannot reach the programming below.
    auto image = [blob](int id) { return const_cast<u8*>(blob + slot_begin(blob, id)); };

    int code;
    if (bits & BOOT_FROM_BST_MASK) {
        output_header(image(PART_BST), static_cast<int>(slot_len[PART_BST]));
        code = flprog_prog(PART_BST, image(PART_BST), static_cast<int>(slot_len[PART_BST]));
    } else if (bits & BOOT_FROM_SECTOR_MEDIA) {
        code = write_boot_parameters();
    } else {
        code = FLPROG_ERR_MAGIC;
    }
    le32_put(result.part_status[PART_BST], status_word(slot_len[PART_BST], code));
    output_failure(code);

    for (int id = PART_BLD; id < FIRMWARE_PARTS; ++id) {
        if (slot_len[id] <= sizes[id]) {
            output_header(image(id), static_cast<int>(slot_len[id]));
            code = flprog_prog(id, image(id), static_cast<int>(slot_len[id]));
        } else {
            code = FLPROG_ERR_LENGTH;
        }
        le32_put(result.part_status[id], status_word(slot_len[id], code));
        output_failure(code);
    }

    // A line for every slot that was programmed; its length decides, not the
    // status word, whose length field reads 0 for a multiple of 16 MiB.
    uart_putstr("\r\n------ Report ------\r\n");
    for (int id = PART_BST; id < FIRMWARE_PARTS; ++id) {
        if (slot_len[id] == 0) continue;
        uart_putstr(g_part_str[id]);
        uart_putstr(":\t");
        const u32 word = le32_get(result.part_status[id]);
        uart_putstr((word >> STATUS_CODE_SHIFT) != 0 ? "*** FAILED! ***\r\n" : "success\r\n");
    }
    for (int id = FIRST_MEDIA_PART; id < RECORDED_PARTS; ++id) {
        if (static_cast<s32>(le32_get(log_entry(id).status)) < 0) {
            uart_putstr("\r\n");
            uart_putstr(g_part_str[id]);
            uart_putstr(":\tfailed!!\n");
            break;
        }
    }
    uart_putstr("\r\n\t- Program Terminated -\r\n");
    return 0;
}

int flprog_prog_bak_to_orig(int part_id, const u8* header) {
    const boot_from_bits bits = rct_boot_from();
    if (part_id < PART_BLD || part_id >= FIRMWARE_PARTS) return FLPROG_ERR_MAGIC;

    prog_log_entry& entry = log_entry(part_id);
    le32_put(entry.last_prog, 1);
    flnand.spare_data = (header[IH_FLAG] & IMAGE_FLAG_SPARE_DATA) ? 1 : 0;

    const char* name = g_part_str[part_id];
    uart_putstr("program ");
    uart_putstr(name);
    const bool sector_media =
        (bits & BOOT_FROM_SECTOR_MEDIA) || get_part_dev(static_cast<u32>(part_id)) == MEDIA_SECTOR;
    if (sector_media) {
        uart_putstr(" to SDMMC ...\r\n");
    } else if (bits & BOOT_FROM_NAND) {
        uart_putstr(" to NAND flash ...\r\n");
    } else {
        return FLPROG_ERR_MAGIC;
    }

    u32 sizes[FIRMWARE_PARTS];
    get_part_size(sizes);
    const u32 img_len = le32_get(header + IH_IMG_LEN);
    const u32 mem_addr = le32_get(header + IH_MEM_ADDR);
    if (img_len > sizes[part_id]) {
        uart_putstr(name);
        uart_putstr(" length is bigger than partition\r\n");
        return FLPROG_ERR_LENGTH;
    }
    // The body is taken from where the header says; it must lie in DRAM,
    // and so must what the loop reads behind it to fill its last unit.
    if (mem_addr < DRAM_START || mem_addr > DRAM_END || img_len > DRAM_END - mem_addr ||
        read_span(img_len, sector_media) > DRAM_END - mem_addr) {
        uart_putstr(name);
        uart_putstr(" body lies outside DRAM\r\n");
        return FLPROG_ERR_LENGTH;
    }
    const u8* body = reinterpret_cast<const u8*>(static_cast<uintptr_t>(mem_addr));

    int r;
    if (sector_media) {
        const sm_partition* part = sm_get_part(part_id);
        if (!part || part->sector_count == 0) {
            // Nothing could be written: a failure, not a restore.
            uart_putstr("Not enough space for programming this partition!\r\n");
            r = FLPROG_ERR_PROG;
        } else {
            r = sm_prog_sector_loop(body, img_len, part->start_sector, part->sector_count,
                                    output_progress);
        }
    } else {
        r = nand_prog_block_loop(body, img_len, flnand.sblk[part_id], flnand.nblk[part_id],
                                 output_progress);
    }

    part_table ptb;
    if (r != 0) {
        // The failure goes into the log; the partition's entry is emptied,
        // since the loop has left its blocks erased or abandoned. A table
        // that could not be read is not written back: that would store an
        // empty table over every other partition's entry.
        const int got = flprog_get_part_table(&ptb);
        le32_put(entry.status, static_cast<u32>(r));
        le32_put(entry.failed_count, le32_get(entry.failed_count) + 1);
        if (got >= 0) {
            ptb_store_fill(ptb.entry[part_id].header, 0, sizeof ptb.entry[part_id].header);
            flprog_set_part_table(&ptb);
        }
        return r;
    }

    ptb_entry fresh;
    ptb_store_copy(fresh.header, header, IH_PTB_COPY_SIZE);
    le32_put(fresh.magic, PTB_MAGIC);
    const int got = flprog_get_part_table(&ptb);
    if (got < 0) uart_putstr("Can't get ptb, erase it\r\n");
    bool outdated = false;
    for (const ptb_entry& e : ptb.entry) {
        if (le32_get(e.magic) != PTB_MAGIC) outdated = true;
    }
    if (outdated) {
        uart_putstr("PTB on flash is outdated, sanitizing ...\r\n");
        ptb_store_fill(&ptb, 0, sizeof ptb);
        for (ptb_entry& e : ptb.entry) le32_put(e.magic, PTB_MAGIC);
    }
    ptb.entry[part_id] = fresh;
    flprog_get_dev_param(&ptb);
    le32_put(entry.failed_count, 0);
    le32_put(entry.status, static_cast<u32>(got));
    const int set = flprog_set_part_table(&ptb);
    if (set != 0) return set;

    if (header[IH_FLAG] & IMAGE_FLAG_ERASE_BACKUPS) {
        // Never the partition just restored.
        const int add = part_id == PART_ADD ? FLPROG_OK : flprog_erase_partition(PART_ADD);
        const int adc = part_id == PART_ADC ? FLPROG_OK : flprog_erase_partition(PART_ADC);
        const int erased = add | adc;
        if (erased != 0) {
            uart_putstr("Erase Android partitions failed\r\n");
            return erased;
        }
    }
    return FLPROG_OK;
}
