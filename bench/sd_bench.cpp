// Throughput and register cost of the SD/MMC host driver on the simulated
// board.
//
// Identifies an SDHC card of 1 GiB in slot 3 (4-bit bus at the 24 MHz data
// clock), writes 64 MiB through sdmmc_write_sector in requests of 2048
// sectors (the driver cuts them into pieces of one 512 KB window), reads it
// all back with sdmmc_read_sector and compares. Prints the wall-clock
// throughput of the simulation in sectors per second, the virtual time the
// transfers take on the modelled bus, and the register accesses per 512 KB
// window. The read's 2 ms pause at every poll of its data phase dominates
// its virtual time and its accesses (timer 3 is polled through the pause).
//
// A plain program, not a test: run it and read what it prints.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "sdmmc/sdmmc.h"
#include "sim/board.h"
#include "sim/dram.h"

namespace {

constexpr uint32_t TOTAL = 64u << 20;
constexpr uint32_t SECTORS = TOTAL / 512;
constexpr uint32_t REQUEST = 2048;
constexpr uint32_t WINDOW = 512u << 10;
constexpr uint32_t SRC = 0xc1000000;
constexpr uint32_t DST = 0xc6000000;

uint8_t* at(uint32_t addr) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(addr)); }

struct Pass {
    double wall_s;
    uint64_t virtual_ns;
    uint64_t accesses;
    bool ok;
};

template <class F>
Pass run(sim::Board& board, uint64_t& accesses, F f) {
    Pass p{};
    const uint64_t a0 = accesses, t0 = board.time.now_ns();
    const auto w0 = std::chrono::steady_clock::now();
    p.ok = true;
    for (uint32_t s = 0; s < SECTORS && p.ok; s += REQUEST) p.ok = f(s) == 0;
    p.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    p.virtual_ns = board.time.now_ns() - t0;
    p.accesses = accesses - a0;
    return p;
}

void report(const char* what, const Pass& p) {
    const double windows = double(TOTAL) / WINDOW;
    std::printf("%s: %s\n", what, p.ok ? "ok" : "FAILED");
    std::printf("  %.0f sectors/s (simulation, wall clock %.2f s); virtual %.2f s on the bus"
                " (%.0f sectors/s, %.1f MiB/s)\n",
                SECTORS / p.wall_s, p.wall_s, p.virtual_ns / 1e9, SECTORS / (p.virtual_ns / 1e9),
                (TOTAL / 1048576.0) / (p.virtual_ns / 1e9));
    std::printf("  register accesses per 512 KB window: %.0f\n", p.accesses / windows);
}

}  // namespace

int main() {
    sim::Board board;
    sim::set_current_board(&board);
    board.dram = sim::map_dram_in_place();
    if (!board.dram) return 1;
    uint64_t accesses = 0;
    board.on_access = [&](const sim::Access&) { ++accesses; };

    sim::CardConfig c;
    c.type = sim::CardType::SDHC;
    c.sectors = 2097152;
    board.insert_card(3, c);
    if (sdmmc_init(3, 0) != 0) {
        std::printf("identification failed\n%s", board.uart.tx.c_str());
        return 1;
    }
    for (uint32_t i = 0; i < TOTAL; ++i) at(SRC)[i] = uint8_t(i * 13 + (i >> 9));
    std::memset(at(DST), 0, TOTAL);

    Pass w = run(board, accesses,
                 [](uint32_t s) { return sdmmc_write_sector(s, REQUEST, at(SRC + s * 512)); });
    Pass r = run(board, accesses,
                 [](uint32_t s) { return sdmmc_read_sector(s, REQUEST, at(DST + s * 512)); });
    r.ok &= std::memcmp(at(SRC), at(DST), TOTAL) == 0;
    std::printf("SD/MMC driver, 64 MiB on an SDHC card, %u-sector requests, %u-bit bus at %u Hz\n",
                REQUEST, board.sd0.bus_width(), board.rct.sd_hz());
    report("write", w);
    report("read back", r);
    std::printf("transfers: %zu, DMA boundary pauses: %llu\n", board.sd0.transfers.size(),
                static_cast<unsigned long long>(board.sd0.dma_pauses));
    return w.ok && r.ok ? 0 : 1;
}
