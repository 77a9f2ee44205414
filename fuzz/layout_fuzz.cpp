// The image layout table as the update sequence walks it: the whole
// sequence runs on the simulated board over a small image set whose table
// words and image bytes are the input. Whatever the table says, every image
// the sequence hands to the programming operation must lie wholly inside
// the image set, before the table; there the operation validates it as the
// real one does.
//
// Input: one byte choosing the boot medium, the table's begin and end words
// (256 bytes), then the image set (IMAGE_SET bytes, zero past the input).
//
// The programming operation and the NAND start-up are replaced at link time
// (fuzz/layout.cmake wraps them): the first checks and validates, the second
// does nothing, so that each input costs one pass of the sequence itself.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/firmfl.h"
#include "engine/flprog.h"
#include "engine/partition.h"
#include "fuzz_board.h"
#include "hal/crvhalmini.h"
#include "hal/pll.h"
#include "hal/rct.h"

int engine_main();
extern u32 blink_count;

namespace {

constexpr u32 LOAD = 0xc8000000;
// The image set's size: where the link puts __END_FIRMWARE_IMAGE__ (see
// fuzz/layout.cmake).
constexpr u32 IMAGE_SET = 0x2000;
constexpr u32 TABLE = LOAD + IMAGE_SET;
constexpr u32 TABLE_WORDS_SIZE = LT_END + 4 * LAYOUT_SLOTS;

// Boot straps: NAND, SD/MMC, SPI PROM (no storage path), none known.
constexpr u32 STRAPS[] = {0, 1u << 18, 1u << 16, 1u << 10 | 1};

u8* at(u32 addr) { return reinterpret_cast<u8*>(addr); }

// The clock code's static state, put back before every input.
struct HalState {
    u32 freqs[CRV_DIVIDER_ROWS];
    crv_pll_state states[CRV_PLL_IDS];
    const crv_pll_multiplier_entry* table;
    u32 size;
};
HalState saved_hal;
bool hal_saved = false;

void restore_static_state() {
    if (!hal_saved) {
        std::memcpy(saved_hal.freqs, crv_clock_frequency_table, sizeof saved_hal.freqs);
        std::memcpy(saved_hal.states, crv_pll_state_table, sizeof saved_hal.states);
        saved_hal.table = crv_pll_multiplier_table;
        saved_hal.size = crv_pll_multiplier_table_size;
        hal_saved = true;
    }
    std::memcpy(crv_clock_frequency_table, saved_hal.freqs, sizeof saved_hal.freqs);
    std::memcpy(crv_pll_state_table, saved_hal.states, sizeof saved_hal.states);
    crv_pll_multiplier_table = saved_hal.table;
    crv_pll_multiplier_table_size = saved_hal.size;
    g_haladdr = 0;
    blink_count = 0;
    std::memset(g_part_dev, 0, sizeof g_part_dev);
}

}  // namespace

// The load base as the image head's word holds it.
extern "C" {
u32 firmware_start = LOAD;
}

// The programming operation as the sequence calls it.
extern "C" int __wrap__Z11flprog_progiPhi(int id, u8* image, int size) {
    fuzz::check(id >= 0 && id < FIRMWARE_PARTS && id != PART_PTB, "programming of a bad part_id");
    const u32 begin = reinterpret_cast<u32>(image);
    fuzz::check(size >= static_cast<int>(IMAGE_HEADER_SIZE), "image shorter than its header");
    fuzz::check(begin >= LOAD && begin < TABLE && static_cast<u32>(size) <= TABLE - begin,
                "image handed on outside the image set");
    return flprog_validate_image(image, static_cast<u32>(size));
}

// The NAND start-up: nothing to identify or scan for the table walk.
extern "C" int __wrap__Z13nand_dev_initv() { return 0; }

// The medium's records and the front panel: not what the table walk reads,
// and each would cost every input a walk of the NAND part or whole screens
// sent over SPI at the bus's own pace. The records read as absent, as on a
// part that answers nothing; a command-line write stores nothing.
extern "C" int __wrap__Z21flprog_get_part_tableP10part_table(part_table* out) {
    std::memset(out, 0xff, sizeof *out);
    return FLPROG_ERR_GET_PTB;
}
extern "C" int __wrap__Z15flprog_get_metaP9part_meta(part_meta* out) {
    std::memset(out, 0xff, sizeof *out);
    return FLPROG_ERR_GET_META;
}
extern "C" int __wrap__Z14cmdline_updatePKc(const char*) { return FLPROG_ERR_GET_PTB; }
extern "C" void __wrap__Z7fp_initv() {}
extern "C" void __wrap__Z9fp_updatei(int) {}
extern "C" void __wrap__Z10fp_displayi(int) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::BoardRun run;
    sim::Board& board = run.board();
    fuzz::Bytes in(data, size, 0);
    restore_static_state();

    board.rct.sys_config = STRAPS[in.byte() % 4];
    std::memset(at(TABLE), 0, LAYOUT_TABLE_SIZE);
    in.take(at(TABLE), TABLE_WORDS_SIZE);
    in.take(at(LOAD), IMAGE_SET);

    fuzz::check(engine_main() == 0, "the sequence did not end");
    return 0;
}
