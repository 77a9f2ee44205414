// The update sequence: the program's own entry point.
//
// One pass in a fixed order: clocks and console, storage start-up, a look at
// the partition table and meta block already on the medium, the bootstrap,
// the first kernel command line, the three backup partitions, the firmware
// partitions, the report, the final command line and screen, and a soft
// reset when the stored command line asked for one. Nothing is retried and
// nothing ends the pass early: each failure is printed, recorded in the
// result block and passed over. Everything that concerns one partition is
// flprog_prog's; this file keeps the bookkeeping of the run.
#include "bld/reg.h"
#include "bld/uart.h"
#include "engine/board_ops.h"
#include "engine/bytes.h"
#include "engine/firmfl.h"
#include "engine/flprog.h"
#include "engine/partition.h"
#include "engine/quillon.h"
#include "hal/rct.h"

// The image head's word holding the load base, to which the layout table's
// offsets are added.
extern "C" u32 firmware_start;
// The image layout table, the last bytes of the code section.
extern "C" u8 __END_FIRMWARE_IMAGE__[];
// The end of the program's own code and read-only data, where the embedded
// images begin: no image may lie inside the program.
extern "C" u8 __firmware_images[];

// Optional hooks; a build that does not define one neither calls it nor
// prints its line.
extern "C" void hook_pre_quillon(void* command_block) __attribute__((weak));
extern "C" void hook_post_quillon(void* command_block) __attribute__((weak));

// The progress toggles shown so far: the LED and the panel blink once per
// attempted partition. Zero when the program starts.
u32 blink_count;

namespace {

// Cleared once before any clock set-up.
constexpr u32 EARLY_CLEAR_REG = 0x7000c00c;
// The clock/reset controller's soft chip reset: 0 then 1 pulses it.
constexpr u32 SOFT_RESET_REG = 0x70170068;

constexpr u32 SD_CLOCK_HZ = 48000000;
constexpr u32 CMDLINE_WORK_SIZE = 512;

constexpr char QUILLON_LOGO[] =
    "\r\n"
    "------------------------------------------------------\r\n"
    "          Firmware flash programming utility\r\n"
    "------------------------------------------------------\r\n";

constexpr char SDUP_KEY[] = "sdup=1";
constexpr char FLAG_UPDATE_RUNNING[] = "fwupdate_done=0";
constexpr char FLAG_UPDATE_DONE[] = "fwupdate_done=1";
constexpr char FLAG_HIBER_NEW[] = "hiber_img_stage=create_new";

// One embedded image as the layout table gives it.
struct image_slot {
    u32 offset;  // from the load base
    s32 length;  // header included; present when above 0
    bool fits;   // header and body lie inside the image set, before the table
};

struct run_state {
    boot_from_bits boot_from;
    bool reset_request;
    part_table ptb;
    part_meta old_meta;
    part_meta new_meta;
    char cmdline[CMDLINE_WORK_SIZE];
    image_slot images[FIRMWARE_PARTS];
    int bst_code;
    bool failed;
    bool swp;
};

u8* result_block() { return reinterpret_cast<u8*>(PROG_RESULT_ADDRESS); }

u32 result_status(int id) { return le32_get(result_block() + PR_PART_STATUS + 4 * id); }

void fill_bytes(void* dst, u8 v, u32 n) {
    u8* d = static_cast<u8*>(dst);
    for (u32 i = 0; i < n; ++i) d[i] = v;
}

// Appends `s` to the NUL-terminated text in buf (size bytes), cutting it
// short rather than leaving the buffer.
void append(char* buf, u32 size, const char* s) {
    u32 n = 0;
    while (n < size && buf[n]) ++n;
    while (*s && n + 1 < size) buf[n++] = *s++;
    if (n < size) buf[n] = 0;
}

// Whether `word` stands anywhere in the text of at most size bytes.
bool contains(const char* text, u32 size, const char* word) {
    u32 len = 0;
    while (len < size && text[len]) ++len;
    u32 wlen = 0;
    while (word[wlen]) ++wlen;
    for (u32 at = 0; at + wlen <= len; ++at) {
        u32 i = 0;
        while (i < wlen && text[at + i] == word[i]) ++i;
        if (i == wlen) return true;
    }
    return false;
}

void put_line(const char* a, const char* b) {
    uart_putstr(a);
    uart_putstr(b);
}

// Reads the layout table's begin and end words into the image table. An
// image counts as present when end minus begin, a signed difference, is
// above 0; it fits when it holds at least a header and lies wholly between
// the end of the program's own code and the table.
void fill_image_table(run_state& st) {
    const u8* table = __END_FIRMWARE_IMAGE__;
    u32 table_offset = reinterpret_cast<u32>(table) - firmware_start;
    u32 images_offset = reinterpret_cast<u32>(__firmware_images) - firmware_start;
    for (int id = 0; id < FIRMWARE_PARTS; ++id) {
        image_slot& slot = st.images[id];
        if (id == PART_PTB) {
            slot = {0, 0, false};
            continue;
        }
        u32 begin = le32_get(table + LT_BEGIN + 4 * id);
        u32 end = le32_get(table + LT_END + 4 * id);
        slot.offset = begin;
        slot.length = static_cast<s32>(end - begin);
        slot.fits = slot.length >= static_cast<s32>(IMAGE_HEADER_SIZE) && begin >= images_offset &&
                    begin < table_offset && end <= table_offset;
    }
}

u8* image_address(const image_slot& slot) {
    return reinterpret_cast<u8*>(firmware_start + slot.offset);
}

// Whether the programming step itself failed with -6: the log records the
// loop's result then. A -6 can also be the OR of the erase results of "add"
// and "adc" after a successful programming, which is not that failure.
bool programming_failed(int id, int code) {
    return code == FLPROG_ERR_PROG &&
           static_cast<s32>(le32_get(fw_prog_log.entry[id].status)) == FLPROG_ERR_PROG;
}

// Stores the outcome of one attempt in the result block.
void set_status(int id, u32 length, int code) {
    u8* res = result_block();
    le32_put(res + PR_PART_STATUS + 4 * id, status_word(length, code));
    if (programming_failed(id, code)) {
        le32_put(res + PR_FAILED_MASK, le32_get(res + PR_FAILED_MASK) | (1u << id));
    }
}

// An image whose table entry points outside the image set is not handed on.
int reject_slot() {
    uart_putstr("image lies outside the image set!\r\n");
    return FLPROG_ERR_LENGTH;
}

// Programs partition `id` with the image of slot `source` (the same id, or
// the source of a backup pair), records the outcome and toggles the blink.
void program_partition(run_state& st, int id, int source) {
    const image_slot& slot = st.images[source];
    u32 length = static_cast<u32>(slot.length);
    put_line("\r\n", g_part_str[id]);
    uart_putstr(" code found in firmware!\r\n");

    int code;
    if (slot.fits) {
        u8* image = image_address(slot);
        output_header(image, slot.length);
        code = flprog_prog(id, image, slot.length);
    } else {
        code = reject_slot();
    }
    set_status(id, length, code);
    output_failure(code);
    if (code < 0) st.failed = true;

    // The LED and the panel blink once per attempted partition.
    if (blink_count & 1) {
        quillon_set_led(1);
        fp_update(FP_BLANK);
        fp_update(FP_DOWNLOAD);
        fp_update(FP_LOGO);
        fp_display(FP_UPDATING);
    } else {
        quillon_set_led(0);
        fp_update(FP_BLANK);
        fp_display(FP_LOGO);
    }
    ++blink_count;
}

// The bootstrap: programmed only on a boot medium that boots from it; its
// outcome is recorded and printed but does not count towards the run's.
void program_bootstrap(run_state& st) {
    const image_slot& slot = st.images[PART_BST];
    u32 length = static_cast<u32>(slot.length);
    put_line(g_part_str[PART_BST], " code found in firmware!\r\n");

    int code;
    if (!slot.fits) {
        code = reject_slot();
    } else if (st.boot_from & BOOT_FROM_BST_MASK_MAIN) {
        u8* image = image_address(slot);
        output_header(image, slot.length);
        // A body above the single-bootstrap size carries board variants.
        if (le32_get(image + IH_IMG_LEN) > BST_SINGLE_MAX && bst_choose_variant(image) < 0) {
            code = FLPROG_ERR_MAGIC;
        } else {
            code = flprog_prog(PART_BST, image, slot.length);
        }
    } else if (st.boot_from & BOOT_FROM_SECTOR_MEDIA) {
        code = FLPROG_ERR_NOT_WRITTEN;
    } else {
        code = FLPROG_ERR_MAGIC;
    }
    st.bst_code = code;
    set_status(PART_BST, length, code);
    output_failure(code);
}

// The command-line write's result: 0 or -19 (only the meta block behind
// the table failed) mean the line is stored.
int set_cmdline(run_state& st, bool swp_flag, const char* flag) {
    fill_bytes(st.cmdline, 0, CMDLINE_WORK_SIZE);
    append(st.cmdline, CMDLINE_WORK_SIZE, DEFAULT_CMDLINE);
    append(st.cmdline, CMDLINE_WORK_SIZE, " ");
    if (swp_flag) {
        append(st.cmdline, CMDLINE_WORK_SIZE, FLAG_HIBER_NEW);
        append(st.cmdline, CMDLINE_WORK_SIZE, " ");
    }
    append(st.cmdline, CMDLINE_WORK_SIZE, flag);
    return cmdline_update(st.cmdline);
}

bool cmdline_stored(int result) { return result == FLPROG_OK || result == FLPROG_ERR_SET_META; }

// A fresh result block: its magic, every word zero.
void init_result_block() {
    fill_bytes(result_block(), 0, PROG_RESULT_SIZE);
    le32_put(result_block() + PR_MAGIC, PROG_RESULT_MAGIC);
}

void report() {
    uart_putstr("\r\n------ Report ------\r\n");
    for (int id = 0; id < RECORDED_PARTS; ++id) {
        if (id == PART_PTB) continue;
        output_report(g_part_str[id], result_status(id));
    }
}

// Names the first media partition that ran short of space, if any.
void report_media_shortage() {
    for (int id = FIRST_MEDIA_PART; id < RECORDED_PARTS; ++id) {
        if (static_cast<s32>(le32_get(fw_prog_log.entry[id].status)) < 0) {
            put_line("\r\n", g_part_str[id]);
            uart_putstr(":\tfailed!!\n");
            return;
        }
    }
}

bool meta_read_ok(int result, const part_meta& meta) {
    return result >= 0 && le32_get(meta.magic) == META_MAGIC;
}

void terminate(const run_state& st) {
    uart_putstr("\r\n\t- Program Terminated -\r\n");
    if (st.reset_request) {
        reg_write32(SOFT_RESET_REG, 0);
        reg_write32(SOFT_RESET_REG, 1);
    }
}

}  // namespace

int main() {
    run_state st;
    st.reset_request = false;
    st.bst_code = FLPROG_OK;
    st.failed = false;
    st.swp = false;

    // Clocks, flash I/O and console.
    fill_bytes(st.cmdline, 0, CMDLINE_WORK_SIZE);
    st.boot_from = rct_boot_from();
    reg_write32(EARLY_CLEAR_REG, 0);
    clock_source_select(0);
    rct_set_sd_pll(SD_CLOCK_HZ);
    enable_fio_dma();
    rct_reset_fio();
    fio_exit_random_mode();
    uart_init();
    uart_putstr("\x1b[4l");
    uart_putstr("\r\n");
    uart_putstr(QUILLON_LOGO);

    // Storage start-up. A boot medium without a storage path leaves nothing
    // to program: say so and end the run at the breakpoint, with a fresh
    // result block so that no earlier run's outcome is read as this one's.
    if (set_part_dev() < 0) {
        init_result_block();
        uart_putstr("no storage path for this boot medium (boot-from bits 0x");
        uart_puthex(st.boot_from);
        uart_putstr("): nothing programmed\r\n");
        terminate(st);
        return 0;
    }
    if (st.boot_from & BOOT_FROM_PROM) spi_init(st.boot_from);
    sm_dev_init_flprog(-1);
    nand_dev_init();

    if (hook_pre_quillon) {
        uart_putstr("\r\nhook_pre_quillon\r\n");
        hook_pre_quillon(reinterpret_cast<void*>(QUILLON_COMMAND_ADDRESS));
    }

    // The stored command line decides only whether the run ends in a reset.
    if (flprog_get_part_table(&st.ptb) >= 0) {
        st.reset_request = contains(st.ptb.dev.cmdline, sizeof st.ptb.dev.cmdline, SDUP_KEY);
    }

    // Start screen.
    quillon_set_led(1);
    fp_init();
    fp_update(FP_BLANK);
    fp_update(FP_DOWNLOAD);
    fp_update(FP_LOGO);
    fp_display(FP_UPDATING);

    if (!meta_read_ok(flprog_get_meta(&st.old_meta), st.old_meta)) {
        uart_putstr("old meta appears damaged...\r\n");
    }

    // Fresh result block and log; the images as the layout table gives them.
    fill_bytes(st.cmdline, 0, CMDLINE_WORK_SIZE);
    init_result_block();
    fill_bytes(&fw_prog_log, 0, sizeof fw_prog_log);
    fill_image_table(st);

    if (st.images[PART_BST].length > 0) program_bootstrap(st);

    // From here on every partition-table write carries "update running".
    set_cmdline(st, false, FLAG_UPDATE_RUNNING);
    flprog_update_cmdline(FLAG_UPDATE_RUNNING);

    for (const backup_pair& pair : g_firmfl_backup_parts) {
        if (st.images[pair.orig].length > 0 && g_burn_partition[pair.bak] == 1) {
            program_partition(st, pair.bak, pair.orig);
        }
    }
    for (int id = PART_BLD; id < FIRMWARE_PARTS; ++id) {
        if (st.images[id].length > 0 && g_burn_partition[id] == 1) {
            program_partition(st, id, id);
            if (id == PART_SWP) st.swp = true;
        }
    }

    report();

    if (hook_post_quillon) {
        uart_putstr("\r\nhook_post_quillon\r\n");
        hook_post_quillon(reinterpret_cast<void*>(QUILLON_COMMAND_ADDRESS));
    }

    report_media_shortage();

    int meta_result = flprog_get_meta(&st.new_meta);
    if (!meta_read_ok(meta_result, st.new_meta)) uart_putstr("meta appears damaged...\r\n");
    uart_putstr(compare_ptb(&st.old_meta, &st.new_meta) ? "ptb is changed ...\r\n"
                                                         : "ptb is not changed ...\r\n");

    // Without the closing flag stored the board would boot as if the
    // update were still under way: that is a failed update.
    if (!st.failed && !cmdline_stored(set_cmdline(st, st.swp, FLAG_UPDATE_DONE))) {
        uart_putstr("final command line not stored\r\n");
        st.failed = true;
    }
    if (st.failed) {
        fp_update(FP_BLANK);
        fp_display(FP_FAILED);
    } else {
        fp_update(FP_BLANK);
        fp_update(FP_PROGRESS_100);
        fp_display(FP_LOGO);
    }

    terminate(st);
    return 0;
}
