// Partition erase: every block of a NAND partition (factory-bad blocks
// passed over, blocks whose erase fails marked worn), or the sectors of a
// sector-media partition overwritten with zeros in runs of 256; then the
// partition's entry in the partition table emptied.
#include "bld/uart.h"
#include "engine/bytes.h"
#include "engine/firmfl.h"
#include "engine/flprog.h"
#include "engine/partition.h"
#include "engine/spare.h"
#include "hal/rct.h"
#include "nand/flnand.h"
#include "nand/nand.h"
#include "sdmmc/sm.h"

namespace {

enum class medium { none, nand, sector_media };

constexpr u32 SECTOR_RUN = 256;

medium medium_of(int id) {
    if (id < RECORDED_PARTS) {
        const u32 code = get_part_dev(static_cast<u32>(id));
        if (code == MEDIA_NAND || code == MEDIA_NAND_NO_BLOCKS) return medium::nand;
        if (code == MEDIA_SECTOR) return medium::sector_media;
        if (code == 2 || code == MEDIA_NONE) return medium::none;
    }
    const boot_from_bits bits = rct_boot_from();
    if (bits & BOOT_FROM_SECTOR_MEDIA) return medium::sector_media;
    if (bits & BOOT_FROM_NAND) return medium::nand;
    return medium::none;
}

u64 device_blocks() { return static_cast<u64>(flnand.banks) * flnand.blocks_per_bank; }

// The block range of the id: the NAND layer's for the firmware partitions,
// the stored map's for the media partitions when the map is sound, the whole
// device for "all".
void nand_range(int id, const part_meta& meta, u32* first, u64* end) {
    u32 count;
    if (id == PART_ALL) {
        *first = 0;
        *end = device_blocks();
        return;
    }
    if (id < FIRST_MEDIA_PART) {
        *first = flnand.sblk[id];
        count = flnand.nblk[id];
    } else if (const char* fault = flprog_meta_map_fault(meta)) {
        uart_putstr("stored block map not used (");
        uart_putstr(fault);
        uart_putstr("), current ranges kept\r\n");
        *first = flnand.sblk[id];
        count = flnand.nblk[id];
    } else {
        *first = le32_get(meta.entry[id].sblk);
        count = le32_get(meta.entry[id].nblk);
    }
    *end = static_cast<u64>(*first) + count;
    if (*end > device_blocks()) *end = device_blocks();
}

int erase_nand(int id) {
    part_meta meta;
    const int got = flprog_get_meta(&meta);
    if (got < 0) return got;
    u32 first;
    u64 end;
    nand_range(id, meta, &first, &end);
    for (u64 b = first; b < end; ++b) {
        const u32 block = static_cast<u32>(b);
        if (nand_is_bad_block(block) == BLOCK_FACTORY_BAD) {
            output_bad_block(block, BLOCK_FACTORY_BAD);
            continue;
        }
        if (nand_erase_block(block) != 0) {
            uart_putstr(" failed! <block ");
            uart_putdec(block);
            uart_putstr(">\r\n");
            if (nand_mark_bad_block(block) < 0) return FLPROG_ERR_PROG;
        }
    }
    return FLPROG_OK;
}

sm_partition sector_range(int id) {
    const sm_partition* p = sm_get_part(id);
    return p ? *p : sm_partition{0, 0};
}

// Zeroes `count` sectors from `start` in runs of 256, one progress line per
// run; the percentages count `done_before` sectors already zeroed out of
// `total`. The first failed run's result, or 0.
int zero_sectors(u32 start, u32 count, u64 done_before, u64 total) {
    int result = 0;
    for (u32 done = 0; done < count;) {
        const u32 run = count - done < SECTOR_RUN ? count - done : SECTOR_RUN;
        const int r = sm_erase_sector(start + done, run);
        if (r < 0) {
            uart_putstr("failed!\r\n");
            if (result == 0) result = r;
        }
        done += run;
        const u64 all = done_before + done;
        uart_putstr("progress: ");
        uart_putdec(all >= total ? 100 : static_cast<u32>(all * 100 / total));
        uart_putstr("%\r");
    }
    return result;
}

// Adds the sectors from `first` up to `end` to `out` unless there are none.
void add_piece(u64 first, u64 end, sm_partition* out, int* n) {
    if (first >= end) return;
    out[(*n)++] = {static_cast<u32>(first), static_cast<u32>(end - first)};
}

// The sectors of a run of `count` from `start` that lie on the card, which
// ends before sector `card_end`, and outside `keep`: at most two pieces, the
// one before `keep` and the one behind it, added to `out`.
void run_pieces(u32 start, u64 count, u32 card_end, const sm_partition& keep, sm_partition* out, int* n) {
    u64 end = start + count;
    if (end > card_end) end = card_end;
    if (keep.sector_count == 0) {
        add_piece(start, end, out, n);
        return;
    }
    const u64 keep_start = keep.start_sector;
    const u64 keep_end = keep_start + keep.sector_count;
    add_piece(start, end < keep_start ? end : keep_start, out, n);
    add_piece(start > keep_end ? start : keep_end, end, out, n);
}

int erase_sector_media(int id) {
    if (id != PART_ALL) {
        if (id == PART_BST) uart_putstr("stage 2: ");
        uart_putstr("sector-media...\r\n");
        const sm_partition p = sector_range(id);
        // Sector numbers are 32 bits: past the last one the runs would go
        // on from the card's start.
        if (sm_range_wraps(p.start_sector, p.sector_count)) {
            uart_putstr("sector range runs past the last sector number\r\n");
            return FLPROG_ERR_MAGIC;
        }
        const int r = zero_sectors(p.start_sector, p.sector_count, 0, p.sector_count);
        uart_putstr("\r\n");
        return r;
    }
    uart_putstr("stage 2: ");
    uart_putstr("sector-media...\r\n");
    uart_putstr("erase all partitions in sector-media except STG partition\r\n");
    // From sector 0 as many sectors as the ids before "stg" hold, then
    // "prf" and "cal" together ("cal" alone when "prf" is empty). The counts
    // are summed without wrapping, both runs end at the card's last sector,
    // and neither touches "stg": a layout read from a card may place a
    // partition behind "stg", so that the first sum reaches into it.
    const sm_device* dev = sm_get_dev();
    const u32 card_end = dev ? dev->total_sectors : 0;
    u64 low_sum = 0;
    for (int i = 0; i <= PART_STG2; ++i) low_sum += sector_range(i).sector_count;
    const sm_partition stg = sector_range(PART_STG);
    const sm_partition prf = sector_range(PART_PRF);
    const sm_partition cal = sector_range(PART_CAL);
    const u32 high_start = prf.sector_count != 0 ? prf.start_sector : cal.start_sector;
    const u64 high_sum = static_cast<u64>(prf.sector_count) + cal.sector_count;
    sm_partition pieces[4];
    int n = 0;
    run_pieces(0, low_sum, card_end, stg, pieces, &n);
    run_pieces(high_start, high_sum, card_end, stg, pieces, &n);
    u64 total = 0;
    for (int i = 0; i < n; ++i) total += pieces[i].sector_count;
    int result = 0;
    u64 done = 0;
    for (int i = 0; i < n; ++i) {
        const int r = zero_sectors(pieces[i].start_sector, pieces[i].sector_count, done, total);
        if (result == 0) result = r;
        done += pieces[i].sector_count;
    }
    uart_putstr("\r\n");
    return result;
}

// Empties the partition's entry: the writer stores an entry of 0xff bytes
// as 24 zero bytes and the magic.
int blank_ptb_entry(int id) {
    part_table ptb;
    if (flprog_get_part_table(&ptb) < 0) uart_putstr("Can't get ptb, erase it\r\n");
    u8* bytes = reinterpret_cast<u8*>(&ptb);
    for (u32 i = 0; i < sizeof(ptb_entry); ++i) bytes[sizeof(ptb_entry) * id + i] = 0xff;
    const int r = flprog_set_part_table(&ptb);
    if (r < 0) {
        uart_putstr("unable to update PTB!\r\n");
        return r;
    }
    return FLPROG_OK;
}

}  // namespace

int flprog_erase_partition(int id) {
    if (id < 0 || id >= NAMED_PARTS) return FLPROG_ERR_MAGIC;
    uart_putstr("erase ");
    uart_putstr(g_part_str[id]);
    uart_putstr(" ... \r\n");

    const medium m = medium_of(id);
    if (m == medium::none) return FLPROG_ERR_MAGIC;
    int r = m == medium::nand ? erase_nand(id) : erase_sector_media(id);
    if (r == FLPROG_OK && id != PART_PTB && id != PART_ALL) r = blank_ptb_entry(id);

    if (r >= 0) {
        if (flnand.nblk[PART_BST] != 0) uart_putstr("done\r\n");
        if (sector_range(PART_BST).sector_count != 0) uart_putstr("done\r\n");
    }
    return r;
}
