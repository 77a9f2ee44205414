// Stand-ins for the operations of the storage, bus, front-panel, partition
// table, meta block and bootstrap-variant code that the update sequence
// calls, kept here until that code replaces them. Each one prints nothing
// and reports the failure its caller already handles.
#include "engine/board_ops.h"
#include "engine/firmfl.h"
#include "engine/quillon.h"

namespace {

void fill(void* dst, u8 v, u32 n) {
    u8* d = static_cast<u8*>(dst);
    for (u32 i = 0; i < n; ++i) d[i] = v;
}

}  // namespace

// Nothing is programmed.
int flprog_prog(int, u8*, int) { return FLPROG_ERR_PROG; }

// The medium's records cannot be read.
int flprog_get_part_table(part_table* out) {
    fill(out, 0xff, sizeof *out);
    return FLPROG_ERR_GET_PTB;
}

int flprog_get_meta(part_meta* out) {
    fill(out, 0xff, sizeof *out);
    return FLPROG_ERR_GET_META;
}

int compare_ptb(const part_meta*, const part_meta*) { return 0; }

void flprog_update_cmdline(const char*) {}

void cmdline_update(const char*) {}

// No variant can be chosen without the board identification.
int bst_choose_variant(u8*) { return -1; }

void spi_init(u32) {}

void fp_init() {}
void fp_update(int) {}
void fp_display(int) {}
