// The agent running the board bring-up image: the start-up state it leaves,
// the run-time rules the console reports, and how each kind of stop is told.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "emu/agent.h"
#include "tests/emu/images.h"

using emu::StopKind;
using emu_test::bringup_image;
using emu_test::CALL_MAIN;
using emu_test::patched;
using emu_test::word_at;

namespace {

constexpr uint32_t FILL = 0xa5a5a5a5;
constexpr uint32_t MODE_MASK = 0x1f;
constexpr uint32_t MODE_SVC = 0x13;
constexpr uint32_t MODE_SYS = 0x1f;

uint32_t head(uint32_t off) { return word_at(bringup_image(), off); }

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

// The first place where DRAM from `addr` differs from `want`, or "".
std::string first_difference(const emu::Agent& agent, uint32_t addr,
                             const std::vector<uint32_t>& want) {
    for (size_t i = 0; i < want.size(); ++i) {
        uint32_t got = agent.peek32(addr + 4 * static_cast<uint32_t>(i));
        if (got != want[i]) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "entry 0x%zx at 0x%08zx: 0x%08x, want 0x%08x", i,
                          addr + 4 * i, got, want[i]);
            return buf;
        }
    }
    return "";
}

bool has_line(const std::string& console, const std::string& line) {
    return console.find("\r\n" + line + "\r\n") != std::string::npos;
}

// One normal run, DRAM filled with 0xa5 before the load so that what the
// start-up clears and what it leaves can be told apart.
class BringUp : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (bringup_image().size() < emu::HEAD_SIZE) return;
        emu::Options options;
        options.dram_fill = 0xa5;
        options.console = [](uint8_t b) { streamed_ += static_cast<char>(b); };
        agent_ = emu_test::run(bringup_image(), options).release();
    }
    static void TearDownTestSuite() {
        delete agent_;
        agent_ = nullptr;
    }
    void SetUp() override {
        REQUIRE_BRINGUP_IMAGE();
        ASSERT_NE(agent_, nullptr);
    }

    static const std::string& console() { return agent_->board().uart.tx; }

    static emu::Agent* agent_;
    static std::string streamed_;
};

emu::Agent* BringUp::agent_ = nullptr;
std::string BringUp::streamed_;

TEST_F(BringUp, HeadWordsTheAgentReliesOn) {
    EXPECT_EQ(head(0x040), 0xca8c0000u);
    EXPECT_EQ(head(0x050), 0xca8d0000u);
    EXPECT_EQ(head(0x19c), 0xc8000000u);
    EXPECT_EQ(agent_->result_address(), 0xca8c0000u);
}

TEST_F(BringUp, StopsAtDoneWithNothingUnownedOrViolated) {
    const emu::Stop& stop = agent_->stop();
    EXPECT_EQ(stop.kind, StopKind::Done) << emu::describe(stop);
    EXPECT_EQ(stop.pc, 0xc800017cu);
    EXPECT_EQ(emu::describe(stop), "done (breakpoint at 0xc800017c)");
    EXPECT_TRUE(has_line(console(), "bring-up done"));
    EXPECT_TRUE(agent_->board().unowned.empty()) << agent_->board().unowned.size();
    EXPECT_TRUE(agent_->board().violations.empty()) << agent_->board().violations.front();
}

TEST_F(BringUp, ConsoleSinkGetsEveryByteInOrder) {
    EXPECT_FALSE(console().empty());
    EXPECT_EQ(streamed_, console());
}

TEST_F(BringUp, ZeroInitialisedDataIsClearedAtEntryToMain) {
    uint32_t words = (head(0x1a4) - head(0x1a0)) / 4;
    ASSERT_GT(words, 0u);
    EXPECT_TRUE(has_line(console(), "bss: 0 non-zero words of " + std::to_string(words)))
        << console();
    EXPECT_TRUE(has_line(console(), "zero probe: 00000000"));
}

// The clearing covers the zero-initialised data alone: the stacks no mode
// used still hold the fill, and so does the image's padding between its
// initialised data and the zero-initialised data (zeros as built, the fill
// here).
TEST_F(BringUp, StacksAndTheGapBeforeTheDataAreNotCleared) {
    uint32_t bss_end = head(0x1a4);
    uint32_t und_top = head(0x1a8);
    ASSERT_EQ(und_top - bss_end, 256u);
    struct Region {
        const char* what;
        uint32_t from, to;
    } regions[] = {
        {"undefined-instruction stack", und_top - 256, und_top},
        {"abort, IRQ, FIQ and supervisor stacks", und_top, head(0x1b8)},
    };
    for (const Region& r : regions) {
        SCOPED_TRACE(r.what);
        ASSERT_LT(r.from, r.to);
        std::vector<uint32_t> fill((r.to - r.from) / 4, FILL);
        EXPECT_EQ(first_difference(*agent_, r.from, fill), "");
    }

    const uint32_t data_end = emu_test::bringup_data_end(), bss = head(0x1a0);
    ASSERT_LE(data_end, bss);
    std::vector<uint8_t> image = bringup_image();
    ASSERT_EQ(emu::LOAD_ADDRESS + image.size(), bss);
    std::fill(image.begin() + (data_end - emu::LOAD_ADDRESS), image.end(), uint8_t{0xa5});
    emu::Options options;
    options.dram_fill = 0xa5;
    auto agent = emu_test::run(image, options);
    EXPECT_EQ(agent->stop().kind, StopKind::Done) << emu::describe(agent->stop());
    std::vector<uint32_t> fill((bss - data_end) / 4, FILL);
    EXPECT_EQ(first_difference(*agent, data_end, fill), "") << "the padding before the data";
}

TEST_F(BringUp, ControlRegistersAsTheStartUpLeavesThem) {
    uint32_t sctlr = agent_->cp15(1, 0, 0, 0);
    for (uint32_t bit : {0u, 2u, 3u, 9u, 12u, 13u}) {
        EXPECT_TRUE(sctlr & (1u << bit)) << "bit " << bit << " clear in " << std::hex << sctlr;
    }
    EXPECT_FALSE(sctlr & (1u << 8)) << "SCTLR S set";
    EXPECT_EQ(agent_->cp15(3, 0, 0, 0), 1u);
    // System mode, IRQ and FIQ still masked as the agent entered.
    EXPECT_EQ(agent_->cpsr() & 0xff, 0xc0 | MODE_SYS);
    // The first-level table sits on the 16 KB boundary after the stacks.
    EXPECT_EQ(agent_->cp15(2, 0, 0, 0), (head(0x1bc) + 0x3fff) & ~0x3fffu);
}

TEST_F(BringUp, TranslationTablesAsTabled) {
    uint32_t main_table = agent_->cp15(2, 0, 0, 0) & ~0x3fffu;
    uint32_t hv_table = main_table + 0x4000;

    std::vector<uint32_t> first(4096, 0);
    for (uint32_t i = 0x600; i < 0x800; ++i) first[i] = i << 20 | 0xc02;
    for (uint32_t i = 0xc00; i < 0xd00; ++i) first[i] = i << 20 | 0xc0e;
    first[0xfff] = hv_table | 1;
    EXPECT_EQ(first_difference(*agent_, main_table, first), "");

    std::vector<uint32_t> second(256, 0);
    second[0xe0] = 0xfffe0ff2;
    second[0xf0] = 0xc000000e;
    EXPECT_EQ(first_difference(*agent_, hv_table, second), "");
}

TEST_F(BringUp, VectorPageReadsDram) {
    EXPECT_TRUE(has_line(console(), "vector page: mirrors DRAM 0xc0000000")) << console();
}

TEST_F(BringUp, DivisionByZeroGivesZero) {
    std::string want = "div0:";
    for (int i = 0; i < 12; ++i) want += " 00000000";
    EXPECT_TRUE(has_line(console(), want)) << console();
}

TEST_F(BringUp, ConsoleCarriesEveryByteUnchanged) {
    std::string want = "bytes:";
    for (int b = 1; b <= 255; ++b) want += static_cast<char>(b);
    want += "\r\nsent: 255\r\n";
    EXPECT_NE(console().find(want), std::string::npos) << console();
}

// Probes 1-3 make a bad access after everything else has been reported; the
// run ends in a data abort named by the very instruction that made it.
TEST(BringUpProbes, BadAccessesEndInADataAbortAtTheAccess) {
    REQUIRE_BRINGUP_IMAGE();
    struct Case {
        uint32_t probe;
        const char* line;
        uint32_t address;
        bool write;
    } cases[] = {
        {1, "probe: write to the vector page", 0xffff0000, true},
        {2, "probe: read address 0", 0x00000000, false},
        {3, "probe: read 0xfee00000", 0xfee00000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto agent = emu_test::run(bringup_image(), {}, c.probe);
        const emu::Stop& stop = agent->stop();
        EXPECT_EQ(stop.kind, StopKind::DataAbort) << emu::describe(stop);
        EXPECT_TRUE(stop.pc_exact);
        ASSERT_GE(stop.pc, emu::LOAD_ADDRESS);
        ASSERT_LT(stop.pc, emu::LOAD_ADDRESS + bringup_image().size());
        const std::string& console = agent->board().uart.tx;
        EXPECT_TRUE(has_line(console, c.line)) << console;
        EXPECT_EQ(console.find("bring-up done"), std::string::npos);
        // Stopped before vectoring: still in system mode.
        EXPECT_EQ(agent->cpsr() & MODE_MASK, MODE_SYS);

        // The instruction at pc is the access: a single transfer with an
        // immediate offset whose address is the probed one.
        uint32_t insn = agent->peek32(stop.pc);
        ASSERT_EQ(insn & 0x0f200000, 0x05000000u) << std::hex << insn;  // pre-indexed, no writeback
        EXPECT_EQ((insn >> 20 & 1) == 0, c.write);
        uint32_t rn = insn >> 16 & 0xf;
        uint32_t base = agent->reg(rn) + (rn == 15 ? 8 : 0);
        uint32_t imm = insn & 0xfff;
        EXPECT_EQ(insn & (1u << 23) ? base + imm : base - imm, c.address);
    }
}

TEST(BringUpProbes, SpinningRunStopsOnItsBudget) {
    REQUIRE_BRINGUP_IMAGE();
    emu::Options options;
    options.budget = 20'000'000;
    auto agent = emu_test::run(bringup_image(), options, 4);
    const emu::Stop& stop = agent->stop();
    EXPECT_EQ(stop.kind, StopKind::Budget) << emu::describe(stop);
    EXPECT_GT(stop.instructions, options.budget);
    EXPECT_LE(stop.instructions, options.budget + 16);
    EXPECT_EQ(agent->peek32(stop.pc), emu_test::SPIN);
    const std::string& console = agent->board().uart.tx;
    EXPECT_EQ(console.substr(console.size() - 13), "probe: spin\r\n");
}

// A loop of known length in place of the reset sequence, so that the count
// can be checked exactly:
//   0x00 mov r0, #0x10000 / 0x04 subs r0, r0, #1 / 0x08 bne 0x04 /
//   0x0c ldr pc, [pc, #-4] / 0x10 .word done
// executes 1 + 2 * 65536 + 1 instructions and the BKPT at done.
TEST(Budget, CountsExecutedInstructions) {
    REQUIRE_BRINGUP_IMAGE();
    auto image = patched(0, {0xe3a00801, 0xe2500001, 0x1afffffd, emu_test::LDR_PC_NEXT_WORD,
                             emu::LOAD_ADDRESS + emu::DONE_OFFSET});
    {
        auto agent = emu_test::run(image);
        EXPECT_EQ(agent->stop().kind, StopKind::Done) << emu::describe(agent->stop());
        EXPECT_EQ(agent->stop().instructions, 131075u);
    }
    {
        emu::Options options;
        options.budget = 100'000;
        auto agent = emu_test::run(image, options);
        EXPECT_EQ(agent->stop().kind, StopKind::Budget) << emu::describe(agent->stop());
        EXPECT_GE(agent->stop().pc, emu::LOAD_ADDRESS + 4);
        EXPECT_LE(agent->stop().pc, emu::LOAD_ADDRESS + 8);
        EXPECT_LE(agent->stop().instructions, options.budget + 3);
    }
}

// Each way a run can end, told apart and placed: at entry (MMU off,
// supervisor mode) or in place of the call to main (MMU on, system mode).
TEST(Stops, EachKindWithItsPlace) {
    REQUIRE_BRINGUP_IMAGE();
    using emu_test::NOP;
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        StopKind kind;
        uint32_t pc;
        bool pc_exact;
        int fault_address;  // -1: none known
        const char* detail;
        uint32_t mode;
    };
    constexpr uint32_t AT_MAIN = emu::LOAD_ADDRESS + CALL_MAIN;
    std::vector<Case> cases = {
        {"load from nothing, MMU on", patched(CALL_MAIN, {emu_test::MOV_R0_0, emu_test::LDR_R0_R0}),
         StopKind::DataAbort, AT_MAIN + 4, true, -1, "", MODE_SYS},
        {"jump to nothing, MMU on", patched(CALL_MAIN, {0xe3a0f000}),  // mov pc, #0
         StopKind::PrefetchAbort, 0, true, 0, "", MODE_SYS},
        {"jump into the peripheral window",
         patched(CALL_MAIN, {0xe3a0f206}),  // mov pc, #0x60000000
         StopKind::PrefetchAbort, 0x60000000, true, 0x60000000, "no memory to execute there",
         MODE_SYS},
        {"undefined instruction", patched(CALL_MAIN, {NOP, 0xe7f000f0}),  // udf #0
         StopKind::UndefinedInstruction, AT_MAIN + 4, true, -1, "", MODE_SYS},
        {"software interrupt", patched(CALL_MAIN, {NOP, 0xef000000}),  // svc #0
         StopKind::SoftwareInterrupt, AT_MAIN + 4, true, -1, "", MODE_SYS},
        {"breakpoint outside the head's stubs", patched(CALL_MAIN, {NOP, 0xe1200071}),  // bkpt #1
         StopKind::Breakpoint, AT_MAIN + 4, true, -1, "", MODE_SYS},
        // With the MMU off nothing translates the access, and only the block
        // it was made in is known.
        {"load from nothing, MMU off", patched(0, {emu_test::MOV_R0_0, emu_test::LDR_R0_R0}),
         StopKind::DataAbort, emu::LOAD_ADDRESS, false, 0,
         "read of 4 bytes where the board has nothing, MMU off", MODE_SVC},
    };
    const char* stubs[] = {"undefined_instruction", "software_interrupt", "prefetch_abort",
                           "data_abort", "not_used", "irq", "fiq"};
    for (uint32_t i = 0; i < 7; ++i) {
        uint32_t stub = emu::LOAD_ADDRESS + emu::STUBS_OFFSET + 4 * i;
        cases.push_back({stubs[i], patched(0, {emu_test::LDR_PC_NEXT_WORD, stub}),
                         StopKind::Breakpoint, stub, true, -1, stubs[i], MODE_SVC});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto agent = emu_test::run(c.image);
        const emu::Stop& stop = agent->stop();
        EXPECT_EQ(stop.kind, c.kind) << emu::describe(stop);
        EXPECT_EQ(stop.pc, c.pc) << emu::describe(stop);
        EXPECT_EQ(stop.pc_exact, c.pc_exact);
        EXPECT_EQ(stop.has_fault_address, c.fault_address >= 0);
        if (c.fault_address >= 0) {
            EXPECT_EQ(stop.fault_address, static_cast<uint32_t>(c.fault_address));
        }
        EXPECT_EQ(stop.detail, c.detail);
        EXPECT_EQ(agent->cpsr() & MODE_MASK, c.mode) << "the exception was taken";
    }
}

// The whole peripheral window goes to the board: an address no model owns
// is recorded there and the run goes on.
TEST(Stops, UnownedPeripheralAccessIsRecordedNotFaulted) {
    REQUIRE_BRINGUP_IMAGE();
    // mov r0, #0x60000000 / str r0, [r0, #4]
    auto agent = emu_test::run(patched(CALL_MAIN, {0xe3a00206, 0xe5800004}));
    EXPECT_EQ(agent->stop().kind, StopKind::Done) << emu::describe(agent->stop());
    ASSERT_EQ(agent->board().unowned.size(), 1u);
    const sim::Access& a = agent->board().unowned[0];
    EXPECT_EQ(a.addr, 0x60000004u);
    EXPECT_EQ(a.size, 4u);
    EXPECT_TRUE(a.write);
    EXPECT_EQ(a.value, 0x60000000u);
}

class Load : public testing::Test {
protected:
    void SetUp() override { REQUIRE_BRINGUP_IMAGE(); }
    void TearDown() override {
        for (const std::string& f : files_) unlink(f.c_str());
    }

    // A file of `size` bytes (sparse) holding the bring-up head, with `bss`
    // in its zero-initialised data word when not 0.
    std::string file_of(uint64_t size, uint32_t bss = 0) {
        std::string path = testing::TempDir() + "emu_load_" + std::to_string(size) + ".bin";
        files_.push_back(path);
        {
            std::vector<uint8_t> head(bringup_image().begin(),
                                      bringup_image().begin() + emu::HEAD_SIZE);
            if (bss) std::memcpy(&head[emu::BSS_START_OFFSET], &bss, 4);
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(head.data()), emu::HEAD_SIZE);
        }
        EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
        return path;
    }

    std::vector<std::string> files_;
};

// What the agent says when it will not load, "" when it loads.
template <class Load>
std::string refusal(Load load) {
    try {
        load();
    } catch (const emu::LoadError& e) {
        return e.what();
    }
    return "";
}

TEST_F(Load, RejectsWhatIsNotAProgramImageOrNotAsLongAsItsHeadSays) {
    const auto& good = bringup_image();
    auto head_only = std::vector<uint8_t>(good.begin(), good.begin() + emu::HEAD_SIZE);
    auto wrong_load_word = head_only;
    wrong_load_word[emu::LOAD_ADDRESS_OFFSET] = 0x01;
    // The build pads the image up to the 4 KB boundary where its
    // zero-initialised data starts: exactly that long, no shorter or longer.
    const uint32_t bss = head(emu::BSS_START_OFFSET);
    const size_t length = bss - emu::LOAD_ADDRESS;
    ASSERT_EQ(good.size(), length);
    const std::string should = "the head puts the zero-initialised data at " + hex(bss) +
                               ", so the image should be " + std::to_string(length) +
                               " bytes long";
    auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + n); };
    auto longer = good;
    longer.push_back(0);
    auto with_bss = [&](uint32_t word) {
        auto image = good;
        std::memcpy(&image[emu::BSS_START_OFFSET], &word, 4);
        return image;
    };
    const std::string bad_bss = "not a program image: the zero-initialised data word at "
                                "0x000001a0 is ";
    const std::string boundary = ", not a 4 KB boundary in DRAM behind 0xc8000000";
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        std::string message;  // "": loads
    } cases[] = {
        {"empty", {}, "0 bytes, shorter than the 0x000001e0-byte image head"},
        {"head less a byte", cut(emu::HEAD_SIZE - 1),
         "479 bytes, shorter than the 0x000001e0-byte image head"},
        {"wrong load address word", wrong_load_word,
         "not a program image: the load address word at 0x0000019c is 0xc8000001, not 0xc8000000"},
        {"the head alone", head_only, "480 bytes, truncated: " + should},
        {"a byte short", cut(length - 1),
         std::to_string(length - 1) + " bytes, truncated: " + should},
        {"as long as the head says", good, ""},
        {"a byte long", longer, std::to_string(length + 1) + " bytes, too long: " + should},
        {"the head puts the data a page earlier", with_bss(bss - 0x1000),
         std::to_string(length) + " bytes, too long: the head puts the zero-initialised data at " +
             hex(bss - 0x1000) + ", so the image should be " + std::to_string(length - 0x1000) +
             " bytes long"},
        {"start off a boundary", with_bss(bss + 4), bad_bss + hex(bss + 4) + boundary},
        {"start inside the first page", with_bss(emu::LOAD_ADDRESS),
         bad_bss + "0xc8000000" + boundary},
        {"start past DRAM", with_bss(emu::DRAM_END), bad_bss + "0xd0000000" + boundary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emu::Agent agent;
        EXPECT_EQ(refusal([&] { agent.load(c.image); }), c.message);
        if (!c.message.empty()) {
            EXPECT_THROW(agent.run(), std::logic_error) << "ran what was not loaded";
        }
    }
}

TEST_F(Load, FileMustExistAndFitInDramFromTheLoadAddress) {
    emu::Agent agent;
    std::string missing = testing::TempDir() + "emu_no_such_image.bin";
    EXPECT_EQ(refusal([&] { agent.load_file(missing); }),
              missing + ": cannot open: No such file or directory");
    EXPECT_EQ(refusal([&] { agent.load_file(testing::TempDir()); }),
              testing::TempDir() + ": is a directory");

    std::string too_big = file_of(uint64_t{emu::MAX_IMAGE_SIZE} + 1);
    EXPECT_EQ(refusal([&] { agent.load_file(too_big); }),
              too_big +
                  ": 134217729 bytes, larger than the 134217728 bytes of DRAM from 0xc8000000 on");

    // The largest image: its zero-initialised data on the last 4 KB page of DRAM.
    std::string largest = file_of(emu::MAX_IMAGE_SIZE - 0x1000, emu::DRAM_END - 0x1000);
    EXPECT_EQ(refusal([&] { agent.load_file(largest); }), "");
    EXPECT_EQ(agent.peek32(emu::LOAD_ADDRESS + emu::LOAD_ADDRESS_OFFSET), emu::LOAD_ADDRESS);
}

}  // namespace
