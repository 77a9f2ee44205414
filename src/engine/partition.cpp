#include "engine/partition.h"

#include "bld/cpu.h"
#include "hal/rct.h"

namespace {

// Fixed sizes in bytes of part_id 0 to 14, shared by the NAND layout, the
// sector-media layout and the engine.
constexpr u32 PART_SIZES[FIRMWARE_PARTS] = {
    0x800,      // bst
    0x40000,    // ptb
    0x200000,   // bld
    0x40000,    // hal
    0,          // pba
    0x1400000,  // pri
    0x800000,   // sec
    0x1400000,  // bak
    0,          // rmd
    0x2400000,  // rom
    0x800000,   // dsp
    0x3c00000,  // lnx
    0x1e00000,  // swp
    0x40000,    // add
    0x800000,   // adc
};

// The boot medium's media code by the boot-from bits, first match wins;
// MEDIA_UNSET when no storage path exists for it.
u32 boot_medium_code(boot_from_bits bits) {
    if (bits & BOOT_FROM_NAND) return MEDIA_NAND;
    if (bits & BOOT_FROM_SECTOR_MEDIA) return MEDIA_SECTOR;
    if (bits & BOOT_FROM_NAND_LIKE) return MEDIA_NAND_NO_BLOCKS;
    if (bits & BOOT_FROM_NO_STORAGE) return MEDIA_NONE;
    if (bits & BOOT_FROM_NAND_OTHER) return MEDIA_NAND;
    return MEDIA_UNSET;
}

}  // namespace

const char* const g_part_str[NAMED_PARTS] = {
    "bst", "ptb", "bld", "hal", "pba", "pri", "sec", "bak", "rmd", "rom", "dsp",
    "lnx", "swp", "add", "adc", "raw", "stg2", "stg", "prf", "cal", "all",
};

u32 g_part_dev[RECORDED_PARTS];

void get_part_size(u32* sizes) {
    for (int id = 0; id < FIRMWARE_PARTS; ++id) sizes[id] = PART_SIZES[id];
}

u32 get_part_dev(u32 id) {
    if (id >= static_cast<u32>(RECORDED_PARTS)) cpu_hang();
    return g_part_dev[id];
}

int set_part_dev() {
    u32 code = boot_medium_code(rct_boot_from());
    if (code == MEDIA_UNSET) return -1;
    for (int id = 0; id < RECORDED_PARTS; ++id) {
        if (g_part_dev[id] == MEDIA_UNSET) g_part_dev[id] = code;
    }
    return 0;
}
