// NAND chip identification, die count and timing.
#include "nand/nand_id.h"

#include "bld/gpio.h"
#include "bld/reg.h"
#include "bld/vic.h"
#include "hal/rct.h"
#include "nand/chips/nand_chips.h"
#include "nand/fio_regs.h"
#include "nand/flnand.h"
#include "nand/nand_dev.h"

s32 nand_db_id;
u32 flag_flnand_init;

namespace {

// ---- register values of identification ------------------------------------

// Flash DMA control bits the SD/MMC driver sets and the NAND start-up clears.
constexpr u32 FIO_DMACTR_SD_BITS = (1u << 28) | (1u << 29);
// NAND control bit 23, set from identification on.
constexpr u32 NAND_CTR_BIT23 = 0x00800000;
// Bank probe: the record's control word with these bits cleared (die
// address bits 28-31, bank bits 2-3), then OR the probe bits.
constexpr u32 NAND_CTR_PROBE_CLEAR = 0xf000000c;
constexpr u32 NAND_CTR_PROBE_BITS = 0x00800008;
constexpr u32 NAND_CTR_ADDR_HI_SHIFT = 28;

// GPIO bank 1 (pins 32-63), which holds the chip selects of dies 1 to 3.
constexpr u32 GPIO1_BASE = 0x7000a000;
constexpr u32 GPIO1_DATA = GPIO1_BASE + 0x00;
constexpr u32 GPIO1_AFSEL = GPIO1_BASE + 0x18;
constexpr u32 GPIO1_MASK = GPIO1_BASE + 0x28;

// The flash I/O block's interrupt line, set to level-high trigger (never
// enabled here).
constexpr u32 FIO_IRQ_LINE = 33;

// READ ID is retried while the ID register reads 0, up to this many reads.
constexpr u32 ID_READS = 5;

// ---- helpers ----------------------------------------------------------------

void wait_done_and_clear() {
    while ((reg_read32(FIO_BASE + NAND_INT) & NAND_INT_DONE) == 0) {
    }
    reg_write32(FIO_BASE + NAND_INT, 0);
}

u32 record_id_word(const nand_chip_record& r) {
    return (r.id_maker & 0xff) << 24 | (r.id_device & 0xff) << 16 | (r.id_third & 0xff) << 8 |
           (r.id_fourth & 0xff);
}

// The first listed record whose ID word, masked, equals the chip's; with
// `devices` non-zero only records of that die count qualify. -1 for none.
s32 find_listed(u32 id_word, u32 id_mask, u32 devices) {
    for (u32 i = 0; G_nand_db[i] != nullptr; ++i) {
        const nand_chip_record& r = *G_nand_db[i];
        if ((record_id_word(r) & id_mask) != (id_word & id_mask)) continue;
        if (devices != 0 && r.devices != devices) continue;
        return static_cast<s32>(i);
    }
    return -1;
}

constexpr u32 ID_ALL_BYTES = 0xffffffff;
constexpr u32 ID_MAKER_DEVICE = 0xffff0000;

// The slots whose cycle count is one less than the time rounded up.
bool timing_minus_one(u32 slot) {
    return slot == 10 || slot == 14 || slot == 15 || slot == 16 || slot == 21 || slot == 22;
}

// Converts the 23 nanosecond slots into cycles of the core clock (low 8
// bits of each) and packs them into the six timing-register words, the
// first slot of each word in its top byte; word 5 holds three slots in its
// low 24 bits.
void pack_timings(const u32* ns, u32* words) {
    u32 c[NAND_TIMING_SLOTS];
    for (u32 s = 0; s < NAND_TIMING_SLOTS; ++s) {
        c[s] = flash_timing(timing_minus_one(s) ? 1 : 0, ns[s]) & 0xff;
    }
    for (u32 w = 0; w < 5; ++w) {
        words[w] = c[4 * w] << 24 | c[4 * w + 1] << 16 | c[4 * w + 2] << 8 | c[4 * w + 3];
    }
    words[5] = c[20] << 16 | c[21] << 8 | c[22];
}

// Issues READ ID until the ID register reads non-zero, at most ID_READS
// times; 0 when every read gave 0.
u32 read_chip_id() {
    u32 id = 0;
    for (u32 n = 0; n < ID_READS && id == 0; ++n) {
        reg_write32(FIO_BASE + NAND_CMD, NAND_CMD_READ_ID);
        wait_done_and_clear();
        id = reg_read32(FIO_BASE + NAND_ID);
    }
    return id;
}

}  // namespace

u32 nand_probe_banks(u32 id_word, const nand_chip_record* rec) {
    if (rec == nullptr) return 0;

    u32 saved_data = reg_read32(GPIO1_DATA);
    u32 saved_afsel = reg_read32(GPIO1_AFSEL);
    u32 saved_mask = reg_read32(GPIO1_MASK);

    reg_set_bits32(FIO_CS_BASE + FIO_CS_ENABLE, CS_ENABLE_MULTI_DIE);
    gpio_config_hw(PIN_CS_DIE1);
    gpio_config_hw(PIN_CS_DIE2);
    gpio_config_hw(PIN_CS_DIE3);

    // Die d begins d die sizes into the flash byte address space; the
    // address bits above 31 go into the control word.
    u64 die_size = static_cast<u64>(rec->pages_per_block) * rec->blocks_per_bank * rec->main_size;
    u32 probe_control = (rec->control & ~NAND_CTR_PROBE_CLEAR) | NAND_CTR_PROBE_BITS;
    u32 dies = 0;
    while (dies < NAND_MAX_BANKS) {
        u64 addr = dies * die_size;
        u32 addr_hi = static_cast<u32>(addr >> 32) & 0xf;
        reg_write32(FIO_BASE + NAND_CTR, probe_control | addr_hi << NAND_CTR_ADDR_HI_SHIFT);
        reg_write32(FIO_BASE + NAND_CMD, static_cast<u32>(addr) | NAND_CMD_READ_ID);
        wait_done_and_clear();
        if (reg_read32(FIO_BASE + NAND_ID) != id_word) break;
        ++dies;
    }

    reg_write32(GPIO1_DATA, saved_data);
    reg_write32(GPIO1_AFSEL, saved_afsel);
    reg_write32(GPIO1_MASK, saved_mask);
    return dies;
}

s32 nand_init() {
    vic_set_type(FIO_IRQ_LINE, VIC_TRIG_HIGH_LEVEL);
    reg_clr_bits32(FIO_BASE + FIO_DMACTR, FIO_DMACTR_SD_BITS);
    reg_set_bits32(FIO_BASE + NAND_CTR, NAND_CTR_BIT23);

    reg_write32(FIO_BASE + NAND_CMD, NAND_CMD_RESET);
    wait_done_and_clear();
    u32 id = read_chip_id();

    // Choose the record: -1 stands for the built-in default.
    s32 chosen = -1;
    if (id >> 16 != NAND_ID_DEFAULT_TOP16) {
        chosen = find_listed(id, ID_ALL_BYTES, 0);
        if (chosen >= 0 && (id == NAND_ID_MULTI_DIE_8G || id == NAND_ID_MULTI_DIE_4G)) {
            // Parts sharing this ID differ in their die count: count the
            // dies with the first record's geometry and take the record of
            // that count, else the single-die one.
            u32 count = nand_probe_banks(id, G_nand_db[chosen]);
            flnand.banks = count;
            s32 by_count = count != 0 ? find_listed(id, ID_ALL_BYTES, count) : -1;
            chosen = by_count >= 0 ? by_count : find_listed(id, ID_ALL_BYTES, 1);
        } else if (chosen < 0) {
            chosen = find_listed(id, ID_MAKER_DEVICE, 0);
        }
    }

    // A listed record is probed again with its own geometry, and the count
    // replaces its die count; the default record has one die, unprobed.
    // Afterwards nand_db_id and flnand are what remains of the choice.
    const nand_chip_record& rec = chosen >= 0 ? *G_nand_db[chosen] : nand_default_record;
    u32 dies = chosen >= 0 ? nand_probe_banks(id, &rec) : rec.devices;
    nand_db_id = chosen;

    pack_timings(rec.timing_ns, flnand.timing);
    flnand.control = rec.control;
    flnand.banks = dies;
    flnand.blocks_per_bank = rec.blocks_per_bank;
    flnand.main_size = rec.main_size;
    flnand.spare_size = rec.spare_size;
    flnand.pages_per_block = rec.pages_per_block;
    flnand.block_size = rec.main_size * rec.pages_per_block;

    nand_layout_firmware_parts();

    if (flnand.banks == 0) return -1;
    flag_flnand_init = 1;
    return 0;
}

s32 nand_set_timing() {
    const u32* ns =
        nand_db_id < 0 ? nand_default_record.timing_ns : G_nand_db[nand_db_id]->timing_ns;
    pack_timings(ns, flnand.timing);
    for (u32 w = 0; w < NAND_TIMING_WORDS; ++w) {
        reg_write32(FIO_BASE + NAND_TIM0 + 4 * w, flnand.timing[w]);
    }
    return 0;
}
