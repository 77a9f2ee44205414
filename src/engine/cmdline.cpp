// The update sequence's command-line write: the text goes into the device
// block of the stored partition table.
#include "engine/bytes.h"
#include "engine/firmfl.h"
#include "engine/flprog.h"
#include "engine/ptb_store.h"
#include "engine/quillon.h"

int cmdline_update(const char* text) {
    if (text == nullptr) return FLPROG_ERR_SET_PTB;
    int r = flprog_update_part_info_from_meta();
    if (r < 0) return r;
    part_table ptb;
    r = flprog_get_part_table(&ptb);
    if (r < 0) return r;
    // The device parameters around the command line are the board's own:
    // kept while the stored block is valid, rebuilt as zero otherwise.
    if (le32_get(ptb.dev.magic) != PTB_MAGIC) ptb_store_fill(&ptb.dev, 0, sizeof ptb.dev);
    ptb_store_cmdline(&ptb.dev, text, sizeof ptb.dev.cmdline);
    ptb.dev.cmdline[sizeof ptb.dev.cmdline - 1] = 0;
    le32_put(ptb.dev.magic, PTB_MAGIC);
    return flprog_set_part_table(&ptb);
}
