// flprog-emu: run a program image on the emulated board, as the debugger
// would on the real one.
//
//   flprog-emu [--budget N] [--flash FILE] [--nand CHIP] [--power-cut N]
//              [--screens DIR] [--adc CHAN=VALUE]... [--boot nand|sd]
//              [--card SLOT:TYPE:SIZE [--card-image FILE]] [FAULTS] IMAGE.bin
//   flprog-emu --help      the options and exit statuses, exit 0
//
// Every option also takes its value as --option=VALUE; a value that starts
// with '-' must be given that way (emu/options.h). An option that takes one
// value (all but --adc and the fault options) is refused when given twice.
//
// The image is refused when its length is not what its head says: the board
// build pads every image with zeros up to the 4 KB boundary where its
// zero-initialised data begins (the head word at 0x1a0), so a cut or longer
// file is not the image the head describes. A directory given as the image
// or as FILE is refused.
//
// The console goes to stdout as it is sent, byte for byte; then where the run
// stopped and after how many instructions, the result block (as words, then
// decoded one row per partition), what the board's models objected to, and
// the flash program and erase operations the run carried out, and the run's
// outcome with its exit status.
//
// --budget N stops the run after about N instructions (default
// emu::DEFAULT_BUDGET, some twenty full sample runs). --flash FILE starts the
// NAND part from the contents in FILE when it exists (erased otherwise) and
// saves the contents there after the run, also after a run that did not
// reach its breakpoint (the console says so), so that a run can start from
// the flash that an earlier one left. --nand CHIP puts another part on the
// board: ID:DIES:BLOCKS:PAGES:MAIN:SPARE, the ID word in hex (maker first),
// then dies, blocks per die, pages per block and the main and spare bytes per
// page; a geometry that is not that of the chip record the program takes for
// the ID (emu/nand_records.h) is refused before the run.
// FAULTS are the NAND fault and raw-image options of emu/nand_faults.h, set
// on the part after the flash file is loaded (so that its markers stand).
// --power-cut N cuts the board's power right after the N-th flash program or
// erase operation (a NAND page program, main or spare, or a block erase): the
// operation completes, the run stops at once, nothing after it reaches the
// flash, and the flash file and raw image are saved as the cut left them. An
// N past the run's operations changes nothing.
// --screens DIR writes each screen the front panel showed, in the run's
// order, as DIR/screen-01.png, screen-02.png, ... (the panel's window scaled
// up emu::SCREEN_SCALE times, dark pixels black), each through a temporary
// file renamed into place, after the run whatever its outcome; earlier
// screen-N.png files past this run's are removed. DIR is made (with its
// parents) before the run; one that cannot be made, or in which no file can
// be created, is refused then (an output inside it is checked as if it had
// been made; one that names it or a parent it makes is a directory), and so
// is any other file the run reads or saves named as a screen in DIR, links
// followed (the image, --raw-in, --flash, --raw-out, --card-image), or one
// that a screen in DIR links to or is another name of (a hard link): a
// screen would be written over it, or it would be removed as an earlier
// run's screen. So are two screens in DIR that lead to one file (a link to
// another screen's name, or two links to one file), each named. Earlier
// screens are the screen-N.png files with N of two or more digits, from 1
// (the names a run writes); every one that can be removed is, and one that
// cannot is named on stderr and in the outcome line (exit 1). A refused DIR
// leaves none of the folders made for it.
// --adc CHAN=VALUE makes ADC channel CHAN (0 to 7) read VALUE (0 to 4095,
// decimal or 0x hex) throughout the run; channel 3 is the board's revision.
// Repeatable, once per channel (a channel given twice is refused); channels
// not given read 0.
// --boot nand (the default) or --boot sd sets the boot straps: the program
// then finds itself booted from NAND or from an SD/MMC card. --card
// SLOT:TYPE:SIZE puts a card in slot 3, 4 or 11: TYPE sdv1, sdsc, sdhc, mmc3
// or mmc4, SIZE in 512-byte sectors or with an M or G suffix (MiB, GiB); a
// size the card kind cannot have is refused (the sizes a version 1 CSD can
// give, up to 4 GiB, for sdv1 and sdsc; those up to 2 GiB for mmc3; steps of
// 1024 sectors for sdhc). --card-image FILE starts that
// card from FILE when it exists (512-byte sectors from sector 0; blank
// otherwise) and saves the whole card there after the run, as --flash does.
// A card's writes and erases count as flash operations for --power-cut.
//
// Every file the run saves (--flash, --raw-out, --card-image, each screen)
// is saved one way (sim/atomic_file.h): its path is checked before the run
// (a missing folder, a directory, a file that is not a regular one, a place
// where no file can be created: one line, exit 1, no run); after the run
// each is written in full to a temporary file beside it, and then all are
// renamed into place, a symbolic link followed to the file it names. One
// that cannot be saved (a full disk, a file-size limit: SIGXFSZ is ignored,
// so the write fails) keeps none of the others from being saved; the
// outcome line names it and ends in exit 1.
//
// SIGHUP, SIGINT or SIGTERM, during the run or its saves, stops the run,
// removes every temporary file, leaves every output as it was before the
// run, says so in the outcome line and exits with 128 + the signal.
//
// Exit status:
//   0  the run reached `done`, no model recorded a violation, and the result
//      block reports no failed partition
//   1  bad usage, an input file that cannot be loaded, an output that cannot
//      be saved where it is named (checked before the run), or any output
//      that could not be saved after the run, or an earlier run's screen
//      that could not be removed, or a report on stdout cut short (a full
//      disk, a file-size limit), whatever its outcome
// and else the run's outcome, the highest of these that holds:
//   2  the run reached `done`, but the result block reports a failed
//      partition ("bld" to "adc"; the bootstrap and the media partitions do
//      not count, as they do not in the program's own outcome)
//   3  a model recorded a violation (accesses that no model owns are listed,
//      but are not violations)
//   4  the run ended elsewhere: a CPU exception, another breakpoint, an
//      emulator error
//   5  the instruction budget ran out
//   6  the power was cut (--power-cut)
// 129, 130 or 143 (128 + the signal): interrupted by SIGHUP, SIGINT or
//      SIGTERM.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "emu/agent.h"
#include "emu/nand_faults.h"
#include "emu/nand_time.h"
#include "emu/options.h"
#include "emu/result.h"
#include "emu/screens.h"
#include "sim/atomic_file.h"

namespace {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_USAGE = 1;
constexpr int EXIT_PARTITION_FAILED = 2;
constexpr int EXIT_VIOLATION = 3;
constexpr int EXIT_EXCEPTION = 4;
constexpr int EXIT_BUDGET = 5;
constexpr int EXIT_POWER_CUT = 6;
constexpr size_t UNOWNED_SHOWN = 8;

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: flprog-emu [--budget N] [--flash FILE] [--nand CHIP] [--power-cut N] "
                 "[--screens DIR] [--adc CHAN=VALUE]... [--boot nand|sd] "
                 "[--card SLOT:TYPE:SIZE [--card-image FILE]] [FAULTS] IMAGE.bin\n"
                 "  --budget N    stop after about N instructions (default %" PRIu64 ", some\n"
                 "                twenty full sample runs); raise it for a bigger image set,\n"
                 "                e.g. --budget %" PRIu64 "\n"
                 "  --flash FILE  start the NAND part from FILE when it exists, and save\n"
                 "                its contents there after the run (also after a fault)\n"
                 "  --nand CHIP   the NAND part, ID:DIES:BLOCKS:PAGES:MAIN:SPARE (default\n"
                 "                ecda1015:1:2048:64:2048:64); its geometry must be that of the\n"
                 "                chip record the program takes for the ID: the records, with\n"
                 "                their IDs and geometries, are in src/nand/chips/ (nand_db.cpp\n"
                 "                lists those an ID selects; default_record.cpp serves any\n"
                 "                other ID and --no-nand-id)\n"
                 "  --power-cut N cut the power right after the N-th flash program or erase\n"
                 "                (NAND page program or block erase, card sector write or\n"
                 "                erase): the run stops there and the flash is saved as the\n"
                 "                cut left it\n"
                 "  --screens DIR write the panel's screens in order as DIR/screen-01.png ...\n"
                 "                removes the earlier run's screens in DIR (screen-NN.png)\n"
                 "                refuses a file the run reads or saves named as a screen in DIR\n"
                 "  --adc CHAN=VALUE  ADC channel CHAN (0-7) reads VALUE (0-4095); repeatable,\n"
                 "                once per channel\n"
                 "  --boot nand|sd  the boot straps: boot from NAND (default) or an SD/MMC card\n"
                 "  --card SLOT:TYPE:SIZE  a card in slot 3, 4 or 11, TYPE sdv1|sdsc|sdhc|mmc3|mmc4,\n"
                 "                SIZE in sectors or with an M or G suffix, e.g. --card 3:sdhc:1G;\n"
                 "                sdv1 and sdsc up to 4G, mmc3 up to 2G, sdhc in steps of 1024\n"
                 "                sectors (any whole number of M fits each up to its limit)\n"
                 "  --card-image FILE  start that card from FILE when it exists, and save it\n"
                 "                there after the run\n"
                 "  --help        this text\n"
                 "NAND faults and raw images (each fault lasts the whole run; repeatable):\n",
                 emu::DEFAULT_BUDGET, 10 * emu::DEFAULT_BUDGET);
    emu::print_nand_option_help(to);
    std::fprintf(to,
                 "Every option also takes --option=VALUE; a value that starts with '-' must.\n"
                 "An option that takes one value (all but --adc and the faults) comes once.\n"
                 "exit status:\n"
                 "  0  reached its breakpoint, no violation, no failed partition reported\n"
                 "  1  bad usage or input, or an output (flash file, raw or card image,\n"
                 "     screen) that cannot be saved: then nothing runs; or one that could\n"
                 "     not be saved after the run, or an earlier run's screen that could\n"
                 "     not be removed (the outcome line names each), or stdout cut short\n"
                 "  2  reached its breakpoint, but the result block reports a failed partition\n"
                 "  3  a board model recorded a violation\n"
                 "  4  a CPU exception (or another breakpoint, or an emulator error)\n"
                 "  5  the instruction budget ran out\n"
                 "  6  the power was cut (--power-cut)\n"
                 "  (of 2 to 6, the highest that holds)\n"
                 "  129, 130, 143  interrupted by SIGHUP, SIGINT or SIGTERM: nothing saved,\n"
                 "     every output as it was before the run\n");
}

// ID:DIES:BLOCKS:PAGES:MAIN:SPARE, the ID in hex.
bool parse_nand(const char* s, sim::NandChipConfig& out) {
    unsigned long v[6];
    char* end = nullptr;
    const char* p = s;
    for (int i = 0; i < 6; ++i) {
        if (*p < '0' || *p > 'f') return false;
        v[i] = std::strtoul(p, &end, i == 0 ? 16 : 10);
        if (end == p || *end != (i < 5 ? ':' : '\0') || v[i] > 0xffffffffUL) return false;
        p = end + (i < 5);
    }
    sim::NandChipConfig c = sim::NandChipConfig::make(
        static_cast<uint32_t>(v[0]), static_cast<unsigned>(v[1]), static_cast<uint32_t>(v[2]),
        static_cast<uint32_t>(v[3]), static_cast<uint32_t>(v[4]), static_cast<uint32_t>(v[5]));
    if (!c.valid()) return false;
    out = c;
    return true;
}

using Match = emu::OptionMatch;

// emu::option_value with its error line printed. A single-valued option
// (`single` given) is refused when it comes a second time.
Match option_value(const char* name, int argc, char** argv, int& i, const char*& value,
                   emu::SingleOptions* single = nullptr) {
    std::string error;
    Match m = emu::option_value(name, argc, argv, i, value, &error);
    if (m == Match::Value && single && !single->first(name, &error)) m = Match::Bad;
    if (m == Match::Bad) std::fprintf(stderr, "flprog-emu: %s\n", error.c_str());
    return m;
}

bool parse_count(const char* s, uint64_t& out) {
    if (!*s) return false;
    uint64_t v = 0;
    for (const char* p = s; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        unsigned d = static_cast<unsigned>(*p - '0');
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    out = v;
    return v > 0;
}

// CHAN=VALUE: a channel 0 to 7 and a 12-bit value, decimal or 0x hex.
bool parse_adc(const char* s, unsigned& chan, uint32_t& value) {
    if (s[0] < '0' || s[0] > '7' || s[1] != '=') return false;
    chan = static_cast<unsigned>(s[0] - '0');
    const char* p = s + 2;
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    if (!*p) return false;
    uint32_t v = 0;
    for (; *p; ++p) {
        int d = *p >= '0' && *p <= '9'   ? *p - '0'
                : *p >= 'a' && *p <= 'f' ? *p - 'a' + 10
                : *p >= 'A' && *p <= 'F' ? *p - 'A' + 10
                                         : 99;
        if (d >= base) return false;
        v = v * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
        if (v > sim::AdcBlock::VALUE_MASK) return false;
    }
    value = v;
    return true;
}

// SLOT:TYPE:SIZE: slot 3, 4 or 11, a card kind by name, and its size in
// sectors or in MiB (M) or GiB (G); the size must suit the kind.
bool parse_card(const char* s, emu::Options::Card& out) {
    const char* c1 = std::strchr(s, ':');
    const char* c2 = c1 ? std::strchr(c1 + 1, ':') : nullptr;
    if (!c1 || !c2) return false;
    std::string slot(s, c1), type(c1 + 1, c2), size(c2 + 1);
    if (slot != "3" && slot != "4" && slot != "11") return false;
    out.slot = static_cast<unsigned>(std::stoul(slot));
    if (!sim::card_type_from_name(type, &out.config.type)) return false;
    uint64_t unit = 1;
    if (!size.empty() && (size.back() == 'M' || size.back() == 'G')) {
        unit = size.back() == 'M' ? 2048 : 2048 * 1024;
        size.pop_back();
    }
    uint64_t n = 0;
    if (!parse_count(size.c_str(), n) || n > UINT32_MAX / unit) return false;
    out.config.sectors = static_cast<uint32_t>(n * unit);
    try {
        sim::SdCard probe(out.config);  // refuses a size the kind cannot describe
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool same_file(const char* a, const char* b) { return sim::same_target(a, b); }

struct AdcSetting {
    unsigned chan;
    uint32_t value;
};

bool console_at_line_start = true;

void console_byte(uint8_t b) {
    std::fputc(b, stdout);
    console_at_line_start = b == '\n';
    if (b == '\n') std::fflush(stdout);
}

// Prints where the run stopped and what the board recorded; returns the
// firmware partitions that the result block reports as failed.
std::vector<std::string> report(const emu::Agent& agent, const emu::Stop& stop) {
    if (!console_at_line_start) std::fputc('\n', stdout);
    std::printf("stopped: %s after %" PRIu64 " instructions\n", emu::describe(stop).c_str(),
                stop.instructions);

    std::vector<std::string> failed;
    try {
        std::vector<uint32_t> words = agent.result_block();
        std::printf("result block at 0x%08x:\n", agent.result_address());
        for (size_t i = 0; i < words.size(); ++i) {
            std::printf("  +0x%02zx  0x%08x\n", 4 * i, words[i]);
        }
        // The same block, one row per partition word.
        emu::DecodedResult decoded = emu::decode_result(words);
        std::fputs(emu::format_result(decoded).c_str(), stdout);
        failed = emu::failed_partitions(decoded);
    } catch (const std::exception& e) {
        std::printf("result block: %s\n", e.what());
    }

    const sim::Board& board = agent.board();
    if (board.unowned.empty()) {
        std::printf("unowned accesses: none\n");
    } else {
        std::printf("unowned accesses: %zu\n", board.unowned.size());
        for (size_t i = 0; i < board.unowned.size() && i < UNOWNED_SHOWN; ++i) {
            const sim::Access& a = board.unowned[i];
            if (a.write) {
                std::printf("  write%u 0x%08x = 0x%08x\n", 8 * a.size, a.addr, a.value);
            } else {
                std::printf("  read%u  0x%08x\n", 8 * a.size, a.addr);
            }
        }
        if (board.unowned.size() > UNOWNED_SHOWN) std::printf("  ...\n");
    }
    if (board.violations.empty()) {
        std::printf("violations: none\n");
    } else {
        std::printf("violations: %zu\n", board.violations.size());
        for (const std::string& v : board.violations) std::printf("  %s\n", v.c_str());
    }
    std::printf("flash operations: %" PRIu64 " (programs and erases)\n", stop.flash_ops);
    emu::print_nand_time(stdout, board);
    std::fflush(stdout);
    return failed;
}

// The run's exit status, and the line that says why.
int outcome(const emu::Stop& stop, size_t violations, const std::vector<std::string>& failed,
            std::string& line) {
    int status = EXIT_DONE;
    switch (stop.kind) {
    case emu::StopKind::Done:
        line = "reached its breakpoint";
        break;
    case emu::StopKind::Budget:
        line = "the instruction budget ran out";
        status = EXIT_BUDGET;
        break;
    case emu::StopKind::PowerCut:
        line = "the power was cut after " + std::to_string(stop.flash_ops) +
               (stop.flash_ops == 1 ? " flash operation" : " flash operations");
        status = EXIT_POWER_CUT;
        break;
    default:
        line = "did not reach its breakpoint";
        status = EXIT_EXCEPTION;
        break;
    }
    if (!failed.empty()) {
        line += "; the result block reports failed partitions:";
        for (const std::string& name : failed) line += " " + name;
        status = std::max(status, EXIT_PARTITION_FAILED);
    } else if (stop.kind == emu::StopKind::Done) {
        line += "; the result block reports no failed partition";
    }
    if (violations) {
        line += "; " + std::to_string(violations) +
                (violations == 1 ? " violation recorded" : " violations recorded");
        status = std::max(status, EXIT_VIOLATION);
    }
    return status;
}

// ---- interrupts ----------------------------------------------------------------
//
// SIGHUP, SIGINT and SIGTERM (sim::INTERRUPT_SIGNALS): before and during the
// run the handler only notes the signal, and the agent stops the emulated
// core at the next block it enters (stopping it from the handler would not
// be safe); the saves are then skipped. During the saves the handler removes
// every temporary file of them, says so and exits at once: no output has
// been renamed into place yet. The renames themselves run with the signals
// blocked, to the end.

volatile std::sig_atomic_t interrupted = 0;  // the signal that came, 0 for none
volatile std::sig_atomic_t saving = 0;       // the saves' temporary files are being written

// The outcome line of an interrupt, "... by SIGINT ... (exit 130)".
std::string interrupted_line(int sig, bool while_saving) {
    return std::string("outcome: interrupted by ") + sim::interrupt_signal_name(sig) +
           (while_saving ? " while saving" : "") +
           "; nothing saved, every output as it was before the run (exit " +
           std::to_string(128 + sig) + ")\n";
}

// The handler's lines, made before any signal is caught (it may not build
// strings itself): one per signal of sim::INTERRUPT_SIGNALS.
std::string saving_lines[std::size(sim::INTERRUPT_SIGNALS)];

extern "C" void on_interrupt(int sig) {
    if (!saving) {
        interrupted = sig;
        return;
    }
    sim::remove_temp_files();
    for (size_t i = 0; i < std::size(sim::INTERRUPT_SIGNALS); ++i) {
        if (sim::INTERRUPT_SIGNALS[i] != sig) continue;
        ssize_t n = write(STDOUT_FILENO, saving_lines[i].data(), saving_lines[i].size());
        (void)n;
    }
    _exit(128 + sig);
}

// Catches the interrupt signals, except one that the process was started
// with ignored (a command run in the background ignores SIGINT, one run
// under nohup SIGHUP).
void catch_interrupts() {
    for (size_t i = 0; i < std::size(sim::INTERRUPT_SIGNALS); ++i) {
        const int sig = sim::INTERRUPT_SIGNALS[i];
        saving_lines[i] = interrupted_line(sig, true);
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = on_interrupt;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(sig, &sa, nullptr);
    }
}

// ---- saves after the run -------------------------------------------------------

// What the run saves, where each goes; null for an output not asked for.
struct Saves {
    const char* flash = nullptr;
    sim::SdCard* card = nullptr;
    const char* card_image = nullptr;
    const char* raw_out = nullptr;
    const char* screens = nullptr;
};

// Saves every output of the run: each is written in full to a temporary file
// of its own first, then all are renamed into place together, so that one
// that cannot be written keeps none of the others from being saved, and an
// interrupt before the renames leaves every output as it was. Prints a line
// for each output saved, and one on stderr for each that is not; returns
// what went wrong for the outcome line ("" when nothing did).
std::string save_outputs(emu::Agent& agent, const emu::Stop& stop, const Saves& s) {
    struct Written {
        sim::AtomicFile file;
        std::string saved;  // the line once it is in place; "" for a screen
    };
    std::vector<Written> written;
    std::vector<std::string> not_saved;
    std::string err;
    auto write = [&](const std::string& path, const std::string& saved,
                     const std::function<bool(sim::AtomicFile&, std::string*)>& contents) {
        sim::AtomicFile f;
        if (f.open(path, &err) && contents(f, &err)) {
            written.push_back({std::move(f), saved});
        } else {
            std::fprintf(stderr, "flprog-emu: %s\n", err.c_str());
            not_saved.push_back(path);
        }
    };

    const sim::NandChip& chip = *agent.board().fio.chip();
    if (s.flash) {
        std::string line = std::string("flash saved to ") + s.flash;
        if (stop.kind == emu::StopKind::PowerCut) {
            line += " as the power cut left it";
        } else if (stop.kind != emu::StopKind::Done) {
            line += " as the run left it, although it did not reach its breakpoint";
        }
        write(s.flash, line, [&](sim::AtomicFile& f, std::string* e) { return chip.save(f, e); });
    }
    if (s.card) {
        write(s.card_image, std::string("card image saved to ") + s.card_image,
              [&](sim::AtomicFile& f, std::string* e) { return s.card->save(f, e); });
    }
    if (s.raw_out) {
        write(s.raw_out, std::string("raw image saved to ") + s.raw_out,
              [&](sim::AtomicFile& f, std::string* e) { return chip.save_raw(f, e); });
    }
    const std::vector<sim::St7585::Screen>& shown = agent.board().lcd.screens;
    if (s.screens) {
        for (size_t i = 0; i < shown.size(); ++i) {
            write(std::string(s.screens) + "/" + emu::screen_name(i + 1, shown.size()), "",
                  [&](sim::AtomicFile& f, std::string* e) {
                      return emu::write_screen_png(f, shown[i], emu::SCREEN_SCALE, e);
                  });
        }
    }

    sim::block_interrupt_signals();
    std::vector<std::string> screens_saved;
    for (Written& w : written) {
        if (!w.file.commit(&err)) {
            std::fprintf(stderr, "flprog-emu: %s\n", err.c_str());
            not_saved.push_back(w.file.path());
        } else if (!w.saved.empty()) {
            std::printf("%s\n", w.saved.c_str());
        } else {
            screens_saved.push_back(w.file.path().substr(std::strlen(s.screens) + 1));
        }
    }
    std::string problems;
    if (s.screens) {
        const std::vector<emu::ScreenNotRemoved> kept =
            emu::remove_earlier_screens(s.screens, shown.size());
        for (const emu::ScreenNotRemoved& k : kept) {
            std::fprintf(stderr, "flprog-emu: %s\n", k.error.c_str());
            problems += (problems.empty() ? "" : ", ") + k.path;
        }
        if (!kept.empty()) {
            problems = std::string(kept.size() == 1 ? "; an earlier run's screen not removed: "
                                                    : "; an earlier run's screens not removed: ") +
                       problems;
        }
        const size_t n = screens_saved.size();
        if (shown.empty()) {
            std::printf("screens: the panel showed none; nothing written to %s\n", s.screens);
        } else if (n < shown.size()) {
            std::printf("screens: %zu of %zu written to %s/\n", n, shown.size(), s.screens);
        } else if (n == 1) {
            std::printf("screens: 1 written to %s/%s\n", s.screens, screens_saved[0].c_str());
        } else {
            std::printf("screens: %zu written to %s/ (%s to %s, in the run's order)\n", n,
                        s.screens, screens_saved.front().c_str(), screens_saved.back().c_str());
        }
    }
    if (!not_saved.empty()) {
        std::string list;
        for (const std::string& p : not_saved) list += (list.empty() ? "" : ", ") + p;
        problems = "; not saved: " + list + problems;
    }
    return problems;
}

}  // namespace

static int run_main(int argc, char** argv) {
    // Past a file-size limit (ulimit -f) a write then fails with "File too
    // large" and its save is reported as one on a full disk is, rather than
    // the process being killed with its temporary files left.
    ::signal(SIGXFSZ, SIG_IGN);
    emu::Options options;
    const char* image = nullptr;
    const char* flash = nullptr;
    const char* screens = nullptr;
    const char* card_image = nullptr;
    std::vector<AdcSetting> adc;
    emu::NandOptions nand;
    emu::SingleOptions single;
    std::string err;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value = nullptr;
        Match m;
        emu::OptionParse np = emu::parse_nand_option(argc, argv, i, nand, &err);
        if (np == emu::OptionParse::Taken) continue;
        if (np == emu::OptionParse::Bad) {
            std::fprintf(stderr, "flprog-emu: %s\n", err.c_str());
            return EXIT_USAGE;
        }
        if ((m = option_value("--flash", argc, argv, i, value, &single)) != Match::No) {
            if (m == Match::Bad) return EXIT_USAGE;
            if (!*value) {
                std::fprintf(stderr, "flprog-emu: --flash wants a file name\n");
                return EXIT_USAGE;
            }
            flash = value;
        } else if ((m = option_value("--nand", argc, argv, i, value, &single)) != Match::No) {
            if (m == Match::Bad) return EXIT_USAGE;
            if (!parse_nand(value, options.nand)) {
                std::fprintf(stderr,
                             "flprog-emu: --nand wants ID:DIES:BLOCKS:PAGES:MAIN:SPARE, 1 to 4 "
                             "dies, 512 + 16 or 2048 + 64 byte pages\n");
                return EXIT_USAGE;
            }
        } else if ((m = option_value("--power-cut", argc, argv, i, value, &single)) != Match::No) {
            if (m == Match::Bad) return EXIT_USAGE;
            if (!parse_count(value, options.power_cut)) {
                std::fprintf(stderr,
                             "flprog-emu: --power-cut wants a positive number of flash "
                             "operations\n");
                return EXIT_USAGE;
            }
        } else if ((m = option_value("--screens", argc, argv, i, value, &single)) != Match::No) {
            if (m == Match::Bad) return EXIT_USAGE;
            if (!*value) {
                std::fprintf(stderr, "flprog-emu: --screens wants a directory name\n");
                return EXIT_USAGE;
            }
            screens = value;
        } else if ((m = option_value("--adc", argc, argv, i, value)) != Match::No) {
            if (m == Match::Bad) return EXIT_USAGE;
            AdcSetting a;
            if (!parse_adc(value, a.chan, a.value)) {
                std::fprintf(stderr,
                             "flprog-emu: --adc wants CHAN=VALUE, a channel 0 to 7 and a value "
                             "0 to 4095 (decimal or 0x hex), not %s\n",
                             value);
                return EXIT_USAGE;
            }
            for (const AdcSetting& earlier : adc) {
                if (earlier.chan == a.chan) {
                    std::fprintf(stderr, "flprog-emu: --adc channel %u given twice\n", a.chan);
                    return EXIT_USAGE;
                }
            }
            adc.push_back(a);
        } else if ((m = option_value("--boot", argc, argv, i, value, &single)) != Match::No) {
            if (m == Match::Bad) return EXIT_USAGE;
            if (std::strcmp(value, "nand") == 0) {
                options.boot_straps = 0;
            } else if (std::strcmp(value, "sd") == 0) {
                options.boot_straps = emu::BOOT_STRAPS_SD;
            } else {
                std::fprintf(stderr, "flprog-emu: --boot wants nand or sd, not %s\n", value);
                return EXIT_USAGE;
            }
        } else if ((m = option_value("--card-image", argc, argv, i, value, &single)) != Match::No) {
            if (m == Match::Bad) return EXIT_USAGE;
            if (!*value) {
                std::fprintf(stderr, "flprog-emu: --card-image wants a file name\n");
                return EXIT_USAGE;
            }
            card_image = value;
        } else if ((m = option_value("--card", argc, argv, i, value)) != Match::No) {
            if (m == Match::Bad) return EXIT_USAGE;
            emu::Options::Card card;
            if (!parse_card(value, card)) {
                std::fprintf(stderr,
                             "flprog-emu: --card wants SLOT:TYPE:SIZE, slot 3, 4 or 11, type "
                             "sdv1, sdsc, sdhc, mmc3 or mmc4 and a size in sectors (or M, G) "
                             "that the type can have (sdv1 and sdsc up to 4G, mmc3 up to 2G, "
                             "sdhc in steps of 1024 sectors), not %s\n",
                             value);
                return EXIT_USAGE;
            }
            if (!options.cards.empty()) {
                std::fprintf(stderr, "flprog-emu: one --card only\n");
                return EXIT_USAGE;
            }
            options.cards.push_back(card);
        } else if ((m = option_value("--budget", argc, argv, i, value, &single)) != Match::No) {
            if (m == Match::Bad) return EXIT_USAGE;
            if (!parse_count(value, options.budget)) {
                std::fprintf(stderr, "flprog-emu: --budget wants a positive instruction count\n");
                return EXIT_USAGE;
            }
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            usage(stdout);
            return EXIT_DONE;
        } else if (arg[0] == '-' && arg[1]) {
            std::fprintf(stderr, "flprog-emu: unknown option %s (--help lists the options)\n", arg);
            return EXIT_USAGE;
        } else if (image) {
            std::fprintf(stderr, "flprog-emu: one image only, not also %s\n", arg);
            return EXIT_USAGE;
        } else {
            image = arg;
        }
    }
    if (!image) {
        usage(stderr);
        return EXIT_USAGE;
    }

    if (!emu::check_nand_files(nand, image, flash ? flash : "", &err) ||
        !emu::check_nand_part(nand, options.nand, &err)) {
        std::fprintf(stderr, "flprog-emu: %s\n", err.c_str());
        return EXIT_USAGE;
    }

    // A screen would be written over such a file, or remove it as an
    // earlier run's screen: an input would be lost, an output not kept.
    const std::pair<const char*, const char*> files[] = {
        {"the program image", image},
        {"--raw-in", nand.raw_in.empty() ? nullptr : nand.raw_in.c_str()},
        {"--flash", flash},
        {"--raw-out", nand.raw_out.empty() ? nullptr : nand.raw_out.c_str()},
        {"--card-image", card_image}};
    for (const auto& f : files) {
        std::string link;
        bool hard = false;
        if (!screens || !f.second || !emu::is_screen_path(screens, f.second, &link, &hard)) {
            continue;
        }
        if (link.empty()) {
            std::fprintf(stderr,
                         "flprog-emu: %s %s names a screen in the --screens directory, which the "
                         "run writes over or removes; give another file\n",
                         f.first, f.second);
        } else if (hard) {
            std::fprintf(stderr,
                         "flprog-emu: %s %s: %s in the --screens directory is another name of "
                         "that file (a hard link), which the run would replace with a screen or "
                         "remove as an earlier one; give another file\n",
                         f.first, f.second, link.c_str());
        } else {
            std::fprintf(stderr,
                         "flprog-emu: %s %s is named by %s, a link in the --screens directory, "
                         "through which the run may write a screen over it; give another file\n",
                         f.first, f.second, link.c_str());
        }
        return EXIT_USAGE;
    }

    if (screens && !emu::screens_apart(screens, &err)) {
        std::fprintf(stderr, "flprog-emu: %s\n", err.c_str());
        return EXIT_USAGE;
    }

    if (card_image && options.cards.empty()) {
        std::fprintf(stderr, "flprog-emu: --card-image wants a card (--card SLOT:TYPE:SIZE)\n");
        return EXIT_USAGE;
    }
    if (card_image &&
        (same_file(card_image, image) || (flash && same_file(card_image, flash)) ||
         (!nand.raw_in.empty() && same_file(card_image, nand.raw_in.c_str())) ||
         (!nand.raw_out.empty() && same_file(card_image, nand.raw_out.c_str())))) {
        std::fprintf(stderr, "flprog-emu: --card-image may not name the program image, the "
                             "flash file or a raw NAND image\n");
        return EXIT_USAGE;
    }

    // An output whose folder --screens makes before the run is taken as if
    // that folder existed: it is checked once made, by the saves. One that
    // names a directory --screens makes is refused as an existing one is.
    auto check_output = [&](const std::string& path) {
        if (screens && emu::is_made_screen_dir(screens, path)) {
            throw emu::LoadError(path + ": is a directory");
        }
        if (!screens || !emu::made_with_screen_dir(screens, path)) {
            emu::Agent::check_flash_path(path);
        }
    };

    options.console = console_byte;
    options.interrupt = &interrupted;
    catch_interrupts();
    try {
        emu::Agent agent(options);
        agent.load_file(image);
        if (flash) {
            check_output(flash);
            struct stat st;
            if (stat(flash, &st) == 0) agent.load_flash(flash);
        }
        if (!nand.raw_out.empty()) check_output(nand.raw_out);
        sim::SdCard* card = nullptr;
        if (card_image) {
            card = agent.board().card_in(options.cards[0].slot);
            check_output(card_image);
            struct stat st;
            if (stat(card_image, &st) == 0) {
                std::string why = card->load(card_image);
                if (!why.empty()) throw emu::LoadError(why);
            }
        }
        // After the flash load: loaded contents replace the markers that the
        // bad- and worn-block options write.
        if (!emu::apply_nand_options(nand, *agent.board().fio.chip(), &err)) {
            std::fprintf(stderr, "flprog-emu: %s\n", err.c_str());
            return EXIT_USAGE;
        }
        // Made once everything else has been accepted, so that refused input
        // leaves no directory behind.
        if (screens && !emu::prepare_screen_dir(screens, &err)) {
            std::fprintf(stderr, "flprog-emu: %s\n", err.c_str());
            return EXIT_USAGE;
        }
        for (const AdcSetting& a : adc) agent.board().adc.set_channel(a.chan, a.value);
        emu::Stop stop = agent.run();
        std::vector<std::string> failed = report(agent, stop);
        std::string line;
        int status = outcome(stop, agent.board().violations.size(), failed, line);

        // From here on a signal ends the process in the handler; one that
        // came before skips the saves.
        saving = 1;
        if (int sig = interrupted) {
            std::fputs(interrupted_line(sig, false).c_str(), stdout);
            std::fflush(stdout);
            return 128 + sig;
        }
        Saves saves;
        saves.flash = flash;
        saves.card = card;
        saves.card_image = card_image;
        saves.raw_out = nand.raw_out.empty() ? nullptr : nand.raw_out.c_str();
        saves.screens = screens;
        std::string problems = save_outputs(agent, stop, saves);
        if (!problems.empty()) {
            line += problems;
            status = EXIT_USAGE;
        }
        std::printf("outcome: %s (exit %d)\n", line.c_str(), status);
        std::fflush(stdout);
        return status;
    } catch (const emu::LoadError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "flprog-emu: %s\n", e.what());
        return EXIT_USAGE;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "flprog-emu: %s\n", e.what());
        return EXIT_EXCEPTION;
    }
}

int main(int argc, char** argv) {
    const int status = run_main(argc, argv);
    // The report is an output too: one cut short (stdout on a full disk or
    // past a file-size limit) fails the run as a file not saved does.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "flprog-emu: the report could not all be written to stdout\n");
        return status >= 128 ? status : EXIT_USAGE;
    }
    return status;
}
