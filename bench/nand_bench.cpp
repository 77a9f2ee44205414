// Throughput and register cost of the NAND driver on the simulated board.
//
// Programs 64 MiB through the driver onto the board's NAND part (the
// simulated 256 MiB part with 2048-byte pages and controller ECC), reads it
// all back and compares it, twice: page by page as the programming loop does
// (erase a block, then program one page and read it back, page after page),
// and with one transfer per block. Prints the wall-clock throughput of the
// simulation; the virtual time per page, the part's modeled busy time in it
// (array time and bus cycles, sim/nand_timing.h: the completion flags arrive
// only when it has passed) beside the chip limit of the same operations, and
// what remains, the register traffic outside the part's time (each access
// costs sim::Board::ACCESS_NS); and the register accesses and cache
// operations per page.
//
// A plain program, not a test: run it and read what it prints.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

#include "nand/bbt.h"
#include "nand/flnand.h"
#include "nand/nand.h"
#include "nand/nand_id.h"
#include "sim/board.h"
#include "sim/dram.h"

namespace {

constexpr uint32_t TOTAL = 64u << 20;
// Source and read-back areas in the DRAM window.
constexpr uint32_t SRC = 0xc1000000;
constexpr uint32_t DST = 0xc6000000;

uint8_t* at(uint32_t addr) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(addr)); }

// Register accesses and cache operations of one kind of call.
struct Cost {
    uint64_t calls = 0;
    uint64_t accesses = 0;
    uint64_t cache_ops = 0;
};

struct Meter {
    sim::Board& board;
    uint64_t accesses = 0;

    template <class F>
    int32_t run(Cost& cost, F f) {
        const uint64_t a0 = accesses;
        board.cpu.ops.clear();
        const int32_t r = f();
        cost.calls++;
        cost.accesses += accesses - a0;
        cost.cache_ops += board.cpu.ops.size();
        return r;
    }
};

struct Result {
    double wall_s;
    uint64_t virtual_ns;
    uint64_t busy_ns;   // the part's modeled time
    uint64_t limit_ns;  // the chip limit of the same operations
    Cost erase, prog, read;
    bool ok;
};

double per(uint64_t n, uint64_t d) { return d ? static_cast<double>(n) / static_cast<double>(d) : 0; }

Result pass(sim::Board& board, Meter& m, uint32_t pages_per_call) {
    const uint32_t ms = flnand.main_size;
    const uint32_t ppb = flnand.pages_per_block;
    const uint32_t blocks = TOTAL / flnand.block_size;
    std::memset(at(DST), 0, TOTAL);
    Result r{};
    r.ok = true;
    const sim::NandChip& chip = *board.fio.chip();
    const sim::NandWork work0 = chip.work();
    const uint64_t t0 = board.time.now_ns();
    const auto w0 = std::chrono::steady_clock::now();
    for (uint32_t b = 0; b < blocks && r.ok; ++b) {
        r.ok &= m.run(r.erase, [&] { return nand_erase_block(b); }) == 0;
        for (uint32_t p = 0; p < ppb && r.ok; p += pages_per_call) {
            const uint32_t off = (b * ppb + p) * ms;
            r.ok &= m.run(r.prog, [&] { return nand_prog_pages(b, p, pages_per_call, at(SRC + off)); }) == 0;
            r.ok &= m.run(r.read, [&] { return nand_read_pages(b, p, pages_per_call, at(DST + off), 1); }) == 0;
        }
    }
    r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    r.virtual_ns = board.time.now_ns() - t0;
    const sim::NandWork& work = chip.work();
    r.busy_ns = work.busy_ns() - work0.busy_ns();
    sim::NandOps ops;
    ops.page_programs = work.page_programs - work0.page_programs;
    ops.page_reads = work.page_reads - work0.page_reads;
    ops.erases = work.erases - work0.erases;
    ops.spare_programs = work.spare_programs - work0.spare_programs;
    ops.spare_reads = work.spare_reads - work0.spare_reads;
    r.limit_ns = chip.chip_limit_ns(ops);
    r.ok &= std::memcmp(at(SRC), at(DST), TOTAL) == 0;
    return r;
}

void report(const char* title, const Result& r) {
    const uint64_t pages = TOTAL / flnand.main_size;
    const double mib = TOTAL / 1048576.0;
    const double pages_per_block = flnand.pages_per_block;
    std::printf("%s: %s\n", title, r.ok ? "all data read back equal" : "FAILED");
    std::printf("  throughput: %.1f MiB/s programmed and read back (simulation, wall clock %.2f s)\n",
                mib / r.wall_s, r.wall_s);
    std::printf("  virtual time per page %.2f us: the part's modeled time %.2f us (chip limit"
                " %.2f us, ratio %.3f), register time outside it %.2f us at %llu ns per access\n",
                per(r.virtual_ns, pages) / 1000.0, per(r.busy_ns, pages) / 1000.0,
                per(r.limit_ns, pages) / 1000.0, per(r.busy_ns, r.limit_ns),
                per(r.virtual_ns - r.busy_ns, pages) / 1000.0,
                static_cast<unsigned long long>(sim::Board::ACCESS_NS));
    std::printf("  register accesses per page: program %.1f, read %.1f, erase %.1f"
                " (%.0f per block); %.1f in all\n",
                per(r.prog.accesses, pages), per(r.read.accesses, pages),
                per(r.erase.accesses, pages), per(r.erase.accesses, r.erase.calls),
                per(r.prog.accesses + r.read.accesses + r.erase.accesses, pages));
    std::printf("  calls: %llu erases, %llu programs, %llu reads of %.0f page(s) each\n",
                static_cast<unsigned long long>(r.erase.calls),
                static_cast<unsigned long long>(r.prog.calls),
                static_cast<unsigned long long>(r.read.calls), pages_per_block * r.erase.calls / r.prog.calls);
    std::printf("  cache operations per call: program %.1f, read %.1f, erase %.1f\n",
                per(r.prog.cache_ops, r.prog.calls), per(r.read.cache_ops, r.read.calls),
                per(r.erase.cache_ops, r.erase.calls));
}

}  // namespace

int main() {
    sim::Board board;
    sim::set_current_board(&board);
    board.dram = sim::map_dram_in_place();
    if (!board.dram) return 1;
    Meter meter{board};
    board.on_access = [&meter](const sim::Access&) { ++meter.accesses; };

    std::mt19937 rng(64);
    for (uint32_t i = 0; i < TOTAL; i += 4) {
        const uint32_t v = rng();
        std::memcpy(at(SRC + i), &v, 4);
    }

    // Start-up as the program does it: identify the part, set the
    // controller up and build the bad-block table.
    nand_init();
    nand_reset();
    nand_scan_bbt();
    const sim::NandChipConfig& c = board.fio.chip()->config();
    std::printf("NAND driver benchmark: 64 MiB on the simulated part (ID %08x, %u blocks of %u pages"
                " of %u + %u bytes), controller ECC %s\n",
                c.id_word(), c.blocks(), c.pages_per_block, c.main_size, c.spare_size,
                nand_db_id < 0 || G_nand_db[nand_db_id]->ecc_mode ? "on" : "off");

    const Result by_page = pass(board, meter, 1);
    report("page by page (erase each block, then program and read back each page)", by_page);
    const Result by_block = pass(board, meter, flnand.pages_per_block);
    report("one transfer per block (erase, program the block, read it back)", by_block);

    const bool clean = board.violations.empty();
    if (!clean) std::printf("model violations: %zu, first: %s\n", board.violations.size(),
                            board.violations[0].c_str());
    sim::set_current_board(nullptr);
    return by_page.ok && by_block.ok && clean ? 0 : 1;
}
