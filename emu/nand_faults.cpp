/*
 * Turns command-line options into faults and raw image files for a simulated NAND part. One option
 * table drives parsing, the help text and the later call into the chip. Parsing stores each fault
 * as an option name plus its numbers, checking only what can be judged without a part. Applying
 * looks the name up again, checks blocks, pages and bytes against the chip's geometry, then calls
 * the table's setter. The file and part checks stand apart and change neither options nor chip.
 * Failures come back as a status plus one line in an optional error string.
 */
#include "emu/nand_faults.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "emu/nand_records.h"
#include "emu/options.h"
#include "sim/atomic_file.h"

namespace emu {

namespace {

// What a number of a fault value names; blocks, pages and bytes are checked
// against the part when the fault is set, bits and values when parsed.
enum Field { BLOCK, PAGE, BYTE, BIT, VALUE };

struct FaultOption {
    const char* name;
    const char* syntax;  // "" for an option without a value
    const char* help;    // one line
    // For fault options: the fields of the value, the first `required` of
    // them needed, and what the error line says is wanted. Zero fields and
    // a null `set`: a file option (--raw-in, --raw-out) or --no-nand-id.
    unsigned fields;
    unsigned required;
    // field[k] gives the meaning of numbers[k] in a parsed fault. Entries a row leaves out are
    // zero, which equals BLOCK, so loops over this array must stop at the fault's count and not
    // run to 5.
    Field field[5];
    const char* wants;
    // Called only after the numbers passed the range checks; the setters below index and convert
    // without checking again.
    void (*set)(const NandFault&, sim::NandChip&);
};

constexpr unsigned FOREVER = sim::NandChip::FOREVER;

// The order here is the order of the help lines. Two columns steer the parser: an empty syntax
// makes a bare flag, which is still stored as a fault, and a null setter with a syntax makes a
// file option. A new fault therefore needs only a row, while a new file option also needs a place
// to keep its name in parse_nand_option.
const FaultOption OPTIONS[] = {
    {"--bad-block", "B", "block B delivered bad (0x00 marker, page 0)", 1, 1, {BLOCK},
     "a block number",
     [](const NandFault& f, sim::NandChip& c) { c.set_factory_bad(f.numbers[0]); }},
    {"--worn-block", "B", "block B marked worn (0x00 marker, page 2)", 1, 1, {BLOCK},
     "a block number",
     [](const NandFault& f, sim::NandChip& c) { c.set_worn(f.numbers[0]); }},
    {"--fail-program", "B[:P]", "programs in block B (or page P only) fail", 2, 1,
     {BLOCK, PAGE}, "block[:page]",
     [](const NandFault& f, sim::NandChip& c) {
         // "7:3" fails page 3 of block 7 only; "7" alone has count 1 and falls through to the
         // loop, which marks every page of the block.
         if (f.count == 2) {
             c.fail_program(f.numbers[0], f.numbers[1]);
             return;
         }
         for (uint32_t p = 0; p < c.config().pages_per_block; ++p) c.fail_program(f.numbers[0], p);
     }},
    {"--fail-erase", "B", "erases of block B fail, block left as it was", 1, 1, {BLOCK},
     "a block number",
     [](const NandFault& f, sim::NandChip& c) { c.fail_erase(f.numbers[0]); }},
    {"--stuck-bit", "B:P:BYTE:BIT[:VALUE]", "main bit stuck at VALUE (0), unseen by ECC", 5, 4,
     {BLOCK, PAGE, BYTE, BIT, VALUE}, "block:page:byte:bit[:value], bit 0-7, value 0 or 1",
     [](const NandFault& f, sim::NandChip& c) {
         // The count is tested first because numbers[4] is meaningful only when the fifth field
         // was given: "5:2:16:3" sticks the bit at 0, "5:2:16:3:1" at 1.
         c.stick_bit(f.numbers[0], f.numbers[1], f.numbers[2], f.numbers[3],
                     f.count == 5 && f.numbers[4] != 0);
     }},
    {"--flip-bit", "B:P:BYTE:BIT", "main-area bit reads inverted; ECC flags it", 4, 4,
     {BLOCK, PAGE, BYTE, BIT}, "block:page:byte:bit, bit 0-7",
     [](const NandFault& f, sim::NandChip& c) {
         c.flip_data_bit(f.numbers[0], f.numbers[1], f.numbers[2], f.numbers[3]);
     }},
    {"--fail-transfer", "B:P", "transfers of page P of block B end in error", 2, 2,
     {BLOCK, PAGE}, "block:page",
     [](const NandFault& f, sim::NandChip& c) {
         c.fail_transfer(f.numbers[0], f.numbers[1], sim::NandChip::ALL_OPS, FOREVER);
     }},
    {"--no-nand-id", "", "READ ID reads 0 (the default chip record)", 0, 0, {}, nullptr,
     [](const NandFault&, sim::NandChip& c) { c.zero_id_reads(FOREVER); }},
    {"--raw-in", "FILE", "start the NAND part from raw image FILE", 0, 0, {}, nullptr,
     nullptr},
    {"--raw-out", "FILE", "raw image to FILE after the run", 0, 0, {}, nullptr,
     nullptr},
};

// Exact match on the name without any "=value" part. The result points into the static table, so
// it stays valid; null means no such option.
const FaultOption* find_option(const std::string& name) {
    for (const FaultOption& o : OPTIONS) {
        if (name == o.name) return &o;
    }
    return nullptr;
}

// Decimal, or hexadecimal after 0x; at most 32 bits.
bool parse_number(const std::string& s, uint32_t& out) {
    // A bare "0x" is too short to count as hexadecimal, so it is read as decimal and refused at
    // the 'x'.
    bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    size_t i = hex ? 2 : 0;
    // Refuses an empty string, which is also what "3:" or "3::4" yields for the missing field.
    if (i == s.size()) return false;
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        unsigned d;
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
            d = static_cast<unsigned>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
            d = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        v = v * (hex ? 16 : 10) + d;
        // Checked after each digit, so v is at most 32 bits before the next multiplication and the
        // 64-bit sum cannot wrap, however long the input.
        if (v > 0xffffffffu) return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

// The value's numbers, split at ':'; false for a malformed value or a bit
// or value out of its range.
bool parse_fault(const FaultOption& o, const std::string& value, NandFault& f) {
    f.option = o.name;
    f.value = value;
    f.count = 0;
    size_t start = 0;
    for (;;) {
        size_t colon = value.find(':', start);
        std::string part = value.substr(start, colon == std::string::npos ? colon : colon - start);
        // The count test must come first: it refuses a surplus field before anything is written
        // past the option's last number.
        if (f.count == o.fields || !parse_number(part, f.numbers[f.count])) return false;
        uint32_t n = f.numbers[f.count];
        Field field = o.field[f.count];
        if ((field == BIT && n > 7) || (field == VALUE && n > 1)) return false;
        ++f.count;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    // Optional fields may only be missing at the end: --stuck-bit takes 4 or 5 numbers,
    // --fail-program 1 or 2.
    return f.count >= o.required;
}

// One error line for a block, page or byte past the part, "" when all fit.
std::string past_the_part(const FaultOption& o, const NandFault& f,
                          const sim::NandChipConfig& c) {
    for (unsigned k = 0; k < f.count; ++k) {
        uint32_t n = f.numbers[k];
        uint64_t limit;
        const char* what;
        switch (o.field[k]) {
        case BLOCK: limit = c.blocks(); what = "block"; break;
        case PAGE: limit = c.pages_per_block; what = "page"; break;
        case BYTE: limit = c.main_size; what = "byte"; break;
        // Bits and values do not depend on the part; this continues the for loop, so limit and
        // what are never used unset.
        default: continue;
        }
        // Numbers count from 0, so with 64 pages per block page 63 passes and page 64 is refused,
        // with 63 named as the last.
        if (n >= limit) {
            std::string last = o.field[k] == BLOCK ? "the part's last block is "
                               : o.field[k] == PAGE ? "a block's last page is "
                                                    : "the main area's last byte is ";
            return f.option + " " + f.value + ": " + what + " " + std::to_string(n) +
                   " is past the part (" + last + std::to_string(limit - 1) + ")";
        }
    }
    return "";
}

bool same_file(const std::string& a, const std::string& b) { return sim::same_target(a, b); }

// Returns false so that callers can report and leave in one statement; a null error just drops the
// text.
bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

}  // namespace

// NotMine leaves i and the error untouched, so the caller can offer the argument elsewhere. On
// Bad, i is also unchanged.
OptionParse parse_nand_option(int argc, const char* const* argv, int& i, NandOptions& options,
                              std::string* error) {
    const char* arg = argv[i];
    const char* eq = std::strchr(arg, '=');
    std::string name = eq ? std::string(arg, eq) : std::string(arg);
    const FaultOption* o = find_option(name);
    if (!o) return OptionParse::NotMine;
    auto bad = [&](const std::string& why) {
        if (error) *error = why;
        return OptionParse::Bad;
    };

    if (!*o->syntax) {
        if (eq) return bad(name + " takes no value");
        NandFault f;
        f.option = o->name;
        options.faults.push_back(f);
        return OptionParse::Taken;
    }
    const char* given = nullptr;
    // A working copy of the index, written back to i only once the value has been accepted.
    int at = i;
    if (option_value(o->name, argc, argv, at, given, error, o->syntax) != OptionMatch::Value) {
        return OptionParse::Bad;
    }
    std::string value = given;

    if (!o->set) {  // a file option
        // An empty slot stands for an option not given, which is why an empty file name is refused
        // and a filled slot means a repeat.
        std::string& slot = name == "--raw-in" ? options.raw_in : options.raw_out;
        if (value.empty()) return bad(name + " wants a file name");
        if (!slot.empty()) return bad(name + " given twice");
        slot = value;
    } else {
        NandFault f;
        if (!parse_fault(*o, value, f)) {
            return bad(name + " wants " + o->syntax + " (" + o->wants +
                       "; decimal, or hex with 0x), not \"" + value + "\"");
        }
        options.faults.push_back(f);
    }
    i = at;
    return OptionParse::Taken;
}

std::string nand_option_help() {
    size_t width = 0;
    for (const FaultOption& o : OPTIONS) {
        // Widest name plus syntax, with one for the space between: "--stuck-bit
        // B:P:BYTE:BIT[:VALUE]" gives 32. Two columns of indent and two of gap make the 4 added
        // below, so help texts start at column 36, counting from 0.
        width = std::max(width, std::strlen(o.name) + (*o.syntax ? 1 + std::strlen(o.syntax) : 0));
    }
    std::string out;
    for (const FaultOption& o : OPTIONS) {
        std::string left = std::string("  ") + o.name + (*o.syntax ? " " : "") + o.syntax;
        left.resize(width + 4, ' ');
        out += left + o.help + "\n";
    }
    return out;
}

void print_nand_option_help(std::FILE* to) { std::fputs(nand_option_help().c_str(), to); }

bool check_nand_files(const NandOptions& options, const std::string& image,
                      const std::string& flash, std::string* error) {
    const std::string& out = options.raw_out;
    if (same_file(out, image)) return fail(error, "--raw-out " + out + " is the program image");
    if (same_file(out, options.raw_in)) {
        return fail(error, "--raw-out " + out + " is the --raw-in file; give another file");
    }
    if (same_file(out, flash)) {
        return fail(error, "--raw-out " + out + " is the --flash file; give another file");
    }
    struct stat st;
    // Only an existing flash file conflicts with --raw-in; if stat fails, the two may be given
    // together.
    if (!options.raw_in.empty() && !flash.empty() && stat(flash.c_str(), &st) == 0) {
        return fail(error, "--raw-in and --flash " + flash +
                               " (which exists) both give the flash contents; give one");
    }
    return true;
}

bool check_nand_part(const NandOptions& options, const sim::NandChipConfig& part,
                     std::string* error) {
    // The table comparison is told when ID reads are forced to 0, since that changes which record
    // the firmware goes by.
    bool no_id = std::any_of(options.faults.begin(), options.faults.end(),
                             [](const NandFault& f) { return f.option == "--no-nand-id"; });
    std::string why = record_mismatch(firmware_chip_table(), part, no_id);
    if (why.empty()) return true;
    // The part as --nand names it: ID:DIES:BLOCKS:PAGES:MAIN:SPARE.
    char part_arg[80];
    std::snprintf(part_arg, sizeof part_arg, "%08x:%u:%u:%u:%u:%u", part.id_word(), part.dies,
                  part.blocks_per_die, part.pages_per_block, part.main_size, part.spare_size);
    return fail(error, std::string("NAND part ") + part_arg + ": " + why +
                           "; give --nand that geometry (the chip records: src/nand/chips/)");
}

// Stops at the first failure without undoing the image or the faults already set, so after false
// the chip may be partly configured.
bool apply_nand_options(const NandOptions& options, sim::NandChip& chip, std::string* error) {
    // The image is loaded before the faults, so that those are set on top of the contents it
    // brings.
    if (!options.raw_in.empty() && !chip.load_raw(options.raw_in, error)) return false;
    for (const NandFault& f : options.faults) {
        const FaultOption* o = find_option(f.option);
        // Faults carry a name, not a table pointer, so one filled in by other code may be unknown
        // or name a file option, which has no setter to call.
        if (!o || !o->set) return fail(error, f.option + ": not a fault option");
        std::string why = past_the_part(*o, f, chip.config());
        if (!why.empty()) return fail(error, why);
        o->set(f, chip);
    }
    return true;
}

// Without --raw-out nothing is written and the result is true.
bool save_nand_raw(const NandOptions& options, const sim::NandChip& chip, std::string* error) {
    return options.raw_out.empty() || chip.save_raw(options.raw_out, error);
}

}  // namespace emu
