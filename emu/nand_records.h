// The program's NAND chip table as the emulator sees it: which chip record
// the program drives a part with, so that a part whose geometry is not that
// record's can be refused before a run instead of running into violations.
//
// The table is not a copy: nand_table_gen writes it at build time from the
// program's own record units (src/nand/chips/, the same sources the board
// image and the host library are built from; the generator is a 32-bit host
// program, as the firmware's headers require). The choice follows nand_init
// (src/nand/nand_id.cpp) step by step, and a host test checks it against
// nand_init on the simulated part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/nand_chip.h"

namespace emu {

// What the emulator needs of one chip record.
struct ChipRecord {
    const char* name;  // the record's name text
    uint32_t id_word;  // its four ID bytes, maker in bits 31-24
    uint32_t devices;  // its die count
    uint32_t blocks_per_die;
    uint32_t pages_per_block;
    uint32_t main_size;
    uint32_t spare_size;
};

// A record's fields by name, from the program's own record type.
template <class Record>
ChipRecord chip_record_of(const Record& r) {
    return {r.name,
            (r.id_maker & 0xff) << 24 | (r.id_device & 0xff) << 16 | (r.id_third & 0xff) << 8 |
                (r.id_fourth & 0xff),
            r.devices,
            r.blocks_per_bank,
            r.pages_per_block,
            r.main_size,
            r.spare_size};
}

struct ChipTable {
    const ChipRecord* listed;  // the records an ID can select, in the list's order
    size_t count;
    ChipRecord default_record;  // the built-in default record
    // ID words whose top 16 bits are these take the default record unsearched.
    uint32_t default_top16;
    // ID words whose records differ only in their die count.
    uint32_t multi_die_ids[2];
};

// The program's table, as built (nand_table_gen).
const ChipTable& firmware_chip_table();

// The record the program chooses for `part`: its list position, or -1 for
// the built-in default record. With `id_reads_zero` no die answers READ ID
// (the ID reads 0). The bank probe of the parts that differ only in their
// die count is answered as the simulated part answers it.
int choose_record(const ChipTable& table, const sim::NandChipConfig& part, bool id_reads_zero);

// "" when the part's geometry is that of the record the program chooses;
// else one line that names the record and its geometry. A listed record
// takes its die count from the part; the default record is one die.
std::string record_mismatch(const ChipTable& table, const sim::NandChipConfig& part,
                            bool id_reads_zero);

}  // namespace emu
