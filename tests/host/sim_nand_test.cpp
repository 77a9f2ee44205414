// The simulated NAND controller, DMA engine and NAND part, driven at the
// register level with the sequences the driver uses: what reaches the
// flash, the ECC the controller keeps, the completion flags, the rules a
// real part punishes and the fault hooks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "sim/dram.h"
#include "sim/fio.h"

namespace {

using sim::Fio;
using sim::NandChip;
using sim::NandChipConfig;

constexpr uint32_t MAIN_BUF = 0xc1000000;   // main-area data in DRAM
constexpr uint32_t SPARE_BUF = 0xc1200000;  // spare data in DRAM
constexpr uint32_t DESC = 0xc1300000;       // the spare descriptor
constexpr uint32_t CONTROL = 0x03e00150;    // a chip's control word

constexpr uint32_t WP_BIT = 1u << (Fio::WP_PIN % 32);  // in GPIO bank 1

class SimNand : public BoardTest {
protected:
    SimNand() {
        dram_ = sim::map_dram_in_place();
        board.dram = dram_;
        // Pin 39 a software output, low; random mode off.
        sim::GpioBank& b = board.gpio.bank(1);
        b.dir |= WP_BIT;
        b.mask |= WP_BIT;
        b.afsel &= ~WP_BIT;
        nand(Fio::FIO_CTR, 0x1);
    }

    // Flash I/O control as the sequences write it, with extra bits a case
    // wants set.
    void fio_ctr(uint32_t v) { nand(Fio::FIO_CTR, v | fio_extra_); }

    NandChip& chip() { return *board.fio.chip(); }
    const NandChipConfig& cfg() { return chip().config(); }
    uint8_t* mem(uint32_t addr) { return dram_ + (addr - sim::DRAM_BASE); }

    void wp(bool high) {
        sim::GpioBank& b = board.gpio.bank(1);
        b.data = high ? (b.data | WP_BIT) : (b.data & ~WP_BIT);
    }
    void nand(uint32_t off, uint32_t v) { board.write(Fio::NAND_BASE + off, 4, v); }
    uint32_t nand(uint32_t off) { return board.read(Fio::NAND_BASE + off, 4); }
    void dma(uint32_t off, uint32_t v) { board.write(Fio::DMA_BASE + off, 4, v); }
    uint32_t dma(uint32_t off) { return board.read(Fio::DMA_BASE + off, 4); }

    // Polls until `ready` holds (bounded, so that a model that never signals
    // fails the test instead of hanging it).
    bool poll(const std::function<bool()>& ready) {
        for (int i = 0; i < 10000; ++i) {
            if (ready()) return true;
        }
        ADD_FAILURE() << "the model never signalled completion";
        return false;
    }
    void wait_done() {
        poll([&] { return nand(Fio::NAND_DONE) & 1; });
        nand(Fio::NAND_DONE, 0);
    }
    uint32_t address(uint32_t block, uint32_t page) {
        return (block * cfg().pages_per_block + page) * cfg().main_size;
    }
    // The status command; true when the chip reports fail.
    bool chip_failed() {
        nand(Fio::NAND_STATUS, 0);
        nand(Fio::NAND_CMD, 0xc);
        wait_done();
        return nand(Fio::NAND_STATUS) & 1;
    }

    // Erase: returns the chip's fail bit.
    bool erase(uint32_t block) {
        wp(true);
        nand(Fio::FDMA_CTR, 0x00800000);
        nand(Fio::FIO_CTR, 1);
        nand(Fio::NAND_CTR, CONTROL);
        nand(Fio::NAND_DONE, 0);
        nand(Fio::NAND_CMD, address(block, 0) | 9);
        wait_done();
        nand(Fio::FDMA_STATUS, 0);
        wp(false);
        return chip_failed();
    }

    // A main-area transfer of `count` pages; returns the flash DMA status
    // it ended with.
    uint32_t main_transfer(bool program, uint32_t block, uint32_t page, uint32_t count, bool ecc,
                           bool raise_wp = true) {
        const uint32_t buf = MAIN_BUF;
        uint32_t bytes = count * cfg().main_size;
        nand(Fio::FDMA_CTR, 0x00800000);
        if (program && raise_wp) wp(true);
        if (program) {
            fio_ctr(ecc ? 0x11 : 1);
            nand(Fio::NAND_CTR, CONTROL | (ecc ? 0x04020000 : 0));
        } else {
            fio_ctr(ecc ? 0x15 : 1);
            nand(Fio::NAND_CTR, CONTROL | (ecc ? 0x04080400 : 0x400));
        }
        dma(Fio::DMA_CH0_STATUS, 0);
        dma(Fio::DMA_CH0_SRC, program ? buf : Fio::DATA_PORT);
        dma(Fio::DMA_CH0_DST, program ? Fio::DATA_PORT : buf);
        dma(Fio::DMA_CH0_CTR, bytes | (program ? 0x9e800000 : 0xae800000));
        nand(Fio::FDMA_ADDR, address(block, page));
        nand(Fio::FDMA_CTR, bytes | (program ? 0xc6800000 : 0x86800000));
        poll([&] {
            return (nand(Fio::NAND_DONE) & 1) && (dma(Fio::DMA_INT_STATUS) & 1) &&
                   !(dma(Fio::DMA_CH0_CTR) & 0x80000000) && (nand(Fio::FDMA_STATUS) != 0) &&
                   !(nand(Fio::FDMA_CTR) & 0x80000000);
        });
        return finish(program);
    }

    // A spare transfer through a descriptor at `desc`.
    uint32_t spare_transfer(bool program, uint32_t block, uint32_t page, uint32_t count,
                            uint32_t buf = SPARE_BUF, uint32_t desc = DESC) {
        uint32_t bytes = count * cfg().spare_size;
        uint32_t* d = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(desc));
        d[0] = program ? buf : Fio::DATA_PORT;
        d[1] = program ? Fio::DATA_PORT : buf;
        d[2] = 0;
        d[3] = desc + 32;
        d[4] = bytes;
        d[5] = program ? 0x01710003 : 0x01b10003;
        d[8] = 0;
        if (program) wp(true);
        fio_ctr(program ? 0x10 : 0x11);
        nand(Fio::NAND_CTR, CONTROL | 0x0c000000);
        dma(Fio::DMA_CH0_DESC, desc);
        dma(Fio::DMA_CH0_CTR, 0xc0000000);
        nand(Fio::FDMA_ADDR, address(block, page));
        nand(Fio::FDMA_CTR, bytes | (program ? 0xc1800000 : 0x81800000));
        poll([&] {
            return (nand(Fio::NAND_DONE) & 1) && nand(Fio::FDMA_STATUS) != 0 &&
                   (d[8] & Fio::DESC_STATUS_DONE) && (dma(Fio::DMA_INT_STATUS) & 1);
        });
        return finish(program);
    }

    uint32_t finish(bool program) {
        uint32_t status = nand(Fio::FDMA_STATUS);
        nand(Fio::NAND_DONE, 0);
        nand(Fio::FDMA_STATUS, 0);
        dma(Fio::DMA_INT_STATUS, 0);
        dma(Fio::DMA_CH0_STATUS, 0);
        if (program) wp(false);
        return status;
    }

    void fill(uint32_t addr, uint32_t n, uint32_t seed) {
        for (uint32_t i = 0; i < n; ++i) mem(addr)[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
    }
    std::vector<uint8_t> bytes(uint32_t addr, uint32_t n) { return {mem(addr), mem(addr) + n}; }

    bool violated(const std::string& text) const {
        for (const std::string& v : board.violations) {
            if (v.find(text) != std::string::npos) return true;
        }
        return false;
    }
    std::string all_violations() const {
        std::string s;
        for (const std::string& v : board.violations) s += v + "\n";
        return s;
    }

    uint8_t* dram_ = nullptr;
    uint32_t fio_extra_ = 0;
};

// ---------------------------------------------------------------------------
// The sector code

TEST(SimNandEcc, SectorCodeFollowsTheBitLayout) {
    struct Case {
        uint32_t byte;
        unsigned bit;
        uint8_t stored[3];
    };
    // One set bit: its byte's parity is 1, so each address-bit pair takes
    // the half that the byte index falls in, and the column parities those
    // of the bit number. Stored complemented.
    const Case cases[] = {
        {0, 0, {0xaa, 0xaa, 0xaa}},
        {0, 7, {0xaa, 0xaa, 0x56}},
        {255, 7, {0x55, 0x55, 0x56}},
        {256, 0, {0xaa, 0xaa, 0xa9}},
        {511, 0, {0x55, 0x55, 0xa9}},
        {511, 7, {0x55, 0x55, 0x55}},
    };
    for (const Case& c : cases) {
        uint8_t data[512] = {};
        data[c.byte] = static_cast<uint8_t>(1u << c.bit);
        uint8_t out[3];
        sim::ecc_sector(data, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 3), std::vector<uint8_t>(c.stored, c.stored + 3))
            << "byte " << c.byte << " bit " << c.bit;
    }
    for (uint8_t fill : {0x00, 0xff}) {
        uint8_t data[512];
        std::memset(data, fill, sizeof data);
        uint8_t out[3];
        sim::ecc_sector(data, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 3), std::vector<uint8_t>(3, 0xff));
    }
    // Any one flipped data bit changes 12 code bits.
    uint8_t data[512];
    for (unsigned i = 0; i < 512; ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
    uint8_t base[3];
    sim::ecc_sector(data, base);
    for (unsigned i : {0u, 100u, 300u, 511u}) {
        for (unsigned b = 0; b < 8; b += 3) {
            data[i] ^= 1u << b;
            uint8_t out[3];
            sim::ecc_sector(data, out);
            data[i] ^= 1u << b;
            int diff = 0;
            for (int k = 0; k < 3; ++k) diff += __builtin_popcount(out[k] ^ base[k]);
            EXPECT_EQ(diff, 12) << "byte " << i << " bit " << b;
        }
    }
}

// ---------------------------------------------------------------------------
// Erase, program, read and spare on both page sizes

class SimNandGeometry : public SimNand, public ::testing::WithParamInterface<NandChipConfig> {};

TEST_P(SimNandGeometry, ProgramReadAndSpareKeepTheLayout) {
    board.fio.attach(GetParam());
    const uint32_t m = cfg().main_size, s = cfg().spare_size, ppb = cfg().pages_per_block;
    const uint32_t marker = m == 512 ? 5 : 0;
    fill(MAIN_BUF, 3 * m, 1);
    std::vector<uint8_t> written = bytes(MAIN_BUF, 3 * m);

    EXPECT_FALSE(erase(7));
    EXPECT_EQ(main_transfer(true, 7, ppb - 3, 3, true), Fio::FDMA_STATUS_END);
    EXPECT_FALSE(chip_failed());
    std::memset(mem(MAIN_BUF), 0, 3 * m);
    EXPECT_EQ(main_transfer(false, 7, ppb - 3, 3, true), Fio::FDMA_STATUS_END);
    EXPECT_EQ(bytes(MAIN_BUF, 3 * m), written);
    EXPECT_EQ(chip().main(7, ppb - 2), std::vector<uint8_t>(written.begin() + m, written.begin() + 2 * m));

    // The spare: the sector codes where the layout puts them, 0xff elsewhere.
    std::vector<uint8_t> spare = chip().spare(7, ppb - 1);
    std::vector<uint8_t> want(s, 0xff);
    for (uint32_t k = 0; k < m / 512; ++k) {
        sim::ecc_sector(&written[2 * m + 512 * k], &want[m == 512 ? 6 : 16 * k + 8]);
    }
    EXPECT_EQ(spare, want);

    // A spare program after the main area only clears bits: a marker and
    // a data byte land, the codes stay.
    std::memset(mem(SPARE_BUF), 0xff, s);
    mem(SPARE_BUF)[marker] = 0x00;
    mem(SPARE_BUF)[1] = 0x3c;
    EXPECT_EQ(spare_transfer(true, 7, ppb - 1, 1), Fio::FDMA_STATUS_END);
    std::memset(mem(SPARE_BUF), 0, 2 * s);
    EXPECT_EQ(spare_transfer(false, 7, ppb - 2, 2), Fio::FDMA_STATUS_END);
    want[marker] = 0x00;
    want[1] &= 0x3c;
    EXPECT_EQ(bytes(SPARE_BUF + s, s), want);
    EXPECT_EQ(main_transfer(false, 7, ppb - 1, 1, true), Fio::FDMA_STATUS_END)
        << "the codes still agree after the spare program";

    // Without ECC nothing reaches the spare; erase brings back 0xff.
    EXPECT_FALSE(erase(8));
    EXPECT_EQ(main_transfer(true, 8, 0, 1, false), Fio::FDMA_STATUS_END);
    EXPECT_EQ(chip().spare(8, 0), std::vector<uint8_t>(s, 0xff));
    EXPECT_FALSE(erase(7));
    EXPECT_TRUE(chip().block_erased(7));
    EXPECT_EQ(main_transfer(false, 7, 0, ppb, true), Fio::FDMA_STATUS_END)
        << "an erased page's 0xff codes agree with its 0xff data";
    EXPECT_EQ(bytes(MAIN_BUF, ppb * m), std::vector<uint8_t>(ppb * m, 0xff));
    EXPECT_TRUE(board.violations.empty()) << all_violations();
    EXPECT_TRUE(board.unowned.empty());
}

// Each operation keeps the part busy for its array time (tR, tPROG, tBERS)
// and one bus cycle per main or spare byte moved: its done flag arrives
// exactly then, a poll sees it no earlier, and a spin on it costs two reads.
TEST_P(SimNandGeometry, OperationsTakeTheirArrayAndBusTime) {
    board.fio.attach(GetParam());
    const uint64_t m = cfg().main_size, s = cfg().spare_size;
    const sim::NandTiming t = chip().timing();
    const sim::NandTiming cls = sim::NandTiming::of_class(cfg().main_size);
    EXPECT_EQ(std::vector<uint32_t>({t.read_ns, t.program_ns, t.erase_ns, t.read_cycle_ns,
                                     t.write_cycle_ns}),
              std::vector<uint32_t>({cls.read_ns, cls.program_ns, cls.erase_ns,
                                     cls.read_cycle_ns, cls.write_cycle_ns}))
        << "a part takes its page size's class";
    for (uint32_t v : {t.read_ns, t.program_ns, t.erase_ns, t.read_cycle_ns, t.write_cycle_ns})
        EXPECT_GT(v, 0u);

    // When the operation started (its last starting write), and the reads
    // of the done flag after that.
    uint64_t start_ns = 0;
    std::vector<std::pair<uint64_t, uint32_t>> done_reads;
    board.on_access = [&](const sim::Access& a) {
        const uint32_t off = a.addr - Fio::NAND_BASE;
        const bool starts = a.write && ((off == Fio::FDMA_CTR && (a.value >> 31)) ||
                                        (off == Fio::NAND_CMD && (a.value & 0xf) == 9));
        if (starts && start_ns == 0) start_ns = board.time.now_ns();
        if (!a.write && off == Fio::NAND_DONE && start_ns != 0)
            done_reads.push_back({board.time.now_ns(), a.value & 1});
    };
    struct Op {
        const char* what;
        std::function<void()> run;
        uint64_t ns;
    };
    const Op ops[] = {
        {"erase", [&] { EXPECT_FALSE(erase(7)); }, t.erase_ns},
        {"program of 3 pages with ECC", [&] { main_transfer(true, 7, 0, 3, true); },
         3 * ((m + s) * t.write_cycle_ns + t.program_ns)},
        {"program without ECC", [&] { main_transfer(true, 7, 3, 1, false); },
         m * t.write_cycle_ns + t.program_ns},
        {"read of 3 pages with ECC", [&] { main_transfer(false, 7, 0, 3, true); },
         3 * (t.read_ns + (m + s) * t.read_cycle_ns)},
        {"read without ECC", [&] { main_transfer(false, 7, 3, 1, false); },
         t.read_ns + m * t.read_cycle_ns},
        {"spare program of 2 pages", [&] { spare_transfer(true, 7, 5, 2); },
         2 * (s * t.write_cycle_ns + t.program_ns)},
        {"spare read of 2 pages", [&] { spare_transfer(false, 7, 5, 2); },
         2 * (t.read_ns + s * t.read_cycle_ns)},
    };
    for (const Op& op : ops) {
        start_ns = 0;
        done_reads.clear();
        const uint64_t busy0 = chip().work().busy_ns();
        op.run();
        EXPECT_EQ(chip().work().busy_ns() - busy0, op.ns) << op.what;
        ASSERT_NE(start_ns, 0u) << op.what;
        // The spin: one look before the flag, the second read when it arrives.
        ASSERT_GE(done_reads.size(), 2u) << op.what;
        EXPECT_EQ(done_reads[0].second, 0u) << op.what;
        EXPECT_EQ(done_reads[1], std::make_pair(start_ns + op.ns, 1u)) << op.what;
    }
    board.on_access = nullptr;

    // The chip limit of what was done: the same time with every page's spare
    // bytes moved with it, less without them.
    sim::NandOps done = chip().work();
    EXPECT_EQ(done.erases, 1u);
    EXPECT_EQ(done.page_programs, 4u);
    EXPECT_EQ(done.page_reads, 4u);
    EXPECT_EQ(done.spare_programs, 2u);
    EXPECT_EQ(done.spare_reads, 2u);
    EXPECT_EQ(chip().chip_limit_ns(done),
              chip().work().busy_ns() + s * (t.write_cycle_ns + t.read_cycle_ns))
        << "the two transfers without ECC moved no spare bytes";
    EXPECT_EQ(chip().chip_limit_ns(done, true) - chip().chip_limit_ns(done, false),
              4 * s * (t.write_cycle_ns + t.read_cycle_ns));

    // A configuration's own timing replaces the class's: none at all here.
    NandChipConfig untimed = GetParam();
    untimed.timing = sim::NandTiming::none();
    board.fio.attach(untimed);
    const uint64_t t0 = board.time.now_ns();
    EXPECT_FALSE(erase(7));
    EXPECT_EQ(chip().work().erases, 1u);
    EXPECT_EQ(chip().work().busy_ns(), 0u);
    EXPECT_LT(board.time.now_ns() - t0, 100 * sim::Board::ACCESS_NS);
    EXPECT_TRUE(board.violations.empty()) << all_violations();
}

INSTANTIATE_TEST_SUITE_P(PageSizes, SimNandGeometry,
                         ::testing::Values(NandChipConfig::board_default(),
                                           NandChipConfig::make(0xec76a5c0, 1, 4096, 32, 512, 16)),
                         [](const testing::TestParamInfo<NandChipConfig>& info) {
                             return info.param.main_size == 512 ? std::string("SmallPages")
                                                                : std::string("LargePages");
                         });

TEST_F(SimNand, ProgrammingClearsBitsOnly) {
    erase(1);
    std::memset(mem(MAIN_BUF), 0xf0, 2048);
    main_transfer(true, 1, 0, 1, false);
    std::memset(mem(MAIN_BUF), 0x3c, 2048);
    main_transfer(true, 1, 0, 1, false);  // a violation, but the bits still clear
    EXPECT_EQ(chip().main(1, 0), std::vector<uint8_t>(2048, 0x30));
}

TEST_F(SimNand, ReadIdAnswersPerDieBehindItsChipSelect) {
    board.fio.attach(NandChipConfig::make(0xecd35195, 4, 8192, 64, 2048, 64));
    const uint32_t die = 8192u * 64 * 2048;  // 1 GiB
    auto read_id = [&](uint32_t addr) {
        nand(Fio::NAND_CMD, addr | 0xa);
        wait_done();
        return nand(Fio::NAND_ID);
    };
    EXPECT_EQ(read_id(0), 0xecd35195u);
    EXPECT_EQ(read_id(die), 0u) << "die 1 is not selected yet";
    board.write(Fio::CS_ENABLE, 4, Fio::CS_ENABLE_MULTI_DIE);
    EXPECT_EQ(read_id(die), 0u) << "pin 47 is not handed to the controller";
    for (unsigned pin : Fio::CS_PINS) board.gpio.bank(1).afsel |= 1u << (pin % 32);
    for (uint32_t d = 1; d < 4; ++d) EXPECT_EQ(read_id(d * die), 0xecd35195u) << d;

    // The part answers 0 for its first reads when told to.
    chip().zero_id_reads(2);
    EXPECT_EQ(read_id(0), 0u);
    EXPECT_EQ(read_id(0), 0u);
    EXPECT_EQ(read_id(0), 0xecd35195u);

    // A two-die part does not answer at die 2.
    board.fio.attach(NandChipConfig::make(0xecd35195, 2, 8192, 64, 2048, 64));
    EXPECT_EQ(read_id(die), 0xecd35195u);
    EXPECT_EQ(read_id(2 * die), 0u);
    EXPECT_TRUE(board.violations.empty()) << all_violations();
}

// ---------------------------------------------------------------------------
// ECC on reads

TEST_F(SimNand, EccReadFlagsAMismatchAndPassesTheDataUncorrected) {
    erase(3);
    fill(MAIN_BUF, 4 * 2048, 9);
    std::vector<uint8_t> written = bytes(MAIN_BUF, 4 * 2048);
    main_transfer(true, 3, 0, 4, true);
    chip().flip_data_bit(3, 1, 700, 2);
    chip().flip_ecc_bit(3, 2, 3, 1, 5);

    EXPECT_EQ(main_transfer(false, 3, 0, 1, true), Fio::FDMA_STATUS_END);
    EXPECT_EQ(main_transfer(false, 3, 1, 1, true), Fio::FDMA_STATUS_END | Fio::FDMA_STATUS_ECC_ERR);
    EXPECT_EQ(mem(MAIN_BUF)[700], written[2048 + 700] ^ 0x04) << "not corrected";
    EXPECT_EQ(main_transfer(false, 3, 1, 1, false), Fio::FDMA_STATUS_END)
        << "without ECC mode nothing is checked";
    EXPECT_EQ(main_transfer(false, 3, 0, 4, true), Fio::FDMA_STATUS_END | Fio::FDMA_STATUS_ECC_ERR);

    // The flipped code bit shows in a spare read, next to the code computed.
    spare_transfer(false, 3, 2, 1);
    uint8_t code[3];
    sim::ecc_sector(&written[2 * 2048 + 3 * 512], code);
    EXPECT_EQ(mem(SPARE_BUF)[16 * 3 + 9], code[1] ^ 0x20);
    EXPECT_EQ(board.fio.ecc_errors, 2u);
}

// ---------------------------------------------------------------------------
// Starting and completing transfers

TEST_F(SimNand, TransferStartsOnlyOnceBothSidesAreStarted) {
    chip().set_timing(sim::NandTiming::none());  // the controller's own delays only
    erase(2);
    fill(MAIN_BUF, 2048, 3);
    nand(Fio::FIO_CTR, 1);
    nand(Fio::NAND_CTR, CONTROL);
    wp(true);
    nand(Fio::FDMA_ADDR, address(2, 0));
    nand(Fio::FDMA_CTR, 2048 | 0xc6800000);  // the flash side first
    dma(Fio::DMA_CH0_SRC, MAIN_BUF);
    dma(Fio::DMA_CH0_DST, Fio::DATA_PORT);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(nand(Fio::NAND_DONE), 0u);
    EXPECT_FALSE(chip().main_programmed(2, 0));
    dma(Fio::DMA_CH0_CTR, 2048 | 0x9e800000);
    EXPECT_TRUE(chip().main_programmed(2, 0));
    EXPECT_EQ(nand(Fio::FDMA_STATUS), Fio::FDMA_STATUS_END);
    EXPECT_EQ(nand(Fio::NAND_DONE), 1u);
    EXPECT_EQ(dma(Fio::DMA_CH0_STATUS), 2048u);
    finish(true);
    EXPECT_EQ(board.fio.transfers, 1u);
}

TEST_F(SimNand, FlagsArriveInTheStaggeredOrderAskedEvenAfterAClear) {
    chip().set_timing(sim::NandTiming::none());  // the controller's own delays only
    erase(4);
    board.fio.delay_ns[Fio::INTERRUPT] = 100;
    board.fio.delay_ns[Fio::CHANNEL_IDLE] = 300;
    board.fio.delay_ns[Fio::STATUS] = 500;
    board.fio.delay_ns[Fio::FDMA_IDLE] = 700;
    board.fio.delay_ns[Fio::DONE] = 900;
    nand(Fio::FIO_CTR, 1);
    nand(Fio::NAND_CTR, CONTROL | 0x400);
    dma(Fio::DMA_CH0_SRC, Fio::DATA_PORT);
    dma(Fio::DMA_CH0_DST, MAIN_BUF);
    dma(Fio::DMA_CH0_CTR, 2048 | 0xae800000);
    nand(Fio::FDMA_ADDR, address(4, 0));
    nand(Fio::FDMA_CTR, 2048 | 0x86800000);
    std::vector<std::string> order;
    auto note = [&](const char* name, bool now) {
        if (now && std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
    };
    bool cleared_done = false;
    for (int i = 0; i < 60; ++i) {
        note("interrupt", dma(Fio::DMA_INT_STATUS) & 1);
        note("channel idle", !(dma(Fio::DMA_CH0_CTR) & 0x80000000));
        note("status", nand(Fio::FDMA_STATUS) != 0);
        note("flash DMA idle", !(nand(Fio::FDMA_CTR) & 0x80000000));
        if (!cleared_done) {
            nand(Fio::NAND_DONE, 0);  // cleared before it came
            cleared_done = true;
        }
        note("done", nand(Fio::NAND_DONE) & 1);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"interrupt", "channel idle", "status",
                                               "flash DMA idle", "done"}));
}

// A driver spinning on one completion flag sees it at its second read, at
// the moment it falls due; each flag keeps its own time, and a poll that
// reads several registers in turn takes the board's time.
TEST_F(SimNand, SpinOnOneFlagSkipsToTheMomentItArrives) {
    chip().set_timing(sim::NandTiming::none());  // the controller's own delays only
    erase(4);
    board.fio.delay_ns[Fio::INTERRUPT] = 30000;
    board.fio.delay_ns[Fio::DONE] = 50000;
    board.fio.delay_ns[Fio::STATUS] = 70000;
    nand(Fio::FIO_CTR, 1);
    nand(Fio::NAND_CTR, CONTROL | 0x400);
    dma(Fio::DMA_CH0_SRC, Fio::DATA_PORT);
    dma(Fio::DMA_CH0_DST, MAIN_BUF);
    dma(Fio::DMA_CH0_CTR, 2048 | 0xae800000);
    nand(Fio::FDMA_ADDR, address(4, 0));
    nand(Fio::FDMA_CTR, 2048 | 0x86800000);
    const uint64_t start_ns = board.time.now_ns();
    const uint64_t skips = board.skips;

    EXPECT_EQ(dma(Fio::DMA_INT_STATUS), 0u);
    EXPECT_EQ(dma(Fio::DMA_INT_STATUS), 1u);
    EXPECT_EQ(board.time.now_ns(), start_ns + 30000);
    EXPECT_EQ(nand(Fio::NAND_DONE), 0u);
    EXPECT_EQ(nand(Fio::NAND_DONE), 1u);
    EXPECT_EQ(board.time.now_ns(), start_ns + 50000);
    EXPECT_EQ(board.skips, skips + 2);

    unsigned looks = 0;
    while (!nand(Fio::FDMA_STATUS)) {
        ++looks;
        nand(Fio::NAND_DONE);
    }
    EXPECT_EQ(board.skips, skips + 2);
    EXPECT_EQ(looks, (20000 + 2 * sim::Board::ACCESS_NS - 1) / (2 * sim::Board::ACCESS_NS));
    for (auto& d : board.fio.delay_ns) d = 0;
    finish(false);
}

// ---------------------------------------------------------------------------
// Rules a real part punishes

TEST_F(SimNand, RecordsWhatARealPartWouldPunish) {
    chip().set_factory_bad(9);
    erase(5);
    fill(MAIN_BUF, 2048, 0);
    main_transfer(true, 5, 0, 1, true);
    ASSERT_TRUE(board.violations.empty()) << all_violations();
    struct Case {
        const char* name;
        std::function<void()> act;
        const char* violation;
    };
    const Case cases[] = {
        {"erase, write-protect low",
         [&] {
             nand(Fio::NAND_CMD, address(5, 0) | 9);
             wait_done();
         },
         "erase of block 5 while write-protect is low"},
        {"program, write-protect low", [&] { main_transfer(true, 5, 1, 1, true, false); },
         "main-area program of 2048 bytes at flash address 0x000a0800 while write-protect is low"},
        {"main area twice", [&] { main_transfer(true, 5, 0, 1, true); },
         "main area of block 5 page 0 programmed twice without an erase"},
        {"erase of a factory-bad block", [&] { erase(9); },
         "erase of block 9, which was delivered bad"},
        {"erase past the part", [&] { erase(2048); }, "past the part's 2048 blocks"},
        {"read past the part", [&] { main_transfer(false, 2048, 0, 1, true); },
         "past the part's 2048 blocks"},
        {"pages across a block end", [&] { main_transfer(false, 5, 60, 5, true); },
         "not a whole number of pages inside one block"},
        {"spare across a block end", [&] { spare_transfer(false, 5, 63, 2); },
         "not a whole number of pages inside one block"},
        {"the two sides count different bytes",
         [&] {
             fio_ctr(1);
             nand(Fio::NAND_CTR, CONTROL | 0x400);
             dma(Fio::DMA_CH0_SRC, Fio::DATA_PORT);
             dma(Fio::DMA_CH0_DST, MAIN_BUF);
             dma(Fio::DMA_CH0_CTR, 1024 | 0xae800000);
             nand(Fio::FDMA_ADDR, address(5, 0));
             nand(Fio::FDMA_CTR, 2048 | 0x86800000);
             finish(false);
         },
         "main-area read of 2048 bytes with DMA channel control 0xae800400"},
        {"random mode on",
         [&] {
             fio_extra_ = 0x2;
             spare_transfer(false, 5, 0, 1);
             fio_extra_ = 0;
         },
         "random mode on"},
        {"DMA without DRAM",
         [&] {
             board.dram = nullptr;
             main_transfer(false, 5, 0, 1, true);
             board.dram = dram_;
         },
         "with no DRAM given to the board"},
    };
    for (const Case& c : cases) {
        board.violations.clear();
        c.act();
        EXPECT_TRUE(violated(c.violation)) << c.name << ":\n" << all_violations();
    }
    // A transfer refused for its set-up moves nothing and ends in error.
    board.violations.clear();
    std::memset(mem(MAIN_BUF), 0x11, 2048);
    EXPECT_EQ(main_transfer(false, 5, 63, 2, true), Fio::FDMA_STATUS_END | Fio::FDMA_STATUS_XFER_ERR);
    EXPECT_EQ(mem(MAIN_BUF)[0], 0x11);
    EXPECT_EQ(chip().main(5, 1), std::vector<uint8_t>(2048, 0xff)) << "write-protected program";
}

TEST_F(SimNand, DiesBeyondTheFirstNeedTheirChipSelects) {
    board.fio.attach(NandChipConfig::make(0xecdcc115, 2, 4096, 64, 2048, 64));
    main_transfer(false, 4096, 0, 1, true);
    EXPECT_TRUE(violated("on die 1, whose chip select is not enabled")) << all_violations();
    board.violations.clear();
    board.write(Fio::CS_ENABLE, 4, Fio::CS_ENABLE_MULTI_DIE);
    board.gpio.bank(1).afsel |= 1u << (47 % 32);
    EXPECT_FALSE(erase(4096));
    EXPECT_EQ(main_transfer(false, 4096, 0, 1, true), Fio::FDMA_STATUS_END);
    EXPECT_EQ(chip().erase_count(4096), 1u);
    EXPECT_TRUE(board.violations.empty()) << all_violations();
}

// ---------------------------------------------------------------------------
// Fault hooks

TEST_F(SimNand, FaultHooksProvokeEachFailure) {
    erase(10);
    fill(MAIN_BUF, 2048, 5);
    main_transfer(true, 10, 0, 1, true);

    // Erase failure, once: fail bit, contents kept; then it erases.
    chip().fail_erase(10, 1);
    EXPECT_TRUE(erase(10));
    EXPECT_TRUE(chip().main_programmed(10, 0));
    EXPECT_FALSE(erase(10));
    EXPECT_TRUE(chip().block_erased(10));

    // Program failure: the status command reports it.
    chip().fail_program(10, 1);
    EXPECT_EQ(main_transfer(true, 10, 0, 2, true), Fio::FDMA_STATUS_END);
    EXPECT_TRUE(chip_failed());
    EXPECT_EQ(spare_transfer(true, 10, 1, 1), Fio::FDMA_STATUS_END);
    EXPECT_TRUE(chip_failed()) << "spare programs of the page fail too";

    // A stuck bit: the program passes and so does the ECC, only the data
    // differs.
    erase(11);
    chip().stick_bit(11, 0, 100, 0, true);
    std::memset(mem(MAIN_BUF), 0x00, 2048);
    EXPECT_EQ(main_transfer(true, 11, 0, 1, true), Fio::FDMA_STATUS_END);
    EXPECT_FALSE(chip_failed());
    EXPECT_EQ(main_transfer(false, 11, 0, 1, true), Fio::FDMA_STATUS_END);
    EXPECT_EQ(mem(MAIN_BUF)[100], 0x01);

    // Spare read failure: transfer error, the buffer untouched.
    chip().fail_spare_read(11, 0);
    std::memset(mem(SPARE_BUF), 0x5a, 64);
    EXPECT_EQ(spare_transfer(false, 11, 0, 1), Fio::FDMA_STATUS_END | Fio::FDMA_STATUS_XFER_ERR);
    EXPECT_EQ(mem(SPARE_BUF)[0], 0x5a);
    EXPECT_EQ(main_transfer(false, 11, 0, 1, true), Fio::FDMA_STATUS_END) << "main reads pass";

    // A transfer error on main reads of one page, twice.
    chip().fail_transfer(11, 3, NandChip::MAIN_READ, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(main_transfer(false, 11, 2, 2, true),
                  Fio::FDMA_STATUS_END | Fio::FDMA_STATUS_XFER_ERR);
    }
    EXPECT_EQ(main_transfer(false, 11, 2, 2, true), Fio::FDMA_STATUS_END);

    // A marker that will not stick.
    chip().marker_wont_stick(11, 2);
    std::memset(mem(SPARE_BUF), 0xff, 64);
    mem(SPARE_BUF)[0] = 0x00;
    mem(SPARE_BUF)[1] = 0x00;
    spare_transfer(true, 11, 2, 1);
    EXPECT_EQ(chip().spare(11, 2)[0], 0xff);
    EXPECT_EQ(chip().spare(11, 2)[1], 0x00);

    // Factory and worn markers, as a spare read of pages 0 to 3 sees them;
    // an erase clears the worn ones.
    chip().set_factory_bad(12, 1, 0xf0);
    chip().set_worn(13, 3);
    spare_transfer(false, 12, 0, 4);
    EXPECT_EQ(mem(SPARE_BUF)[64], 0xf0);
    spare_transfer(false, 13, 0, 4);
    EXPECT_EQ(mem(SPARE_BUF)[192], 0x00);
    EXPECT_TRUE(chip().factory_bad(12));
    EXPECT_FALSE(chip().factory_bad(13));
    erase(13);
    EXPECT_EQ(chip().spare(13, 3)[0], 0xff);
    EXPECT_TRUE(board.violations.empty()) << all_violations();
}

TEST_F(SimNand, DescriptorAndBuffersMayLieInTheProcessOutsideTheWindow) {
    // The host build keeps the firmware's static data outside the DRAM
    // window; with DRAM in place the engine reaches it there.
    alignas(32) static uint32_t desc[12];
    static uint8_t spare[64];
    erase(6);
    std::memset(spare, 0xff, sizeof spare);
    spare[5] = 0x42;
    uint32_t at = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(desc));
    uint32_t buf = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(spare));
    EXPECT_EQ(spare_transfer(true, 6, 0, 1, buf, at), Fio::FDMA_STATUS_END);
    EXPECT_EQ(chip().spare(6, 0)[5], 0x42);
    EXPECT_TRUE(desc[8] & Fio::DESC_STATUS_DONE);
    EXPECT_TRUE(board.violations.empty()) << all_violations();
}

// ---------------------------------------------------------------------------
// Storage

TEST_F(SimNand, AFourGigabytePartCostsOnlyWhatIsWritten) {
    board.fio.attach(NandChipConfig::make(0xecd35195, 4, 8192, 64, 2048, 64));
    board.write(Fio::CS_ENABLE, 4, Fio::CS_ENABLE_MULTI_DIE);
    for (unsigned pin : Fio::CS_PINS) board.gpio.bank(1).afsel |= 1u << (pin % 32);
    fill(MAIN_BUF, 2048, 77);
    main_transfer(true, 0, 0, 1, true);
    main_transfer(true, 32767, 63, 1, true);  // flash address 0xfffff800
    EXPECT_EQ(chip().stored_pages(), 2u);
    EXPECT_EQ(chip().main(32767, 63), bytes(MAIN_BUF, 2048));
    EXPECT_TRUE(board.violations.empty()) << all_violations();
}

TEST_F(SimNand, ContentsSurviveASaveAndLoad) {
    std::string path = ::testing::TempDir() + "sim_nand_contents.bin";
    chip().set_factory_bad(40);
    erase(41);
    fill(MAIN_BUF, 2 * 2048, 21);
    main_transfer(true, 41, 5, 2, true);
    chip().set_worn(42);
    std::string error;
    ASSERT_TRUE(chip().save(path, &error)) << error;

    sim::Board other;
    NandChip& copy = other.fio.attach(cfg());
    ASSERT_TRUE(copy.load(path, &error)) << error;
    EXPECT_EQ(copy.stored_pages(), chip().stored_pages());
    for (uint32_t b : {40u, 41u, 42u}) {
        for (uint32_t p = 0; p < 8; ++p) {
            EXPECT_EQ(copy.main(b, p), chip().main(b, p));
            EXPECT_EQ(copy.spare(b, p), chip().spare(b, p));
            EXPECT_EQ(copy.main_programmed(b, p), chip().main_programmed(b, p));
        }
    }
    EXPECT_TRUE(copy.factory_bad(40));

    // Another geometry, or a damaged file, is refused and changes nothing.
    NandChip& small = other.fio.attach(NandChipConfig::make(0xec76a5c0, 1, 4096, 32, 512, 16));
    EXPECT_FALSE(small.load(path, &error));
    EXPECT_NE(error.find("geometry"), std::string::npos) << error;
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fclose(f);
    ASSERT_EQ(truncate(path.c_str(), size - 1), 0);
    NandChip& again = other.fio.attach(cfg());
    EXPECT_FALSE(again.load(path, &error));
    EXPECT_EQ(again.stored_pages(), 0u);
    std::remove(path.c_str());
}

// The board counts each page program (main or spare) and each erase that
// the part carries out, failing or not; after the n-th the power is cut:
// that operation completes, nothing after it reaches the flash, not even the
// remaining pages of the same transfer.
TEST_F(SimNand, PowerCutAfterTheNthOperationKeepsEverythingAfterItOffTheFlash) {
    int cuts = 0;
    board.flash_ops.on_cut = [&] { ++cuts; };
    board.flash_ops.cut_after(5);

    EXPECT_FALSE(erase(20));
    chip().fail_erase(21, 1);
    EXPECT_TRUE(erase(21)) << "a failing erase reached the part: it counts";
    fill(MAIN_BUF, 4 * 2048, 3);
    main_transfer(true, 20, 0, 1, true, false);
    EXPECT_EQ(board.flash_ops.count(), 2u) << "a program the part ignores does not count";
    std::memset(mem(SPARE_BUF), 0xa5, 64);
    spare_transfer(true, 20, 5, 1);
    EXPECT_EQ(board.flash_ops.count(), 3u);
    EXPECT_EQ(cuts, 0);
    EXPECT_TRUE(board.flash_ops.powered());

    // Pages 0 and 1 are operations 4 and 5; pages 2 and 3 come after the cut.
    main_transfer(true, 20, 0, 4, true);
    EXPECT_EQ(cuts, 1);
    EXPECT_FALSE(board.flash_ops.powered());
    EXPECT_EQ(board.flash_ops.count(), 5u);
    EXPECT_EQ(chip().main(20, 1), bytes(MAIN_BUF + 2048, 2048));
    EXPECT_TRUE(chip().main_programmed(20, 1));
    EXPECT_FALSE(chip().main_programmed(20, 2));
    EXPECT_EQ(chip().main(20, 3), std::vector<uint8_t>(2048, 0xff));

    erase(20);
    spare_transfer(true, 22, 0, 1);
    EXPECT_TRUE(chip().main_programmed(20, 0)) << "no erase after the cut";
    EXPECT_TRUE(chip().block_erased(22)) << "no program after the cut";
    EXPECT_EQ(chip().spare(20, 5), std::vector<uint8_t>(64, 0xa5));
    EXPECT_EQ(board.flash_ops.count(), 5u);
    EXPECT_EQ(cuts, 1);
}

}  // namespace
