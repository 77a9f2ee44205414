// The NAND options of flprog-emu's command line: faults set on the board's
// NAND part before the run, so that a person can reproduce a failure by hand,
// and raw images of the part read before and written after the run.
//
//   --bad-block B                      block B delivered bad
//   --worn-block B                     block B marked worn by an earlier run
//   --fail-program B[:P]               programs of page P (every page) fail
//   --fail-erase B                     erases of block B fail
//   --stuck-bit B:P:BYTE:BIT[:VALUE]   a main-area bit reads VALUE (0)
//   --flip-bit B:P:BYTE:BIT            a main-area bit reads inverted
//   --fail-transfer B:P                transfers of the page end in error
//   --no-nand-id                       no die answers READ ID
//   --raw-in FILE / --raw-out FILE     raw image in before / out after
//
// Numbers are decimal, or hexadecimal with 0x. Each fault option may be
// given any number of times; each fault lasts the whole run; --raw-in and
// --raw-out once each. Options are parsed one at a time (parse_nand_option,
// the value read as every option's is: emu/options.h) into a NandOptions
// record, and the record is applied once the part's contents are in place
// (apply_nand_options, after a --flash file is loaded: loading contents
// replaces the markers that --bad-block and --worn-block write). Blocks,
// pages and bytes are checked against the part only then, since --nand may
// come after them. Error lines name the option and what it expects; they
// carry no program name (the caller puts "flprog-emu: " in front).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/nand_chip.h"

namespace emu {

// One fault option as given.
struct NandFault {
    std::string option;      // "--stuck-bit"
    std::string value;       // "3:1:0x10:7", as given ("" for --no-nand-id)
    uint32_t numbers[5] = {};  // the value's numbers, in order
    unsigned count = 0;        // how many the value has
};

struct NandOptions {
    std::vector<NandFault> faults;  // in command-line order
    std::string raw_in;   // the raw image the part starts from ("": none)
    std::string raw_out;  // where the raw image goes after the run ("": none)
};

enum class OptionParse {
    NotMine,  // argv[i] is not a NAND option; nothing changed
    Taken,    // parsed into the record; i is on the option's last word
    Bad,      // a NAND option with a bad or missing value; *error says why
};

// Tries argv[i] as a NAND option, "--name VALUE" or "--name=VALUE" (a value
// in the next word advances i to it).
OptionParse parse_nand_option(int argc, const char* const* argv, int& i, NandOptions& options,
                              std::string* error);

// One line per NAND option, "  --name SYNTAX   what it does\n", for --help.
std::string nand_option_help();
void print_nand_option_help(std::FILE* to);

// An error line when the files conflict: --raw-out naming the program image,
// the --raw-in file or the --flash file (an input is never written over, and
// one file never receives two formats), or --raw-in given while the --flash
// file exists (two starting contents). `image` and `flash` may be "".
bool check_nand_files(const NandOptions& options, const std::string& image,
                      const std::string& flash, std::string* error);

// An error line when the part's geometry is not that of the chip record the
// program will drive it with (the record its ID selects, or the built-in
// default record, which --no-nand-id leads to): the line names the record
// and its geometry. The chip records are the program's own (src/nand/chips/).
bool check_nand_part(const NandOptions& options, const sim::NandChipConfig& part,
                     std::string* error);

// Loads the --raw-in image, if any, then sets every fault on the part. False
// with one error line for a file that cannot be loaded or a block, page or
// byte past the part; the faults before it are set by then (the run should
// not go on).
bool apply_nand_options(const NandOptions& options, sim::NandChip& chip, std::string* error);
// Writes the --raw-out image, if any (atomically: sim/atomic_file.h).
bool save_nand_raw(const NandOptions& options, const sim::NandChip& chip, std::string* error);

}  // namespace emu
