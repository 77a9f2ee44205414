// The copy of the programming log on NAND, behind the meta block.
#include "bld/uart.h"
#include "engine/firmfl.h"
#include "engine/flprog.h"
#include "engine/partition.h"
#include "engine/ptb_store.h"
#include "engine/spare.h"
#include "hal/rct.h"

int flprog_set_fw_prog_log() {
    const boot_from_bits bits = rct_boot_from();
    for (int id = 0; id < RECORDED_PARTS; ++id) {
        const char* name = g_part_str[id];
        for (u32 i = 0; i < sizeof fw_prog_log.entry[id].name && name[i]; ++i) {
            fw_prog_log.entry[id].name[i] = name[i];
        }
    }
    const u8* log = reinterpret_cast<const u8*>(&fw_prog_log);
    ptb_store_fill(page_data, 0, ENGINE_BUF_SIZE);
    ptb_store_copy(page_data, log, sizeof fw_prog_log);
    // Only NAND has a copy; the log pages rely on the erase of the last
    // partition-table write.
    if ((bits & BOOT_FROM_SECTOR_MEDIA) || (bits & BOOT_FROM_NAND) == 0 ||
        ptb_store_write(PTB_STORE_LOG, log, sizeof fw_prog_log) != 0) {
        uart_putstr("Set log failed.\r\n");
        return FLPROG_ERR_SET_LOG;
    }
    return FLPROG_OK;
}

int flprog_get_fw_prog_log(prog_log* out) {
    const boot_from_bits bits = rct_boot_from();
    if ((bits & BOOT_FROM_SECTOR_MEDIA) == 0 && (bits & BOOT_FROM_NAND) &&
        ptb_store_read(PTB_STORE_LOG, sizeof *out) == 0) {
        ptb_store_copy(out, page_data, sizeof *out);
        return FLPROG_OK;
    }
    uart_putstr("Get log failed.\r\n");
    ptb_store_fill(out, 0, sizeof *out);
    return FLPROG_ERR_GET_LOG;
}
