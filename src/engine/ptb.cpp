// The partition table (PTB): its reader and writer on NAND and sector
// media, the device block's command line, and the static command line that
// every table write storing a command line on its own account stores.
#include "bld/uart.h"
#include "engine/bytes.h"
#include "engine/firmfl.h"
#include "engine/flprog.h"
#include "engine/prog_loops.h"
#include "engine/ptb_store.h"
#include "engine/sm_ops.h"
#include "engine/spare.h"
#include "hal/rct.h"
#include "nand/flnand.h"

// DEFAULT_CMDLINE at program load, then zero bytes.
char cmdline_buffer[CMDLINE_BUFFER_SIZE] = "lcd=td030thea2 app_ucode=q5tx q5txfreq=1";

namespace {

// The longest command line the device block stores; its last byte is the
// terminator.
constexpr u32 CMDLINE_MAX = sizeof(ptb_dev::cmdline) - 1;

// The magic is only 2-byte aligned in the table; read and written by bytes.
bool magic_valid(const u8* magic) { return le32_get(magic) == PTB_MAGIC; }

}  // namespace

int flprog_get_part_table(part_table* out) {
    const boot_from_bits bits = rct_boot_from();
    if (bits & BOOT_FROM_SECTOR_MEDIA) {
        const sm_partition* ptb = sm_get_part(PART_PTB);
        const int r = sm_read_sector(ptb ? ptb->start_sector : 0, page_data, sizeof *out);
        if (r >= 0) {
            ptb_store_copy(out, page_data, sizeof *out);
            return r;
        }
    } else if ((bits & BOOT_FROM_NAND) && ptb_store_read(PTB_STORE_TABLE, sizeof *out) == 0) {
        ptb_store_copy(out, page_data, sizeof *out);
        return FLPROG_OK;
    }
    uart_putstr("Get ptb failed\r\n");
    ptb_store_fill(out, 0xff, sizeof *out);
    return FLPROG_ERR_GET_PTB;
}

int flprog_set_part_table(part_table* ptb) {
    const boot_from_bits bits = rct_boot_from();

    if (!magic_valid(ptb->dev.magic)) {
        ptb_store_fill(&ptb->dev, 0, sizeof ptb->dev);
        ptb_store_cmdline(&ptb->dev, cmdline_buffer, CMDLINE_BUFFER_SIZE);
        le32_put(ptb->dev.magic, PTB_MAGIC);
    }
    for (ptb_entry& e : ptb->entry) {
        if (!magic_valid(e.magic)) {
            ptb_store_fill(&e, 0, sizeof e);
            le32_put(e.magic, PTB_MAGIC);
        }
    }

    ptb_store_fill(page_data, 0, ENGINE_BUF_SIZE);
    ptb_store_copy(page_data, ptb, sizeof *ptb);
    // The table is written without spare data, whatever image is under way.
    const u32 spare_data = flnand.spare_data;
    flnand.spare_data = 0;
    int r = -1;
    if (bits & BOOT_FROM_SECTOR_MEDIA) {
        const sm_partition* part = sm_get_part(PART_PTB);
        r = sm_prog_sector_loop(page_data, sizeof *ptb, part ? part->start_sector : 0,
                                part ? part->sector_count : 0, nullptr);
    } else if (bits & BOOT_FROM_NAND) {
        r = nand_prog_block_loop(page_data, sizeof *ptb, flnand.sblk[PART_PTB],
                                 flnand.nblk[PART_PTB], nullptr);
    }
    flnand.spare_data = spare_data;
    if (r < 0) {
        uart_putstr("Set ptb failed\r\n");
        return FLPROG_ERR_SET_PTB;
    }
    return flprog_set_meta();
}

void flprog_update_cmdline(const char* flag) {
    ptb_store_fill(cmdline_buffer, 0, CMDLINE_BUFFER_SIZE);
    u32 n = 0;
    for (const char* s = DEFAULT_CMDLINE; *s; ++s) cmdline_buffer[n++] = *s;
    cmdline_buffer[n++] = ' ';
    // Cut short rather than leave the buffer; the terminator always stays.
    while (*flag && n + 1 < CMDLINE_BUFFER_SIZE) cmdline_buffer[n++] = *flag++;
}

void flprog_get_dev_param(part_table* ptb) {
    const char byte_1023 = ptb->dev.cmdline[CMDLINE_MAX];
    ptb_store_cmdline(&ptb->dev, cmdline_buffer, CMDLINE_BUFFER_SIZE);
    ptb->dev.cmdline[CMDLINE_MAX] = byte_1023;
}
