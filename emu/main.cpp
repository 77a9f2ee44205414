// flprog-emu: run a program image on the emulated board, as the debugger
// would on the real one.
//
//   flprog-emu [--budget N] [--flash FILE] [--nand CHIP] IMAGE.bin
//
// The console goes to stdout as it is sent, byte for byte; then where the run
// stopped, the result block (as words, then decoded one row per partition),
// and what the board's models objected to.
//
// --flash FILE starts the NAND part from the contents in FILE when it exists
// (erased otherwise) and writes the contents back there after the run, so
// that a run can start from the flash that an earlier one left. --nand CHIP
// puts another part on the board: ID:DIES:BLOCKS:PAGES:MAIN:SPARE, the ID
// word in hex (maker first), then dies, blocks per die, pages per block and
// the main and spare bytes per page.
//
// Exit status: 0 the run reached `done`; 1 bad usage, an image or flash file
// that cannot be loaded, or a flash file that cannot be written; 2 the run
// ended anywhere else (a fault, another breakpoint, an emulator error); 3 the
// instruction budget ran out.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <sys/stat.h>

#include "emu/agent.h"
#include "emu/result.h"

namespace {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_USAGE = 1;
constexpr int EXIT_STOPPED = 2;
constexpr int EXIT_BUDGET = 3;
constexpr size_t UNOWNED_SHOWN = 8;

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: flprog-emu [--budget N] [--flash FILE] [--nand CHIP] IMAGE.bin\n"
                 "  --budget N    stop after about N instructions (default %" PRIu64 ")\n"
                 "  --flash FILE  start the NAND part from FILE when it exists, and save\n"
                 "                its contents there after the run\n"
                 "  --nand CHIP   the NAND part, ID:DIES:BLOCKS:PAGES:MAIN:SPARE (default\n"
                 "                ecda1015:1:2048:64:2048:64)\n",
                 emu::DEFAULT_BUDGET);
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

// The value of an option given as "--name VALUE" or "--name=VALUE".
const char* option_value(const char* name, int argc, char** argv, int& i) {
    size_t n = std::strlen(name);
    if (std::strncmp(argv[i], name, n) != 0) return nullptr;
    if (argv[i][n] == '=') return argv[i] + n + 1;
    if (argv[i][n] == '\0') return i + 1 < argc ? argv[++i] : "";
    return nullptr;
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

bool console_at_line_start = true;

void console_byte(uint8_t b) {
    std::fputc(b, stdout);
    console_at_line_start = b == '\n';
    if (b == '\n') std::fflush(stdout);
}

void report(const emu::Agent& agent, const emu::Stop& stop) {
    if (!console_at_line_start) std::fputc('\n', stdout);
    std::printf("stopped: %s after %" PRIu64 " instructions\n", emu::describe(stop).c_str(),
                stop.instructions);

    try {
        std::vector<uint32_t> words = agent.result_block();
        std::printf("result block at 0x%08x:\n", agent.result_address());
        for (size_t i = 0; i < words.size(); ++i) {
            std::printf("  +0x%02zx  0x%08x\n", 4 * i, words[i]);
        }
        // The same block, one row per partition word.
        std::fputs(emu::format_result(emu::decode_result(words)).c_str(), stdout);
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
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    emu::Options options;
    const char* image = nullptr;
    const char* flash = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value = nullptr;
        if ((value = option_value("--flash", argc, argv, i))) {
            if (!*value) {
                std::fprintf(stderr, "flprog-emu: --flash wants a file name\n");
                return EXIT_USAGE;
            }
            flash = value;
        } else if ((value = option_value("--nand", argc, argv, i))) {
            if (!parse_nand(value, options.nand)) {
                std::fprintf(stderr,
                             "flprog-emu: --nand wants ID:DIES:BLOCKS:PAGES:MAIN:SPARE, 1 to 4 "
                             "dies, 512 + 16 or 2048 + 64 byte pages\n");
                return EXIT_USAGE;
            }
        } else if (std::strcmp(arg, "--budget") == 0 || std::strncmp(arg, "--budget=", 9) == 0) {
            const char* value = arg[8] == '=' ? arg + 9 : (i + 1 < argc ? argv[++i] : nullptr);
            if (!value || !parse_count(value, options.budget)) {
                std::fprintf(stderr, "flprog-emu: --budget wants a positive instruction count\n");
                return EXIT_USAGE;
            }
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            usage(stdout);
            return EXIT_DONE;
        } else if (arg[0] == '-' && arg[1]) {
            std::fprintf(stderr, "flprog-emu: unknown option %s\n", arg);
            usage(stderr);
            return EXIT_USAGE;
        } else if (image) {
            std::fprintf(stderr, "flprog-emu: one image only\n");
            usage(stderr);
            return EXIT_USAGE;
        } else {
            image = arg;
        }
    }
    if (!image) {
        usage(stderr);
        return EXIT_USAGE;
    }

    options.console = console_byte;
    try {
        emu::Agent agent(options);
        agent.load_file(image);
        struct stat st;
        if (flash && stat(flash, &st) == 0) agent.load_flash(flash);
        emu::Stop stop = agent.run();
        report(agent, stop);
        if (flash) {
            try {
                agent.save_flash(flash);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "flprog-emu: %s\n", e.what());
                return EXIT_USAGE;
            }
        }
        switch (stop.kind) {
        case emu::StopKind::Done:
            return EXIT_DONE;
        case emu::StopKind::Budget:
            return EXIT_BUDGET;
        default:
            return EXIT_STOPPED;
        }
    } catch (const emu::LoadError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "flprog-emu: %s\n", e.what());
        return EXIT_USAGE;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "flprog-emu: %s\n", e.what());
        return EXIT_STOPPED;
    }
}
