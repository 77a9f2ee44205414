// The meta block: the block map of all 20 partitions stored behind the
// partition table, written after every partition-table write, and the
// layout of the media partitions ("cal", "prf", "raw", "stg") in the NAND
// space the firmware partitions leave, redone at every write.
#include "bld/cpu.h"
#include "bld/divide.h"
#include "bld/uart.h"
#include "engine/bytes.h"
#include "engine/crc32.h"
#include "engine/firmfl.h"
#include "engine/flprog.h"
#include "engine/partition.h"
#include "engine/ptb_store.h"
#include "engine/sm_ops.h"
#include "engine/spare.h"
#include "hal/rct.h"
#include "nand/flnand.h"

namespace {

constexpr u32 META_CRC_BYTES = offsetof(part_meta, crc32);

// Zones of 1000 blocks with 24 reserved blocks per 1000.
constexpr u32 ZONE_BLOCKS = 1000;
constexpr u32 RESERVED_PER_ZONE = 24;
constexpr u32 TOP_RESERVE = 2;

struct media_part {
    int id;
    u32 target_bytes;   // 0: not sized by a walk
    u32 least_reserved;
    int short_status;   // programming-log status on a shortage
    const char* tail;   // the shortage line's end
};

constexpr media_part CAL = {PART_CAL, 0x200000, 5, FLPROG_ERR_CAL_SPACE,
                            " bytes) for CAL partition."};
constexpr media_part PRF = {PART_PRF, 0x40000, 5, FLPROG_ERR_PRF_SPACE,
                            " bytes) for PRF partition."};
constexpr media_part RAW = {PART_RAW, 0x1400000, 24, FLPROG_ERR_RAW_SPACE,
                            " bytes) for RAW partition."};
constexpr u32 STG_LEAST_RESERVED = 24;

// Result word of a short media partition: its target size in the low 24
// bits, 11 in the top byte.
constexpr u32 SHORT_CODE = 0x0b000000;

struct range {
    u32 sblk;
    u32 nblk;
};

typedef unsigned long long u64;

u32 clamp32(u64 v) { return v > 0xffffffffull ? 0xffffffffu : static_cast<u32>(v); }

bool uses_nand(u32 code) { return code == MEDIA_NAND || code == MEDIA_NAND_NO_BLOCKS; }

u32 device_blocks() { return clamp32(static_cast<u64>(flnand.banks) * flnand.blocks_per_bank); }

bool block_bad(u32 block) { return nand_is_bad_block(block) != BLOCK_GOOD; }
bool block_initial_bad(u32 block) { return nand_is_bad_block(block) == BLOCK_FACTORY_BAD; }

// The zone rule: n blocks (n >= 1) plus the reserved blocks of its zones.
void zone_rule(u32 n, u32 least, u32* zones, u32* reserved) {
    *zones = udiv32(n, ZONE_BLOCKS) + (umod32(n, ZONE_BLOCKS) != 0 ? 1 : 0);
    const u32 per_zone = udiv32(n, *zones);
    u32 r = udiv32(per_zone * RESERVED_PER_ZONE + ZONE_BLOCKS - 1, ZONE_BLOCKS);
    *reserved = r < least ? least : r;
}

u64 zone_size(u32 n, u32 least) {
    u32 zones, reserved;
    zone_rule(n, least, &zones, &reserved);
    return static_cast<u64>(n) + static_cast<u64>(zones) * reserved;
}

u64 target_blocks(const media_part& p) {
    const u32 block_bytes = flnand.pages_per_block * flnand.main_size;
    return zone_size(udiv32(p.target_bytes + block_bytes - 1, block_bytes), p.least_reserved);
}

// Sizing walk downward from the block below `top`: every initial-bad block
// visited adds one to the size. Blocks below 0 do not exist: the walk
// stops at block 0.
u64 walk_down(u32 top, u64 size) {
    u64 visited = 0;
    for (u32 b = top; b > 0 && visited < size; ++visited) {
        --b;
        if (block_initial_bad(b)) ++size;
    }
    return size;
}

// Sizing walk upward from `first`; no block past the device is examined.
u64 walk_up(u32 first, u64 size) {
    const u32 end = device_blocks();
    u64 visited = 0;
    for (u64 b = first; visited < size && b < end; ++b, ++visited) {
        if (block_initial_bad(static_cast<u32>(b))) ++size;
    }
    return size;
}

void set_short_status(const media_part& p) {
    le32_put(fw_prog_log.entry[p.id].status, static_cast<u32>(p.short_status));
    le32_put(reinterpret_cast<u8*>(PROG_RESULT_ADDRESS) + PR_PART_STATUS + 4 * p.id,
             SHORT_CODE | (p.target_bytes & STATUS_LENGTH_MASK));
}

void report_shortage(const media_part& p, u64 need) {
    const u32 n = clamp32(need);
    uart_putstr("Need ");
    uart_putdec(n);
    uart_putstr(" more blocks (");
    uart_putdec(flnand.pages_per_block * flnand.main_size * n);
    uart_putstr(p.tail);
    uart_putstr("\r\n");
    uart_putstr("Warning: Partition overlapped!!");
    uart_putstr("\r\n");
    set_short_status(p);
}

// Lays out "cal" and "prf" downward from below the reserved top blocks;
// false when the partition is short (the later ones are not laid out). A
// record that would start below block 0 is stored as {0, 0}.
bool lay_down(const media_part& p, u32 top, u32 firmware_end, range* out) {
    const u64 size = walk_down(top, target_blocks(p));
    if (size > top) {
        *out = {0, 0};
        report_shortage(p, static_cast<u64>(firmware_end) + (size - top));
        return false;
    }
    out->sblk = top - static_cast<u32>(size);
    out->nblk = static_cast<u32>(size);
    if (firmware_end > out->sblk) {
        report_shortage(p, firmware_end - out->sblk);
        return false;
    }
    return true;
}

// The media partitions' records in the NAND space behind the firmware
// partitions, indexed by part_id - FIRST_MEDIA_PART.
void lay_out_media(range media[RECORDED_PARTS - FIRST_MEDIA_PART]) {
    for (int i = 0; i < RECORDED_PARTS - FIRST_MEDIA_PART; ++i) media[i] = {0, 0};
    const u32 total = device_blocks();

    u64 firmware = 0;
    for (int id = 0; id < FIRMWARE_PARTS; ++id) firmware += flnand.nblk[id];
    const u32 g = clamp32(firmware);

    // The two highest good blocks and every bad block among and above them.
    u32 r = TOP_RESERVE;
    for (u32 k = 1; k < total; ++k) {
        if (block_bad(total - k)) ++r;
        if (r <= k) break;
    }
    const u32 end = total - (r < total ? r : total);

    if (g >= end) {
        uart_putstr("Exceed ");
        uart_putdec(g - end);
        uart_putstr(" blocks. No space for media partition!");
        uart_putstr("\r\n");
        set_short_status(CAL);
        return;
    }

    range& cal = media[PART_CAL - FIRST_MEDIA_PART];
    range& prf = media[PART_PRF - FIRST_MEDIA_PART];
    range& raw = media[PART_RAW - FIRST_MEDIA_PART];
    range& stg = media[PART_STG - FIRST_MEDIA_PART];
    if (!lay_down(CAL, end, g, &cal)) return;
    if (!lay_down(PRF, cal.sblk, g, &prf)) return;

    const u64 raw_size = walk_up(g, target_blocks(RAW));
    // A short "raw" keeps its overlap with "prf", but its record stops at
    // the device's last block: a map naming blocks past the device is one
    // the reload refuses whole, and no reader of it may go there.
    const u32 raw_room = total - g;
    raw = {g, raw_size < raw_room ? static_cast<u32>(raw_size) : raw_room};
    const u64 raw_end = static_cast<u64>(g) + raw_size;
    if (raw_end > prf.sblk) {
        report_shortage(RAW, raw_end - prf.sblk);
        return;
    }

    const u32 stg_start = static_cast<u32>(raw_end);
    if (prf.sblk == stg_start) return;
    u32 zones, reserved;
    zone_rule(prf.sblk - stg_start, STG_LEAST_RESERVED, &zones, &reserved);
    const u32 aligned = prf.sblk - umod32(prf.sblk, zones);
    const u32 length = aligned > stg_start ? aligned - stg_start : 0;
    if (static_cast<u64>(zones) * reserved < length) stg = {stg_start, length};
}

bool any_nand_part() {
    for (int id = 0; id < RECORDED_PARTS; ++id) {
        if (uses_nand(g_part_dev[id])) return true;
    }
    return false;
}

void put_entry(part_meta& meta, int id, u32 sblk, u32 nblk) {
    le32_put(meta.entry[id].sblk, sblk);
    le32_put(meta.entry[id].nblk, nblk);
}

}  // namespace

const char* flprog_meta_map_fault(const part_meta& meta) {
    if (le32_get(meta.magic) != META_MAGIC) return "bad magic";
    if (le32_get(meta.crc32) != crc32(meta.entry[0].sblk, META_CRC_BYTES)) return "bad CRC";
    const u64 total = static_cast<u64>(flnand.banks) * flnand.blocks_per_bank;
    for (int id = 0; id < RECORDED_PARTS; ++id) {
        if (!uses_nand(g_part_dev[id])) continue;
        const u64 end = static_cast<u64>(le32_get(meta.entry[id].sblk)) +
                        le32_get(meta.entry[id].nblk);
        if (end > total) return "a range past the device";
    }
    return nullptr;
}

int flprog_set_meta() {
    const boot_from_bits bits = rct_boot_from();
    part_meta meta;
    ptb_store_fill(&meta, 0, sizeof meta);
    for (int id = 0; id < RECORDED_PARTS; ++id) {
        const char* name = g_part_str[id];
        for (u32 i = 0; i < META_NAME_SIZE && name[i]; ++i) meta.entry[id].name[i] = name[i];
        le32_put(meta.media[id], g_part_dev[id]);
    }
    le32_put(meta.magic, META_MAGIC);

    range media[RECORDED_PARTS - FIRST_MEDIA_PART];
    for (range& m : media) m = {0, 0};
    if (any_nand_part()) lay_out_media(media);

    for (int id = 0; id < RECORDED_PARTS; ++id) {
        const u32 code = g_part_dev[id];
        if (uses_nand(code)) {
            if (id >= FIRST_MEDIA_PART) {
                flnand.sblk[id] = media[id - FIRST_MEDIA_PART].sblk;
                flnand.nblk[id] = media[id - FIRST_MEDIA_PART].nblk;
            }
            put_entry(meta, id, flnand.sblk[id], flnand.nblk[id]);
        } else if (code == MEDIA_SECTOR) {
            const sm_partition* p = sm_get_part(id);
            put_entry(meta, id, p ? p->start_sector : 0, p ? p->sector_count : 0);
        } else {
            cpu_hang();
        }
    }
    le32_put(meta.crc32, crc32(meta.entry[0].sblk, META_CRC_BYTES));
    ptb_store_fill(page_data, 0, ENGINE_BUF_SIZE);
    ptb_store_copy(page_data, &meta, sizeof meta);

    if (bits & BOOT_FROM_SECTOR_MEDIA) return FLPROG_OK;
    if ((bits & BOOT_FROM_NAND) == 0 ||
        ptb_store_write(PTB_STORE_META, meta.entry[0].sblk, sizeof meta) != 0) {
        uart_putstr("set meta failed\r\n");
        return FLPROG_ERR_SET_META;
    }
    return FLPROG_OK;
}

int flprog_get_meta(part_meta* out) {
    const boot_from_bits bits = rct_boot_from();
    if (bits & BOOT_FROM_SECTOR_MEDIA) {
        const sm_partition* ptb = sm_get_part(PART_PTB);
        const sm_device* dev = sm_get_dev();
        const u32 sector_size = dev ? dev->sector_size : 0;
        const u32 sector = (ptb ? ptb->start_sector : 0) + udiv32(PTB_STORE_META, sector_size);
        const int r = sm_read_sector(sector, page_data, sizeof *out);
        if (r >= 0) {
            ptb_store_copy(out, page_data, sizeof *out);
            return r;
        }
    } else if ((bits & BOOT_FROM_NAND) && ptb_store_read(PTB_STORE_META, sizeof *out) == 0) {
        ptb_store_copy(out, page_data, sizeof *out);
        return FLPROG_OK;
    }
    uart_putstr("Get meta failed\r\n");
    ptb_store_fill(out, 0xff, sizeof *out);
    return FLPROG_ERR_GET_META;
}

int flprog_update_part_info_from_meta() {
    if ((rct_boot_from() & BOOT_FROM_NAND_OR_LIKE) == 0) return FLPROG_OK;
    part_meta meta;
    ptb_store_fill(&meta, 0, sizeof meta);
    const int r = flprog_get_meta(&meta);
    if (r < 0) return r;
    // The stored map is taken whole or not at all; the program is its only
    // writer and always stores the CRC, so anything else is not its map.
    const char* fault = flprog_meta_map_fault(meta);
    if (fault != nullptr) {
        uart_putstr("stored block map not used (");
        uart_putstr(fault);
        uart_putstr("), current ranges kept\r\n");
        return FLPROG_OK;
    }
    for (int id = 0; id < RECORDED_PARTS; ++id) {
        if (!uses_nand(g_part_dev[id])) continue;
        flnand.sblk[id] = le32_get(meta.entry[id].sblk);
        flnand.nblk[id] = le32_get(meta.entry[id].nblk);
    }
    return FLPROG_OK;
}

int compare_ptb(const part_meta* a, const part_meta* b) {
    for (int id = 0; id < RECORDED_PARTS; ++id) {
        if (le32_get(a->entry[id].sblk) != le32_get(b->entry[id].sblk) ||
            le32_get(a->entry[id].nblk) != le32_get(b->entry[id].nblk)) {
            return 1;
        }
    }
    return 0;
}
