// The full sample update on the emulated board, timed.
//
// Runs the board image that `make run` runs (the sample firmware set on a
// blank default NAND part) through the loading agent a few times and prints
// the wall time of the emulation, the emulated instruction count, the
// board's virtual time, and the NAND part's modeled busy time beside the
// chip limit of the same operations (sim::NandChip::chip_limit_ns: the
// array times and bus cycles of exactly those operations, nothing between
// them), split by kind of operation. The ratio of busy time to the limit
// shows what the driver adds on the chip (command, address and status
// cycles); the operation counts show what the sequences ask of it.
//
// A plain program, not a test: run it and read what it prints.
//   update_bench [IMAGE.bin] [RUNS]
//   update_bench --help
// Bad arguments (an unknown option, a RUNS that is not a positive whole
// number, a third argument) get one line and exit status 1.
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "emu/agent.h"

namespace {

constexpr int DEFAULT_RUNS = 5;

double ms(uint64_t ns) { return static_cast<double>(ns) / 1e6; }

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: update_bench [IMAGE.bin] [RUNS]\n"
                 "  runs the full update of IMAGE.bin (default %s) RUNS times (default %d)\n"
                 "  on a blank default NAND part and prints the wall time, the emulated\n"
                 "  instruction count, the board's virtual time and the NAND part's modeled\n"
                 "  busy time beside the chip limit of the same operations\n"
                 "exit status: 0 every run reached its breakpoint; 1 bad arguments, an image\n"
                 "  that cannot be loaded, or a run that stopped elsewhere\n",
                 BOARD_IMAGE, DEFAULT_RUNS);
}

// A positive whole number in decimal that fits an int.
bool parse_runs(const char* s, int& out) {
    if (!*s) return false;
    long long v = 0;
    for (const char* p = s; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        if (v > INT_MAX) return false;
    }
    if (v < 1) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string image = BOARD_IMAGE;
    int runs = DEFAULT_RUNS;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            usage(stdout);
            return 0;
        }
        if (arg[0] == '-' && arg[1]) {
            std::fprintf(stderr, "update_bench: unknown option %s (usage: update_bench [IMAGE.bin] [RUNS])\n",
                         arg);
            return 1;
        }
        if (positional == 0) {
            image = arg;
        } else if (positional == 1) {
            if (!parse_runs(arg, runs)) {
                std::fprintf(stderr, "update_bench: RUNS wants a positive whole number, not '%s'\n", arg);
                return 1;
            }
        } else {
            std::fprintf(stderr,
                         "update_bench: one IMAGE.bin and one RUNS at most, not also '%s' (usage: "
                         "update_bench [IMAGE.bin] [RUNS])\n",
                         arg);
            return 1;
        }
        ++positional;
    }

    double best_s = 0, total_s = 0;
    uint64_t instructions = 0, virtual_ns = 0;
    sim::NandWork work;
    sim::NandOps ops;
    uint64_t limit_ns = 0, limit_main_ns = 0, limit_spare_ns = 0, limit_erase_ns = 0;
    for (int i = 0; i < runs; ++i) {
        emu::Agent agent;
        try {
            agent.load_file(image);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "update_bench: %s\n", e.what());
            return 1;
        }
        const auto t0 = std::chrono::steady_clock::now();
        const emu::Stop stop = agent.run();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (stop.kind != emu::StopKind::Done) {
            std::fprintf(stderr, "update_bench: the run stopped: %s\n", emu::describe(stop).c_str());
            return 1;
        }
        best_s = i == 0 || s < best_s ? s : best_s;
        total_s += s;
        instructions = stop.instructions;
        virtual_ns = agent.board().time.now_ns();
        const sim::NandChip& chip = *agent.board().fio.chip();
        work = chip.work();
        ops = work;
        limit_ns = chip.chip_limit_ns(ops);
        sim::NandOps part;
        part.page_programs = ops.page_programs;
        part.page_reads = ops.page_reads;
        limit_main_ns = chip.chip_limit_ns(part);
        part = {};
        part.spare_programs = ops.spare_programs;
        part.spare_reads = ops.spare_reads;
        limit_spare_ns = chip.chip_limit_ns(part);
        part = {};
        part.erases = ops.erases;
        limit_erase_ns = chip.chip_limit_ns(part);
    }

    std::printf("full sample update (%s), %d runs\n", image.c_str(), runs);
    std::printf("  wall time: best %.3f s, mean %.3f s; %.0f M emulated instructions a second\n",
                best_s, total_s / runs, static_cast<double>(instructions) / best_s / 1e6);
    std::printf("  emulated instructions: %llu\n", static_cast<unsigned long long>(instructions));
    std::printf("  virtual time on the board: %.3f ms\n", ms(virtual_ns));
    std::printf("  NAND operations: %llu page programs, %llu page reads, %llu erases, %llu spare"
                " programs, %llu spare reads\n",
                static_cast<unsigned long long>(ops.page_programs),
                static_cast<unsigned long long>(ops.page_reads),
                static_cast<unsigned long long>(ops.erases),
                static_cast<unsigned long long>(ops.spare_programs),
                static_cast<unsigned long long>(ops.spare_reads));
    std::printf("  modeled NAND time %.3f ms (array %.3f ms, bus %.3f ms); chip limit of the same"
                " operations %.3f ms; ratio %.3f\n",
                ms(work.busy_ns()), ms(work.array_ns), ms(work.bus_ns), ms(limit_ns),
                limit_ns ? static_cast<double>(work.busy_ns()) / static_cast<double>(limit_ns) : 0.0);
    std::printf("  chip limit by kind: page programs and reads %.3f ms, erases %.3f ms, spare"
                " areas %.3f ms\n",
                ms(limit_main_ns), ms(limit_erase_ns), ms(limit_spare_ns));
    return 0;
}
