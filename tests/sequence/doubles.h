// Scripted doubles of the operations the update sequence calls in other
// units (programming, partition table, meta block, command line, variant
// choice, storage start-up, front panel, hooks): each records its call in
// one ordered event list and answers as the test's script says.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bld/types.h"

namespace doubles {

struct ProgCall {
    int id;
    u32 image;  // address handed over
    int size;
};

struct MetaRead {
    int result = -20;  // what flprog_get_meta returns
    bool good_magic = false;
};

struct Script {
    // flprog_prog: the code per part_id (0 unless given), and a side effect
    // run before it returns (a meta writer's shortage, for instance).
    std::map<int, int> prog_code;
    std::function<void(int id)> on_prog;
    // Ids whose -6 comes from the erase of "add" and "adc" after a successful
    // programming; any other -6 is recorded in the log as the programming's
    // own failure, as flprog_prog records it.
    std::vector<int> prog_erase_failures;

    // flprog_get_part_table: a result of 0 or more hands out a table whose
    // command-line field holds `stored_cmdline` (all its bytes, so a text
    // may fill the field without a terminator).
    int ptb_result = -7;
    std::string stored_cmdline;

    // flprog_get_meta: the first and the second read.
    MetaRead meta[2];
    int compare_result = 0;

    // cmdline_update: the result of each call in turn (0 once they run out).
    std::vector<int> cmdline_results;

    int variant_result = 0;
    // The console as it stood when the variant choice was asked.
    std::string console_at_choice;

    // Records.
    std::vector<std::string> events;
    std::vector<ProgCall> prog_calls;
    std::vector<std::string> cmdline_updates;
    std::vector<std::string> update_cmdline_flags;
    std::vector<u32> hook_args;
    int meta_reads = 0;
    const void* compared[2] = {nullptr, nullptr};
    // LED level at each fp_display, in order.
    std::vector<int> led_at_display;
};

// The script of the current test; reset() starts a fresh one.
Script& script();
void reset();

}  // namespace doubles
