// The NAND controller driver against the model of the flash I/O block and a
// NAND part: register sequences, refusals, the write-protect line, the
// completion polls (also with the flags arriving in a staggered order), the
// controller-ECC re-check, the multi-block and byte-range reads, and a
// four-die part end to end.
#include "nand/nand.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bld/armcache.h"
#include "bld/cache.h"
#include "bld/reg.h"
#include "board_fixture.h"
#include "nand_fixture.h"
#include "engine/spare.h"
#include "nand/bbt.h"
#include "nand/ecc.h"
#include "nand/flnand.h"
#include "nand/nor.h"
#include "sim/dram.h"
#include "sim/fio.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::Fio;
using sim::NandChip;

constexpr uint32_t NAND = Fio::NAND_BASE;
constexpr uint32_t DMA = Fio::DMA_BASE;
constexpr uint32_t CONTROL = 0x03e00150;
constexpr uint32_t WP = Fio::WP_PIN;

struct Geometry {
    const char* name;
    uint32_t main_size, spare_size, pages_per_block, blocks_per_die, dies;
};

const Geometry LARGE = {"2048-byte pages", 2048, 64, 64, 256, 1};
const Geometry SMALL = {"512-byte pages", 512, 16, 32, 256, 1};
const Geometry FOUR_DIES = {"four dies of 1 GiB", 2048, 64, 64, 8192, 4};

// One register access, with the virtual time and the write-protect level
// at that moment.
struct Traced {
    sim::Access a;
    uint64_t ns;
    bool wp;
};

// Page contents that differ per block, page and byte.
Bytes pattern(uint32_t block, uint32_t page, uint32_t size, uint32_t seed = 0) {
    Bytes b(size);
    for (uint32_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + page * 13 + block * 31 + seed + (i >> 8));
    return b;
}

class NandDriver : public BoardTest {
protected:
    NandDriver() {
        board.dram = sim::map_dram_in_place();
        configure(LARGE);
    }
    ~NandDriver() override {
        board.on_access = nullptr;
        EXPECT_TRUE(board.violations.empty()) << board.violations[0];
    }

    // A fresh part of geometry g; `prepare` sets up markers and faults that
    // the bad-block scan should see. With `scan`, the table is built and in
    // force; otherwise the table unit starts afresh.
    void configure(const Geometry& g, const std::function<void(NandChip&)>& prepare = {},
                   bool scan = true) {
        geo = g;
        chip = &board.fio.attach(sim::NandChipConfig::make(0xecda1015, g.dies, g.blocks_per_die,
                                                           g.pages_per_block, g.main_size,
                                                           g.spare_size));
        if (prepare) prepare(*chip);
        set_flnand_geometry(g.dies, g.blocks_per_die, g.pages_per_block, g.main_size,
                            g.spare_size);
        flnand.control = CONTROL;
        for (uint32_t i = 0; i < NAND_TIMING_WORDS; ++i) flnand.timing[i] = 0x01020304u * (i + 1);
        nand_bbt_init();
        nand_reset();
        if (scan) nand_scan_bbt();
        board.uart.tx.clear();
    }

    void start_trace() {
        trace.clear();
        board.on_access = [this](const sim::Access& a) {
            trace.push_back({a, board.time.now_ns(), board.gpio.level(WP)});
        };
    }
    void stop_trace() { board.on_access = nullptr; }

    // The writes to the NAND controller and DMA engine, in order.
    std::vector<std::pair<uint32_t, uint32_t>> fio_writes() const {
        std::vector<std::pair<uint32_t, uint32_t>> w;
        for (const Traced& t : trace) {
            if (!t.a.write) continue;
            if (t.a.addr - NAND < 0x1000 || t.a.addr - DMA < 0x1000) w.push_back({t.a.addr, t.a.value});
        }
        return w;
    }

    // The first traced write of `value` to `addr`, or nullptr.
    const Traced* write_of(uint32_t addr, uint32_t value) const {
        for (const Traced& t : trace)
            if (t.a.write && t.a.addr == addr && t.a.value == value) return &t;
        return nullptr;
    }

    // Main-area contents with the code the controller would have stored.
    void store(uint32_t block, uint32_t page, const Bytes& data) {
        chip->poke_main(block, page, 0, data);
        for (uint32_t k = 0; k < geo.main_size / 512; ++k) {
            uint8_t code[3];
            sim::ecc_sector(data.data() + 512 * k, code);
            const uint32_t off = geo.main_size == 512 ? 6 : 16 * k + 8;
            chip->poke_spare(block, page, off, Bytes(code, code + 3));
        }
    }

    // The status registers a finished operation leaves cleared.
    void expect_status_cleared(const std::string& what) {
        EXPECT_EQ(board.fio.reg(Fio::NAND_DONE), 0u) << what;
        EXPECT_EQ(board.fio.reg(Fio::FDMA_STATUS), 0u) << what;
        EXPECT_EQ(board.fio.dma_reg(Fio::DMA_INT_STATUS), 0u) << what;
        EXPECT_EQ(board.fio.dma_reg(Fio::DMA_CH0_STATUS), 0u) << what;
        EXPECT_FALSE(board.gpio.level(WP)) << what;
    }

    uint32_t addr(uint32_t block, uint32_t page) const {
        return (block * geo.pages_per_block + page) * geo.main_size;
    }

    Geometry geo{};
    NandChip* chip = nullptr;
    std::vector<Traced> trace;
};

// DMA buffers; the DRAM window is mapped in place, so these are reachable.
alignas(32) uint8_t g_main[8 * 2048 * 8];
alignas(32) uint8_t g_spare[64 * 64];

// ---- addresses ---------------------------------------------------------------

TEST_F(NandDriver, FlashAddressOfBlockAndPage) {
    configure(SMALL, {}, false);
    EXPECT_EQ(addr_from_block_page(2, 3), 0x8600u);
    configure(LARGE, {}, false);
    EXPECT_EQ(addr_from_block_page(1, 0), 0x20000u);
    flnand.blocks_per_bank = 8192;
    flnand.banks = 4;
    EXPECT_EQ(addr_from_block_page(4 * 8192 - 1, 63), 0xfffff800u);  // the last page of 4 GiB
    flnand.main_size = 4096;
    EXPECT_EQ(addr_from_block_page(1, 0), NAND_NO_ADDR);
}

// ---- refusals ---------------------------------------------------------------

TEST_F(NandDriver, RefusedCallsPrintTheirTextAndTouchNoRegister) {
    struct Case {
        const char* what;
        std::function<int32_t()> call;
        const char* text;  // "" for a silent refusal
    };
    const uint32_t ppb = LARGE.pages_per_block;
    const uint32_t past = LARGE.blocks_per_die;  // first block past the device
    const char* prog = "ERR: parameter error in nand_prog_pages()";
    const char* read = "ERR: parameter error in nand_read_pages()";
    const char* sprog = "ERR: parameter error in nand_prog_spare()";
    const char* sread = "ERR: parameter error in nand_read_spare()";
    const Case cases[] = {
        {"program page past the block", [&] { return nand_prog_pages(1, ppb, 1, g_main); }, prog},
        {"program count 0", [&] { return nand_prog_pages(1, 0, 0, g_main); }, prog},
        {"program run over the block end", [&] { return nand_prog_pages(1, ppb - 3, 4, g_main); }, prog},
        {"program more than a block", [&] { return nand_prog_pages(1, 0, ppb + 1, g_main); }, prog},
        {"program null buffer", [&] { return nand_prog_pages(1, 0, 1, nullptr); }, prog},
        {"read page past the block", [&] { return nand_read_pages(1, ppb, 1, g_main, 1); }, read},
        {"read count 0", [&] { return nand_read_pages(1, 0, 0, g_main, 1); }, read},
        {"read run over the block end", [&] { return nand_read_pages(1, 1, ppb, g_main, 1); }, read},
        {"read null buffer", [&] { return nand_read_pages(1, 0, 1, nullptr, 0); }, read},
        {"spare program page past", [&] { return nand_prog_spare(1, ppb, 1, g_spare); }, sprog},
        {"spare program run over", [&] { return nand_prog_spare(1, ppb - 1, 2, g_spare); }, sprog},
        {"spare program null", [&] { return nand_prog_spare(1, 0, 1, nullptr); }, sprog},
        {"spare read count 0", [&] { return nand_read_spare(1, 0, 0, g_spare); }, sread},
        {"spare read run over", [&] { return nand_read_spare(1, ppb - 2, 3, g_spare); }, sread},
        {"spare read null", [&] { return nand_read_spare(1, 0, 4, nullptr); }, sread},
        // A block past the device: refused without a text.
        {"erase past the device", [&] { return nand_erase_block(past); }, ""},
        {"erase far past the device", [&] { return nand_erase_block(0xffffffff); }, ""},
        {"program past the device", [&] { return nand_prog_pages(past, 0, 1, g_main); }, ""},
        {"read past the device", [&] { return nand_read_pages(past + 7, 0, 1, g_main, 1); }, ""},
        {"spare program past the device", [&] { return nand_prog_spare(past, 0, 1, g_spare); }, ""},
        {"spare read past the device", [&] { return nand_read_spare(past, 0, 1, g_spare); }, ""},
    };
    const uint64_t erases = chip->erases;
    for (const Case& c : cases) {
        board.uart.tx.clear();
        board.cpu.ops.clear();
        const uint64_t transfers = board.fio.transfers;
        start_trace();
        EXPECT_EQ(c.call(), -1) << c.what;
        stop_trace();
        EXPECT_EQ(board.uart.tx, c.text) << c.what;
        // The console's own registers are the only ones touched.
        for (const Traced& t : trace)
            EXPECT_EQ(t.a.addr & 0xfffff000u, 0x70005000u) << c.what << ": access to 0x" << std::hex
                                                            << t.a.addr;
        EXPECT_TRUE(board.cpu.ops.empty()) << c.what << ": cache maintenance";
        EXPECT_EQ(board.fio.transfers, transfers) << c.what;
    }
    EXPECT_EQ(chip->erases, erases);
}

TEST_F(NandDriver, PartWithNoAnsweringDieIsNeverDriven) {
    flnand.banks = 0;
    board.uart.tx.clear();
    start_trace();
    EXPECT_EQ(nand_erase_block(0), -1);
    EXPECT_EQ(nand_prog_pages(0, 0, 1, g_main), -1);
    EXPECT_EQ(nand_read_spare(0, 0, 1, g_spare), -1);
    stop_trace();
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(nand_is_init(), 0);
}

TEST_F(NandDriver, RunEndingAtTheBlockEndIsAccepted) {
    const uint32_t ppb = LARGE.pages_per_block;
    EXPECT_EQ(nand_prog_pages(3, ppb - 4, 4, g_main), 0);
    EXPECT_EQ(nand_read_pages(3, ppb - 4, 4, g_main, 1), 0);
    EXPECT_EQ(nand_prog_spare(3, 0, ppb, g_spare), 0);
    EXPECT_EQ(nand_read_spare(3, 0, ppb, g_spare), 0);
    EXPECT_EQ(board.uart.tx, "");
}

// ---- register sequences --------------------------------------------------------

TEST_F(NandDriver, MainAreaProgramSequence) {
    for (uint32_t i = 0; i < 2 * 2048; ++i) g_main[i] = static_cast<uint8_t>(i);
    const uint32_t buf = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_main));
    start_trace();
    ASSERT_EQ(nand_prog_pages(5, 6, 2, g_main), 0);
    stop_trace();
    const std::vector<std::pair<uint32_t, uint32_t>> head = {
        {NAND + Fio::FDMA_CTR, 0x00800000},
        {NAND + Fio::FIO_CTR, 0x11},
        {NAND + Fio::NAND_CTR, CONTROL | 0x04020000},
        {DMA + Fio::DMA_CH0_STATUS, 0},
        {DMA + Fio::DMA_CH0_SRC, buf},
        {DMA + Fio::DMA_CH0_DST, 0x60000000},
        {DMA + Fio::DMA_CH0_CTR, 4096 | 0x9e800000},
        {NAND + Fio::FDMA_ADDR, addr(5, 6)},
        {NAND + Fio::FDMA_CTR, 4096 | 0xc6800000},
        // after the poll
        {NAND + Fio::NAND_DONE, 0},
        {NAND + Fio::FDMA_STATUS, 0},
        {DMA + Fio::DMA_INT_STATUS, 0},
        {DMA + Fio::DMA_CH0_STATUS, 0},
        // the status command
        {NAND + Fio::NAND_STATUS, 0},
        {NAND + Fio::NAND_CMD, 0xc},
        {NAND + Fio::NAND_DONE, 0},
    };
    EXPECT_EQ(fio_writes(), head);
    EXPECT_TRUE(write_of(NAND + Fio::FDMA_CTR, 4096 | 0xc6800000u)->wp);
    EXPECT_FALSE(write_of(NAND + Fio::NAND_CMD, 0xc)->wp);
    EXPECT_EQ(board.fio.last.kind, Fio::Kind::MAIN_PROGRAM);
    EXPECT_TRUE(board.fio.last.ecc);
    EXPECT_EQ(board.fio.last.address, addr(5, 6));
    EXPECT_EQ(chip->main(5, 7), Bytes(g_main + 2048, g_main + 4096));
    expect_status_cleared("program");
}

TEST_F(NandDriver, MainAreaReadSequence) {
    store(9, 0, pattern(9, 0, 2048));
    const uint32_t buf = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_main));
    start_trace();
    ASSERT_EQ(nand_read_pages(9, 0, 1, g_main, 1), 0);
    stop_trace();
    const std::vector<std::pair<uint32_t, uint32_t>> want = {
        {NAND + Fio::FDMA_CTR, 0x00800000},
        {NAND + Fio::FIO_CTR, 0x15},
        {NAND + Fio::NAND_CTR, CONTROL | 0x04080400},
        {DMA + Fio::DMA_CH0_STATUS, 0},
        {DMA + Fio::DMA_CH0_SRC, 0x60000000},
        {DMA + Fio::DMA_CH0_DST, buf},
        {DMA + Fio::DMA_CH0_CTR, 2048 | 0xae800000},
        {NAND + Fio::FDMA_ADDR, addr(9, 0)},
        {NAND + Fio::FDMA_CTR, 2048 | 0x86800000},
        {DMA + Fio::DMA_INT_STATUS, 0},
        {DMA + Fio::DMA_CH0_STATUS, 0},
        {NAND + Fio::FDMA_STATUS, 0},
        {NAND + Fio::NAND_DONE, 0},
        {NAND + Fio::NAND_STATUS, 0},
        {NAND + Fio::NAND_CMD, 0xc},
        {NAND + Fio::NAND_DONE, 0},
    };
    EXPECT_EQ(fio_writes(), want);
    EXPECT_EQ(Bytes(g_main, g_main + 2048), pattern(9, 0, 2048));
    for (const Traced& t : trace) EXPECT_FALSE(t.wp) << "write-protect raised during a read";
    expect_status_cleared("read");
}

TEST_F(NandDriver, SpareTransferSequences) {
    struct Case {
        bool prog;
        uint32_t fio_ctr, start;
    } const cases[] = {{true, 0x10, 0xc1800000}, {false, 0x11, 0x81800000}};
    for (const Case& c : cases) {
        for (uint32_t i = 0; i < 2 * 64; ++i) g_spare[i] = c.prog ? static_cast<uint8_t>(0xf0 | i) : 0;
        start_trace();
        const int32_t r = c.prog ? nand_prog_spare(7, 2, 2, g_spare) : nand_read_spare(7, 2, 2, g_spare);
        stop_trace();
        ASSERT_EQ(r, 0);
        const std::vector<std::pair<uint32_t, uint32_t>> want = {
            {NAND + Fio::FIO_CTR, c.fio_ctr},
            {NAND + Fio::NAND_CTR, CONTROL | 0x0c000000},
            {DMA + Fio::DMA_CH0_DESC, 0},  // checked below
            {DMA + Fio::DMA_CH0_CTR, 0xc0000000},
            {NAND + Fio::FDMA_ADDR, addr(7, 2)},
            {NAND + Fio::FDMA_CTR, 128 | c.start},
            {NAND + Fio::NAND_DONE, 0},
            {NAND + Fio::FDMA_STATUS, 0},
            {DMA + Fio::DMA_INT_STATUS, 0},
            {DMA + Fio::DMA_CH0_STATUS, 0},
            {NAND + Fio::NAND_STATUS, 0},
            {NAND + Fio::NAND_CMD, 0xc},
            {NAND + Fio::NAND_DONE, 0},
        };
        auto got = fio_writes();
        ASSERT_EQ(got.size(), want.size()) << (c.prog ? "spare program" : "spare read");
        const uint32_t desc = got[2].second;
        EXPECT_EQ(desc % 32, 0u) << "descriptor on a cache line";
        got[2].second = 0;
        EXPECT_EQ(got, want);
        // The descriptor as the engine read it.
        const uint8_t* d = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(desc));
        auto word = [&](int off) {
            uint32_t v;
            std::memcpy(&v, d + off, 4);
            return v;
        };
        const uint32_t buf = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_spare));
        EXPECT_EQ(word(0), c.prog ? buf : 0x60000000u);
        EXPECT_EQ(word(4), c.prog ? 0x60000000u : buf);
        EXPECT_EQ(word(8), 0u);
        EXPECT_EQ(word(12), desc + 32);
        EXPECT_EQ(word(16), 128u);
        EXPECT_EQ(word(20), c.prog ? 0x01710003u : 0x01b10003u);
        EXPECT_NE(word(32) & (1u << 22), 0u);
        EXPECT_EQ(write_of(NAND + Fio::FDMA_CTR, 128 | c.start)->wp, c.prog);
        expect_status_cleared(c.prog ? "spare program" : "spare read");
    }
    Bytes stored = chip->spare(7, 2);
    const Bytes next = chip->spare(7, 3);
    stored.insert(stored.end(), next.begin(), next.end());
    EXPECT_EQ(Bytes(g_spare, g_spare + 128), stored);
}

TEST_F(NandDriver, EraseSequence) {
    chip->poke_main(12, 0, 0, Bytes(16, 0x00));
    start_trace();
    ASSERT_EQ(nand_erase_block(12), 0);
    stop_trace();
    const std::vector<std::pair<uint32_t, uint32_t>> want = {
        {NAND + Fio::FDMA_CTR, 0x00800000},
        {NAND + Fio::FIO_CTR, 1},
        {NAND + Fio::NAND_CTR, CONTROL},
        {NAND + Fio::NAND_DONE, 0},
        {NAND + Fio::NAND_CMD, addr(12, 0) | 9},
        {NAND + Fio::NAND_DONE, 0},
        {NAND + Fio::FDMA_STATUS, 0},
        // no write of the status register before the status command
        {NAND + Fio::NAND_CMD, 0xc},
        {NAND + Fio::NAND_DONE, 0},
    };
    EXPECT_EQ(fio_writes(), want);  // the table answers the bad-block query
    EXPECT_TRUE(write_of(NAND + Fio::NAND_CMD, addr(12, 0) | 9)->wp);
    EXPECT_FALSE(write_of(NAND + Fio::NAND_CMD, 0xc)->wp);
    EXPECT_TRUE(chip->block_erased(12));
    expect_status_cleared("erase");
}

// The write-protect line goes high once per erase or program and is low at
// every other access of the whole operation.
TEST_F(NandDriver, WriteProtectIsHighOnlyDuringEraseAndProgram) {
    struct Case {
        const char* what;
        std::function<int32_t()> call;
        bool writes;
    };
    const Case cases[] = {
        {"erase", [] { return nand_erase_block(20); }, true},
        {"program", [] { return nand_prog_pages(20, 0, 3, g_main); }, true},
        {"spare program", [] { return nand_prog_spare(20, 0, 3, g_spare); }, true},
        {"read", [] { return nand_read_pages(20, 0, 3, g_main, 1); }, false},
        {"spare read", [] { return nand_read_spare(20, 0, 3, g_spare); }, false},
    };
    std::memset(g_spare, 0xff, sizeof g_spare);
    for (const Case& c : cases) {
        start_trace();
        ASSERT_EQ(c.call(), 0) << c.what;
        stop_trace();
        int rises = 0;
        bool high = false;
        bool high_at_start = false;
        for (const Traced& t : trace) {
            if (t.wp && !high) ++rises;
            high = t.wp;
            const bool starts = t.a.write && ((t.a.addr == NAND + Fio::NAND_CMD && (t.a.value & 0xf) == 9) ||
                                              (t.a.addr == NAND + Fio::FDMA_CTR && (t.a.value >> 31)));
            if (starts) high_at_start = t.wp;
            if (t.a.write && t.a.addr == NAND + Fio::NAND_CMD && t.a.value == 0xc) {
                EXPECT_FALSE(t.wp) << c.what << ": high at the status command";
            }
        }
        EXPECT_EQ(rises, c.writes ? 1 : 0) << c.what;
        EXPECT_EQ(high_at_start, c.writes) << c.what;
        EXPECT_FALSE(board.gpio.level(WP)) << c.what;
    }
}

// Main areas get range maintenance (clean before the device reads memory,
// clean and invalidate before it writes); spare transfers whole-cache
// maintenance before the start and a clean and invalidate on every poll.
TEST_F(NandDriver, CacheMaintenanceAroundTransfers) {
    const uint32_t buf = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_main));
    auto ops_of = [&](const std::function<void()>& f) {
        board.cpu.ops.clear();
        f();
        auto ops = board.cpu.ops;
        board.cpu.ops.clear();
        return ops;
    };
    const auto clean_range = ops_of([&] { clean_d_cache(buf, 3 * 2048); });
    const auto flush_range = ops_of([&] { clean_flush_d_cache(buf, 3 * 2048); });
    const auto clean_all = ops_of([] { _clean_d_cache(); });
    const auto flush_all = ops_of([] { _clean_flush_d_cache(); });
    ASSERT_NE(clean_range, flush_range);
    ASSERT_NE(clean_all, flush_all);

    EXPECT_EQ(ops_of([] { nand_prog_pages(2, 0, 3, g_main); }), clean_range);
    EXPECT_EQ(ops_of([] { nand_read_pages(2, 0, 3, g_main, 1); }), flush_range);

    // The descriptor status arrives on the third poll pass.
    board.fio.delay_ns[Fio::DESCRIPTOR] = 100;
    auto spare_ops = ops_of([] { nand_prog_spare(2, 0, 1, g_spare); });
    ASSERT_GE(spare_ops.size(), clean_all.size() + 2 * flush_all.size());
    EXPECT_EQ(decltype(spare_ops)(spare_ops.begin(), spare_ops.begin() + clean_all.size()), clean_all);
    spare_ops.erase(spare_ops.begin(), spare_ops.begin() + clean_all.size());
    const size_t passes = spare_ops.size() / flush_all.size();
    EXPECT_GE(passes, 2u);
    decltype(spare_ops) want;
    for (size_t i = 0; i < passes; ++i) want.insert(want.end(), flush_all.begin(), flush_all.end());
    EXPECT_EQ(spare_ops, want);

    spare_ops = ops_of([] { nand_read_spare(2, 0, 1, g_spare); });
    ASSERT_GE(spare_ops.size(), 2 * flush_all.size());
    want.clear();
    for (size_t i = 0; i < spare_ops.size() / flush_all.size(); ++i)
        want.insert(want.end(), flush_all.begin(), flush_all.end());
    EXPECT_EQ(spare_ops, want);
    board.fio.delay_ns[Fio::DESCRIPTOR] = 0;
}

// ---- completion -------------------------------------------------------------

// Each completion flag in turn arrives well after the others: the operation
// waits for it, issues the status command only then, and leaves nothing
// set behind.
TEST_F(NandDriver, CompletionFlagsArrivingInAStaggeredOrder) {
    constexpr uint64_t LATE = 20000;
    struct Op {
        const char* what;
        std::function<int32_t()> call;
        std::vector<Fio::Flag> waited;  // the flags the operation must wait for
    };
    const Op ops[] = {
        {"program", [] { return nand_prog_pages(30, 0, 2, g_main); },
         {Fio::DONE, Fio::STATUS, Fio::FDMA_IDLE, Fio::CHANNEL_IDLE, Fio::INTERRUPT}},
        {"read", [] { return nand_read_pages(30, 0, 2, g_main, 1); }, {Fio::DONE, Fio::INTERRUPT}},
        {"spare program", [] { return nand_prog_spare(31, 0, 2, g_spare); },
         {Fio::DONE, Fio::STATUS, Fio::DESCRIPTOR, Fio::INTERRUPT}},
        {"spare read", [] { return nand_read_spare(31, 0, 2, g_spare); },
         {Fio::DONE, Fio::STATUS, Fio::DESCRIPTOR, Fio::INTERRUPT}},
        {"erase", [] { return nand_erase_block(32); }, {Fio::DONE}},
    };
    std::memset(g_spare, 0xff, sizeof g_spare);
    for (const Op& op : ops) {
        for (Fio::Flag late : op.waited) {
            // The late flag well after the others; the other flags this
            // operation waits for staggered in an order that differs per
            // case; the flags it does not wait for at once.
            for (auto& d : board.fio.delay_ns) d = 0;
            unsigned n = 1;
            for (Fio::Flag f : op.waited)
                if (f != late) board.fio.delay_ns[f] = 40u * ((n++ * (late + 3)) % 7);
            board.fio.delay_ns[late] = LATE;
            if (std::string(op.what) == "program") nand_erase_block(30);
            const uint64_t t0 = board.time.now_ns();
            start_trace();
            ASSERT_EQ(op.call(), 0) << op.what << ", flag " << late << " late";
            stop_trace();
            const Traced* status_cmd = write_of(NAND + Fio::NAND_CMD, 0xc);
            ASSERT_NE(status_cmd, nullptr);
            EXPECT_GE(status_cmd->ns, t0 + LATE) << op.what << ": status command before flag " << late;
            // Anything still due arrives now; nothing may be left set.
            board.time.advance(2 * LATE);
            expect_status_cleared(std::string(op.what) + ", flag " + std::to_string(late) + " late");
        }
    }
    for (auto& d : board.fio.delay_ns) d = 0;
}

// On a part of either class each operation lasts the part's modeled time:
// its status command comes only once that has passed, the call takes no
// longer than that plus its own register accesses, and its wait costs a few
// reads (the board skips the spin to the moment the flags arrive).
TEST_F(NandDriver, OperationsLastThePartsModeledTimeAndSpinCheaply) {
    struct Op {
        const char* what;
        std::function<int32_t()> call;
        uint32_t sim::NandTiming::*array;  // the array time it includes
    };
    const Op ops[] = {
        {"erase", [] { return nand_erase_block(40); }, &sim::NandTiming::erase_ns},
        {"program", [] { return nand_prog_pages(40, 0, 4, g_main); }, &sim::NandTiming::program_ns},
        {"read", [] { return nand_read_pages(40, 0, 4, g_main, 1); }, &sim::NandTiming::read_ns},
        {"spare program", [] { return nand_prog_spare(40, 4, 1, g_spare); },
         &sim::NandTiming::program_ns},
        {"spare read", [] { return nand_read_spare(40, 0, 4, g_spare); }, &sim::NandTiming::read_ns},
    };
    std::memset(g_spare, 0xff, sizeof g_spare);
    for (const Geometry& g : {SMALL, LARGE}) {
        configure(g);
        for (const Op& op : ops) {
            const std::string what = std::string(g.name) + ", " + op.what;
            const uint64_t busy0 = chip->work().busy_ns();
            const uint64_t t0 = board.time.now_ns();
            start_trace();
            ASSERT_EQ(op.call(), 0) << what;
            stop_trace();
            const uint64_t busy = chip->work().busy_ns() - busy0;
            const uint64_t elapsed = board.time.now_ns() - t0;
            EXPECT_GE(busy, chip->timing().*(op.array)) << what;
            const Traced* status_cmd = write_of(NAND + Fio::NAND_CMD, 0xc);
            ASSERT_NE(status_cmd, nullptr) << what;
            EXPECT_GE(status_cmd->ns, t0 + busy) << what;
            EXPECT_LE(elapsed, busy + trace.size() * sim::Board::ACCESS_NS) << what;
            EXPECT_LT(trace.size(), 50u) << what << ": " << busy << " ns of waiting";
        }
    }
}

// ---- failures ---------------------------------------------------------------

TEST_F(NandDriver, EraseFailSendsResetAndLeavesTheTable) {
    configure(LARGE, [](NandChip& c) { c.set_worn(40); });
    ASSERT_EQ(nand_isbad_bbt(40), BLOCK_WORN);
    const unsigned table_erases = chip->erase_count(LARGE.blocks_per_die - 1);
    chip->fail_erase(40, 1);
    const uint64_t resets = board.fio.commands[2];
    EXPECT_EQ(nand_erase_block(40), -1);
    EXPECT_EQ(board.fio.commands[2], resets + 1);
    EXPECT_EQ(nand_isbad_bbt(40), BLOCK_WORN);
    EXPECT_EQ(chip->erase_count(LARGE.blocks_per_die - 1), table_erases);
    expect_status_cleared("failed erase");

    // The next erase succeeds: the worn entry goes and both copies are
    // rewritten with the next version.
    EXPECT_EQ(nand_erase_block(40), 0);
    EXPECT_EQ(nand_isbad_bbt(40), BLOCK_GOOD);
    EXPECT_EQ(chip->erase_count(LARGE.blocks_per_die - 1), table_erases + 1);
    EXPECT_EQ(chip->spare(LARGE.blocks_per_die - 1, 0)[13], 2);
    EXPECT_EQ(board.uart.tx, "");
}

TEST_F(NandDriver, FailuresReturnMinusOneAndSkipTheStatusCommandOnTransferErrors) {
    struct Case {
        const char* what;
        std::function<void()> fault;
        std::function<int32_t()> call;
        bool status_command;
    };
    const Case cases[] = {
        {"program fail", [&] { chip->fail_program(50, 1, 1); },
         [] { return nand_prog_pages(50, 0, 2, g_main); }, true},
        {"spare program fail", [&] { chip->fail_program(51, 0, 1); },
         [] { return nand_prog_spare(51, 0, 1, g_spare); }, true},
        {"program transfer error", [&] { chip->fail_transfer(52, 0, NandChip::MAIN_PROGRAM, 1); },
         [] { return nand_prog_pages(52, 0, 1, g_main); }, false},
        {"read transfer error", [&] { chip->fail_transfer(53, 3, NandChip::MAIN_READ, 1); },
         [] { return nand_read_pages(53, 0, 4, g_main, 1); }, false},
        {"spare read error", [&] { chip->fail_spare_read(54, 0, 1); },
         [] { return nand_read_spare(54, 0, 1, g_spare); }, false},
        {"spare program transfer error", [&] { chip->fail_transfer(55, 0, NandChip::SPARE_PROGRAM, 1); },
         [] { return nand_prog_spare(55, 0, 1, g_spare); }, false},
        {"erase transfer error", [&] { chip->fail_transfer(56, 0, NandChip::ERASE, 1); },
         [] { return nand_erase_block(56); }, false},
    };
    std::memset(g_spare, 0xff, sizeof g_spare);
    for (const Case& c : cases) {
        c.fault();
        const uint64_t statuses = board.fio.commands[0xc];
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(board.fio.commands[0xc], statuses + (c.status_command ? 1 : 0)) << c.what;
        expect_status_cleared(c.what);
    }
    EXPECT_EQ(board.uart.tx, "");
}

// ---- ECC --------------------------------------------------------------------

TEST_F(NandDriver, ProgrammedPagesCarryTheControllerCodeAndReadBack) {
    for (const Geometry& g : {LARGE, SMALL}) {
        configure(g);
        const uint32_t n = 4;
        Bytes data;
        for (uint32_t p = 0; p < n; ++p) {
            Bytes b = pattern(8, 3 + p, g.main_size);
            data.insert(data.end(), b.begin(), b.end());
        }
        std::memcpy(g_main, data.data(), data.size());
        ASSERT_EQ(nand_prog_pages(8, 3, n, g_main), 0) << g.name;
        // A spare program afterwards (0xff outside the free bytes) keeps the code.
        std::memset(g_spare, 0xff, n * g.spare_size);
        for (uint32_t p = 0; p < n; ++p) g_spare[p * g.spare_size + 1] = static_cast<uint8_t>(0x40 + p);
        ASSERT_EQ(nand_prog_spare(8, 3, n, g_spare), 0);
        std::memset(g_main, 0, data.size());
        std::memset(g_spare, 0, n * g.spare_size);
        ASSERT_EQ(nand_read_pages(8, 3, n, g_main, 1), 0) << g.name;
        ASSERT_EQ(nand_read_spare(8, 3, n, g_spare), 0) << g.name;
        EXPECT_EQ(Bytes(g_main, g_main + data.size()), data) << g.name;
        for (uint32_t p = 0; p < n; ++p) {
            const uint8_t* sp = g_spare + p * g.spare_size;
            EXPECT_EQ(sp[1], 0x40 + p);
            for (uint32_t k = 0; k < g.main_size / 512; ++k) {
                uint8_t code[3];
                ASSERT_EQ(hamming_calculate_ecc_512(data.data() + p * g.main_size + 512 * k, code), 0);
                const uint32_t off = g.main_size == 512 ? 6 : 16 * k + 8;
                for (int b = 0; b < 3; ++b)
                    EXPECT_EQ(sp[off + b], static_cast<uint8_t>(~code[b])) << g.name << " page " << p;
            }
        }
        EXPECT_EQ(board.fio.ecc_errors, 0u);
    }
}

// After the controller's ECC error the read passes only when exactly one
// stored code bit differs over the whole transfer.
TEST_F(NandDriver, EccErrorIsRecheckedOverTheWholeTransfer) {
    constexpr uint32_t B = 60;
    struct Case {
        const char* what;
        std::function<void(NandChip&)> fault;
        int32_t result;
        uint64_t spare_reads;  // spare transfers of the re-check
        uint64_t statuses;     // status commands of the whole read
        const Geometry* geo = &LARGE;
    };
    const Case cases[] = {
        {"one stored bit, sector 2 of page 1", [](NandChip& c) { c.flip_ecc_bit(B, 1, 2, 1, 4); }, 0, 4, 5},
        {"one stored bit, last sector of the last page", [](NandChip& c) { c.flip_ecc_bit(B, 3, 3, 2, 7); }, 0, 4, 5},
        {"one data bit, page 1", [](NandChip& c) { c.flip_data_bit(B, 1, 700, 3); }, -1, 2, 2},
        {"stored bits in pages 0 and 2", [](NandChip& c) {
             c.flip_ecc_bit(B, 0, 0, 0, 0);
             c.flip_ecc_bit(B, 2, 1, 0, 0);
         }, -1, 3, 3},
        {"stored bits in two sectors of page 0", [](NandChip& c) {
             c.flip_ecc_bit(B, 0, 0, 0, 0);
             c.flip_ecc_bit(B, 0, 3, 2, 2);
         }, -1, 1, 1},
        {"two bits of one stored code", [](NandChip& c) {
             c.flip_ecc_bit(B, 2, 1, 0, 0);
             c.flip_ecc_bit(B, 2, 1, 1, 0);
         }, -1, 3, 3},
        {"spare read fails at the flipped page", [](NandChip& c) {
             c.flip_ecc_bit(B, 1, 0, 0, 5);
             c.fail_spare_read(B, 1, 1);
         }, -1, 2, 1},  // the failed spare read ends without its status command
        // 512-byte pages keep their one code at spare bytes 6 to 8.
        {"512-byte pages: one stored bit of page 2", [](NandChip& c) { c.flip_ecc_bit(B, 2, 0, 2, 1); },
         0, 4, 5, &SMALL},
        {"512-byte pages: one data bit of page 2", [](NandChip& c) { c.flip_data_bit(B, 2, 100, 0); },
         -1, 3, 3, &SMALL},
    };
    for (const Case& c : cases) {
        configure(*c.geo);
        for (uint32_t p = 0; p < 4; ++p) store(B, p, pattern(B, p, c.geo->main_size));
        c.fault(*chip);
        const uint64_t transfers = board.fio.transfers;
        const uint64_t ecc_errors = board.fio.ecc_errors;
        const uint64_t statuses = board.fio.commands[0xc];
        EXPECT_EQ(nand_read_pages(B, 0, 4, g_main, 1), c.result) << c.what;
        EXPECT_EQ(board.fio.ecc_errors - ecc_errors, 1u) << c.what;
        EXPECT_EQ(board.fio.transfers - transfers - 1, c.spare_reads) << c.what;
        // The status command follows a passed re-check (after the re-check's
        // own spare reads, each with its own) and is skipped after a failed one.
        EXPECT_EQ(board.fio.commands[0xc] - statuses, c.statuses) << c.what;
        expect_status_cleared(c.what);
    }
}

TEST_F(NandDriver, RecheckOfAgreeingDataOrNoPagesFails) {
    for (uint32_t p = 0; p < 2; ++p) store(61, p, pattern(61, p, 2048));
    ASSERT_EQ(nand_read_pages(61, 0, 2, g_main, 1), 0);
    const uint64_t spare_reads = chip->spare_reads;
    EXPECT_EQ(ecc_parity_err_chk(61, 0, 2, g_main), 0);  // no bit differs
    EXPECT_EQ(chip->spare_reads, spare_reads + 2);
    EXPECT_EQ(ecc_parity_err_chk(61, 0, 0, g_main), 0);
    EXPECT_EQ(chip->spare_reads, spare_reads + 2);
    // Erased pages agree with their erased spare: the sum is 0 as well.
    std::memset(g_main, 0xff, 2048);
    EXPECT_EQ(ecc_parity_err_chk(62, 0, 1, g_main), 0);
}

// The done flag of a flagged read arrives late: the read still waits for it
// before its re-check and its status command, so nothing is left set for a
// later wait.
TEST_F(NandDriver, LateDoneAfterAFlaggedReadIsWaitedFor) {
    store(63, 0, pattern(63, 0, 2048));
    chip->flip_ecc_bit(63, 0, 1, 0, 3);
    board.fio.delay_ns[Fio::DONE] = 50000;
    const uint64_t t0 = board.time.now_ns();
    start_trace();
    EXPECT_EQ(nand_read_pages(63, 0, 1, g_main, 1), 0);
    stop_trace();
    // The re-check's spare read starts only after the main read's done.
    const Traced* spare_start = write_of(NAND + Fio::FDMA_CTR, 64 | 0x81800000u);
    ASSERT_NE(spare_start, nullptr);
    EXPECT_GE(spare_start->ns, t0 + 50000);
    board.time.advance(200000);
    expect_status_cleared("flagged read");
    board.fio.delay_ns[Fio::DONE] = 0;
}

// A flagged read whose done flag never comes fails after 10 ms on the
// free-running counter instead of waiting for ever.
TEST_F(NandDriver, FlaggedReadWithoutDoneFailsWithinTenMilliseconds) {
    const struct {
        const char* name;
        void (*inject)(NandChip&);
    } cases[] = {
        {"transfer error", [](NandChip& c) { c.fail_transfer(64, 0, NandChip::MAIN_READ, 1); }},
        {"ECC error", [](NandChip& c) {
             c.flip_data_bit(64, 0, 10, 1);
             c.flip_data_bit(64, 0, 900, 5);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(64, 0, pattern(64, 0, 2048));
        c.inject(*chip);
        board.fio.delay_ns[Fio::DONE] = 1000000000;  // a second: never within the bound
        const uint64_t t0 = board.time.now_ns();
        EXPECT_EQ(nand_read_pages(64, 0, 1, g_main, 1), -1);
        const uint64_t waited = board.time.now_ns() - t0;
        EXPECT_GE(waited, 10000000u);
        EXPECT_LT(waited, 11000000u);
        board.fio.delay_ns[Fio::DONE] = 0;
        board.time.advance(1000000000);
        chip->clear_faults();
        board.fio.reg(Fio::NAND_DONE);
        reg_write32(0x60001150, 0);
    }
}

TEST_F(NandDriver, WithoutEccTheControllerModeBitsStayOff) {
    int32_t plain = -1;
    for (int32_t i = 0; G_nand_db[i] != nullptr; ++i)
        if (G_nand_db[i]->ecc_mode == 0) plain = i;
    ASSERT_GE(plain, 0) << "no chip record without controller ECC";

    struct Case {
        int32_t db_id;
        uint32_t ecc_arg;
        bool prog_ecc, read_ecc;
    } const cases[] = {
        {-1, 1, true, true},
        {-1, 0, true, false},
        {plain, 1, false, false},
    };
    for (const Case& c : cases) {
        nand_db_id = c.db_id;
        nand_erase_block(70);
        start_trace();
        ASSERT_EQ(nand_prog_pages(70, 0, 1, g_main), 0);
        EXPECT_EQ(board.fio.last.ecc, c.prog_ecc);
        EXPECT_NE(write_of(NAND + Fio::FIO_CTR, c.prog_ecc ? 0x11u : 0x01u), nullptr);
        EXPECT_NE(write_of(NAND + Fio::NAND_CTR, CONTROL | (c.prog_ecc ? 0x04020000u : 0)), nullptr);
        trace.clear();
        ASSERT_EQ(nand_read_pages(70, 0, 1, g_main, c.ecc_arg), 0);
        stop_trace();
        EXPECT_EQ(board.fio.last.ecc, c.read_ecc);
        EXPECT_NE(write_of(NAND + Fio::FIO_CTR, c.read_ecc ? 0x15u : 0x01u), nullptr);
        EXPECT_NE(write_of(NAND + Fio::NAND_CTR, CONTROL | (c.read_ecc ? 0x04080400u : 0x400u)), nullptr);
    }
    nand_db_id = -1;
}

// ---- controller set-up ---------------------------------------------------------

TEST_F(NandDriver, ResetSetsUpChipSelectsAndRegistersByDieCount) {
    struct Case {
        uint32_t banks;
        bool cs_enable;
        uint32_t bank_bits;  // bits 2-3 of the control word
        bool pins[3];        // 47, 52, 53 to their hardware function
    } const cases[] = {
        {1, false, 0, {false, false, false}},
        {2, true, 4, {true, false, false}},
        {3, true, 8, {true, true, false}},
        {4, true, 8, {true, true, true}},
    };
    for (const Case& c : cases) {
        sim::Board fresh;
        sim::set_current_board(&fresh);  // random mode on, as after the block reset
        // The bank probe leaves the multi-die enable set, beside a bit of
        // another user of the register.
        reg_write32(Fio::CS_ENABLE, Fio::CS_ENABLE_MULTI_DIE | 1u);
        flnand.control = CONTROL | 0x0c;  // stale bank bits
        flnand.banks = c.banks;
        EXPECT_EQ(nand_reset(), 0);
        EXPECT_EQ(fresh.fio.cs_enable(), (c.cs_enable ? Fio::CS_ENABLE_MULTI_DIE : 0) | 1u) << c.banks;
        EXPECT_EQ(flnand.control, (CONTROL & ~0x0cu) | c.bank_bits) << c.banks;
        EXPECT_EQ(fresh.fio.reg(Fio::NAND_CTR), flnand.control) << c.banks;
        for (int i = 0; i < 3; ++i) {
            const unsigned pin = Fio::CS_PINS[i];
            EXPECT_EQ(((fresh.gpio.bank(1).afsel >> (pin % 32)) & 1) != 0, c.pins[i])
                << c.banks << " dies, pin " << pin;
        }
        EXPECT_EQ(fresh.gpio.bank(1).driven() & (1u << (WP % 32)), 1u << (WP % 32));
        EXPECT_FALSE(fresh.gpio.level(WP));
        EXPECT_EQ(fresh.fio.reg(Fio::FIO_CTR), 0x1u);  // random mode off
        EXPECT_EQ(fresh.fio.reg(Fio::FDMA_CTR), 0x00800000u);
        for (uint32_t i = 0; i < NAND_TIMING_WORDS; ++i)
            EXPECT_EQ(fresh.fio.reg(Fio::NAND_TIMING0 + 4 * i), flnand.timing[i]);
        EXPECT_TRUE(fresh.violations.empty());
        sim::set_current_board(&board);
    }
    // Any other count leaves the chip selects and the bank bits alone.
    flnand.control = CONTROL | 0x0c;
    flnand.banks = 5;
    const uint32_t cs = board.fio.cs_enable();
    nand_reset();
    EXPECT_EQ(flnand.control, CONTROL | 0x0c);
    EXPECT_EQ(board.fio.cs_enable(), cs);
    flnand.banks = 1;
    nand_reset();
}

TEST_F(NandDriver, SmallOperations) {
    for (uint32_t banks : {0u, 1u, 2u, 3u, 4u, 5u}) {
        flnand.banks = banks;
        EXPECT_EQ(nand_is_init(), banks >= 1 && banks <= 4 ? 1 : 0) << banks;
    }
    flnand.banks = 1;
    EXPECT_EQ(nor_read_data(g_main, 0, 16), -1);
}

// ---- multi-block and byte-range reads ----------------------------------------

TEST_F(NandDriver, MultiBlockReadSkipsBadBlocksAndCountsThem) {
    configure(SMALL, [](NandChip& c) {
        c.set_factory_bad(1);
        c.set_worn(3, 3);
    });
    const uint32_t ppb = SMALL.pages_per_block, ms = SMALL.main_size;
    for (uint32_t b : {0u, 2u, 4u, 5u})
        for (uint32_t p = 0; p < ppb; ++p) store(b, p, pattern(b, p, ms));
    // Pages 30-31 of block 0, all of block 2, block 3 worn: all of block 4,
    // then 3 pages of block 5.
    const uint32_t count = 2 + 2 * ppb + 3;
    std::vector<uint8_t> buf(count * ms);
    // A buffer in the process is reachable by the in-place DMA.
    EXPECT_EQ(nand_read(0, 30, count, buf.data()), 2);
    Bytes want;
    auto add = [&](uint32_t b, uint32_t p) {
        Bytes x = pattern(b, p, ms);
        want.insert(want.end(), x.begin(), x.end());
    };
    add(0, 30);
    add(0, 31);
    for (uint32_t p = 0; p < ppb; ++p) add(2, p);
    for (uint32_t p = 0; p < ppb; ++p) add(4, p);
    for (uint32_t p = 0; p < 3; ++p) add(5, p);
    EXPECT_EQ(buf, want);

    // Inside one block, nothing skipped.
    EXPECT_EQ(nand_read(4, 0, 5, buf.data()), 0);
    chip->fail_transfer(5, 0, NandChip::MAIN_READ, 1);
    EXPECT_EQ(nand_read(4, 30, 4, buf.data()), -1);
    // Running into the device's end fails instead of searching past it.
    const uint32_t end = SMALL.blocks_per_die;
    configure(SMALL, [&](NandChip& c) {
        for (uint32_t b = end - 3; b < end; ++b) c.set_factory_bad(b);
    });
    board.uart.tx.clear();
    EXPECT_EQ(nand_read(end - 4, 0, ppb + 1, buf.data()), -1);
    EXPECT_EQ(board.uart.tx, "");
}

TEST_F(NandDriver, ByteRangeReadCopiesHeadWholePagesAndTail) {
    configure(SMALL, [](NandChip& c) { c.set_factory_bad(1); });
    const uint32_t ppb = SMALL.pages_per_block, ms = SMALL.main_size;
    for (uint32_t b : {0u, 2u})
        for (uint32_t p = 0; p < ppb; ++p) store(b, p, pattern(b, p, ms));
    auto page = [&](uint32_t b, uint32_t p) { return pattern(b, p, ms); };

    // Head: 100 bytes from byte 412 of block 0 page 30; whole pages: page 31,
    // then (block 1 bad) pages 0 and 1 of block 2; tail: 50 bytes of page 2.
    const uint32_t offset = 30 * ms + 412;
    const uint32_t len = 100 + 3 * ms + 50;
    Bytes want;
    Bytes p30 = page(0, 30);
    want.insert(want.end(), p30.begin() + 412, p30.end());
    for (const Bytes& x : {page(0, 31), page(2, 0), page(2, 1)}) want.insert(want.end(), x.begin(), x.end());
    Bytes p2 = page(2, 2);
    want.insert(want.end(), p2.begin(), p2.begin() + 50);

    Bytes out(len, 0);
    EXPECT_EQ(nand_read_data(out.data(), offset, len), static_cast<int32_t>(len));
    EXPECT_EQ(out, want);

    // A range inside one page, and a page-aligned range shorter than a page.
    Bytes small(40, 0);
    const Bytes p5 = page(0, 5), p6 = page(0, 6);
    EXPECT_EQ(nand_read_data(small.data(), 5 * ms + 7, 40), 40);
    EXPECT_EQ(small, Bytes(p5.begin() + 7, p5.begin() + 47));
    EXPECT_EQ(nand_read_data(small.data(), 6 * ms, 40), 40);
    EXPECT_EQ(small, Bytes(p6.begin(), p6.begin() + 40));

    // Failures: of the head, nothing counts; later, what was copied.
    chip->fail_transfer(0, 30, NandChip::MAIN_READ, 1);
    EXPECT_EQ(nand_read_data(out.data(), offset, len), 0);
    chip->fail_transfer(2, 0, NandChip::MAIN_READ, 1);
    EXPECT_EQ(nand_read_data(out.data(), offset, len), 100);
    chip->fail_transfer(2, 2, NandChip::MAIN_READ, 1);
    EXPECT_EQ(nand_read_data(out.data(), offset, len), static_cast<int32_t>(100 + 3 * ms));
}

// ---- a four-die part -------------------------------------------------------------

TEST_F(NandDriver, FourDiePartEndToEnd) {
    const uint32_t die = FOUR_DIES.blocks_per_die;
    configure(FOUR_DIES, [&](NandChip& c) {
        c.set_factory_bad(3 * die);       // first block of the last die
        c.set_worn(2 * die + 9);          // a worn block on die 2
        c.set_factory_bad(die - 1);       // the top of die 0: the table moves down
    });
    EXPECT_EQ(board.fio.cs_enable() & Fio::CS_ENABLE_MULTI_DIE, Fio::CS_ENABLE_MULTI_DIE);
    EXPECT_EQ(flnand.control & 0x0c, 8u);
    // Blocks of later dies are classed from their markers.
    EXPECT_EQ(nand_is_bad_block(2 * die + 9), BLOCK_WORN);
    EXPECT_EQ(nand_is_bad_block(3 * die), BLOCK_FACTORY_BAD);

    // Program and read back a block on every die, the last page of the
    // device included.
    for (uint32_t d = 0; d < 4; ++d) {
        const uint32_t b = d * die + (d == 3 ? die - 1 : 17);
        ASSERT_EQ(nand_erase_block(b), 0) << "die " << d;
        for (uint32_t p : {0u, 63u}) {
            Bytes data = pattern(b, p, 2048, d);
            std::memcpy(g_main, data.data(), data.size());
            ASSERT_EQ(nand_prog_pages(b, p, 1, g_main), 0) << "die " << d;
            std::memset(g_main, 0, 2048);
            ASSERT_EQ(nand_read_pages(b, p, 1, g_main, 1), 0) << "die " << d;
            EXPECT_EQ(Bytes(g_main, g_main + 2048), data) << "die " << d;
            EXPECT_EQ(chip->main(b, p), data) << "die " << d;
        }
    }
    EXPECT_EQ(board.fio.last.address, 0xfffff800u);

    // The worn block on die 2 is erased and used again; the table (of die 0)
    // is not rewritten for it.
    const uint32_t table_block = die - 2;
    const unsigned table_erases = chip->erase_count(table_block);
    ASSERT_EQ(chip->spare(table_block, 0)[1], 'B');
    EXPECT_EQ(nand_erase_block(2 * die + 9), 0);
    EXPECT_EQ(nand_is_bad_block(2 * die + 9), BLOCK_GOOD);
    EXPECT_EQ(chip->erase_count(table_block), table_erases);

    // A multi-block read from the last block of die 2 into die 3 passes over
    // die 3's factory-bad first block.
    for (uint32_t p = 0; p < 64; ++p) store(3 * die - 1, p, pattern(3 * die - 1, p, 2048));
    for (uint32_t p = 0; p < 2; ++p) store(3 * die + 1, p, pattern(3 * die + 1, p, 2048));
    std::vector<uint8_t> buf(66 * 2048);
    EXPECT_EQ(nand_read(3 * die - 1, 0, 66, buf.data()), 1);
    EXPECT_EQ(Bytes(buf.end() - 2048, buf.end()), pattern(3 * die + 1, 1, 2048));

    EXPECT_EQ(nand_erase_block(4 * die), -1);  // past the device
    EXPECT_EQ(board.uart.tx, "");
}

}  // namespace
