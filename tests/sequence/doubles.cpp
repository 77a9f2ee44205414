/*
 * Stands in for the other units that the update sequence calls: each function appends its call to
 * one event list and answers from the current Script. Because all of them share that list, a test
 * can check the order of calls across units. A test fills the Script through script(), runs the
 * sequence and then reads the records back. reset() has to come between two runs that must not see
 * each other's answers or records, since the Script is a single object for the process.
 */
#include "doubles.h"

#include <algorithm>
#include <cstring>

#include "engine/board_ops.h"
#include "engine/bytes.h"
#include "engine/firmfl.h"
#include "engine/quillon.h"
#include "sim/board.h"

namespace doubles {

namespace {
Script current;
}

Script& script() { return current; }
void reset() { current = Script(); }

}  // namespace doubles

using doubles::script;

namespace {

void event(const std::string& e) { script().events.push_back(e); }

// Bank 3 starts at GPIO 96, so 104 - 96 gives bit 8.
int led_level() {
    // GPIO 104: bank 3, bit 8 of its data register.
    return static_cast<int>((sim::current_board()->gpio.bank(3).data >> 8) & 1);
}

}  // namespace

int flprog_prog(int id, u8* image, int size) {
    event("prog " + std::to_string(id));
    // The call is recorded before on_prog runs, so a side effect that looks at prog_calls already
    // finds the current one.
    script().prog_calls.push_back({id, reinterpret_cast<u32>(image), size});
    if (script().on_prog) script().on_prog(id);
    auto it = script().prog_code.find(id);
    const int code = it == script().prog_code.end() ? 0 : it->second;
    const auto& erase = script().prog_erase_failures;
    if (code == FLPROG_ERR_PROG && std::find(erase.begin(), erase.end(), id) == erase.end()) {
        le32_put(fw_prog_log.entry[id].status, static_cast<u32>(code));
    }
    return code;
}

int flprog_get_part_table(part_table* out) {
    event("get_ptb");
    if (script().ptb_result < 0) {
        std::memset(out, 0xff, sizeof *out);
        // A failed read must not be searched: put the key in the garbage.
        std::memcpy(out->dev.cmdline, "sdup=1", 7);
        return script().ptb_result;
    }
    std::memset(out, 0, sizeof *out);
    const std::string& text = script().stored_cmdline;
    // The zero fill above terminates a shorter text; one of the field's full size is copied
    // without a terminator.
    std::memcpy(out->dev.cmdline, text.data(), std::min(text.size(), sizeof out->dev.cmdline));
    return script().ptb_result;
}

int flprog_get_meta(part_meta* out) {
    int n = script().meta_reads++;
    event("get_meta");
    // A third or later read repeats the second answer, which keeps the index inside the array of
    // two.
    const doubles::MetaRead& r = script().meta[n < 2 ? n : 1];
    std::memset(out, r.result < 0 ? 0xff : 0, sizeof *out);
    if (r.good_magic) {
        const u8 magic[4] = {0xbd, 0x9f, 0x21, 0x33};
        std::memcpy(out->magic, magic, 4);
    }
    return r.result;
}

int compare_ptb(const part_meta* a, const part_meta* b) {
    event("compare");
    script().compared[0] = a;
    script().compared[1] = b;
    return script().compare_result;
}

void flprog_update_cmdline(const char* flag) {
    event(std::string("update_cmdline ") + flag);
    script().update_cmdline_flags.push_back(flag);
}

int cmdline_update(const char* text) {
    event(std::string("cmdline_update ") + text);
    // The count before the push is this call's index into cmdline_results.
    size_t n = script().cmdline_updates.size();
    script().cmdline_updates.push_back(text);
    return n < script().cmdline_results.size() ? script().cmdline_results[n] : 0;
}

int bst_choose_variant(u8*) {
    event("choose_variant");
    script().console_at_choice = sim::current_board()->uart.tx;
    return script().variant_result;
}

void spi_init(u32 bits) { event("spi_init " + std::to_string(bits)); }

int sm_dev_init_flprog(int slot) {
    event("sm_dev_init " + std::to_string(slot));
    return -1;
}

int nand_dev_init() {
    event("nand_dev_init");
    return 0;
}

void fp_init() { event("fp_init"); }
void fp_update(int screen) { event("fp_update " + std::to_string(screen)); }
void fp_display(int screen) {
    event("fp_display " + std::to_string(screen));
    // The level is sampled now because a later toggle would overwrite it.
    script().led_at_display.push_back(led_level());
}

extern "C" void hook_pre_quillon(void* command) {
    event("hook_pre");
    script().hook_args.push_back(reinterpret_cast<u32>(command));
}

extern "C" void hook_post_quillon(void* command) {
    event("hook_post");
    script().hook_args.push_back(reinterpret_cast<u32>(command));
}
