// The processor modes the reset sequence sets up: each mode's banked stack
// pointer, link register and saved status, read back by a small routine that
// runs in place of the call to main.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "emu/agent.h"
#include "tests/emu/images.h"

namespace {

using emu_test::bringup_image;
using emu_test::CALL_MAIN;
using emu_test::LDR_PC_NEXT_WORD;
using emu_test::word_at;

constexpr uint32_t MODE_MASK = 0x1f;
constexpr uint32_t MODE_SYS = 0x1f;

// Where the routine is placed and where it stores what it reads: the
// scratch area, which the reset sequence does not touch.
constexpr uint32_t ROUTINE = 0xca900000;
constexpr uint32_t RECORD = 0xca910000;

// orr r0, r3, #mode
constexpr uint32_t orr_r0_r3(uint32_t mode) { return 0xe3830000 | mode; }

struct Mode {
    const char* name;
    uint32_t bits;
    uint32_t stack_word;  // head offset of the word holding its stack top
};

// The modes in the order the reset sequence enters them.
const Mode MODES[] = {
    {"abort", 0x17, 0x1ac},
    {"IRQ", 0x12, 0x1b0},
    {"FIQ", 0x11, 0x1b4},
    {"supervisor", 0x13, 0x1b8},
};

TEST(StartUpModes, EachModeHasItsStackTopAClearLinkAndItsOwnSavedStatus) {
    REQUIRE_BRINGUP_IMAGE();
    emu::Options options;
    options.dram_fill = 0xa5;
    emu::Agent agent(options);
    agent.load(emu_test::patched(CALL_MAIN, {LDR_PC_NEXT_WORD, ROUTINE}));
    agent.poke32(0xca8d0000, 0);  // no probe

    // For each mode: enter it, store sp, lr and spsr; then back to system
    // mode, store its sp, and leave through `done`.
    std::vector<uint32_t> code = {
        0xe3a014ca,  // mov r1, #0xca000000
        0xe3811891,  // orr r1, r1, #0x910000
        0xe10f2000,  // mrs r2, cpsr
        0xe3c2301f,  // bic r3, r2, #0x1f
    };
    for (const Mode& m : MODES) {
        code.insert(code.end(), {
                                    orr_r0_r3(m.bits),
                                    0xe121f000,  // msr cpsr_c, r0
                                    0xe481d004,  // str sp, [r1], #4
                                    0xe481e004,  // str lr, [r1], #4
                                    0xe14f0000,  // mrs r0, spsr
                                    0xe4810004,  // str r0, [r1], #4
                                });
    }
    code.insert(code.end(), {
                                0xe121f002,  // msr cpsr_c, r2
                                0xe481d004,  // str sp, [r1], #4
                                LDR_PC_NEXT_WORD,
                                emu::LOAD_ADDRESS + emu::DONE_OFFSET,
                            });
    for (size_t i = 0; i < code.size(); ++i) {
        agent.poke32(ROUTINE + 4 * static_cast<uint32_t>(i), code[i]);
    }

    agent.run();
    ASSERT_EQ(agent.stop().kind, emu::StopKind::Done) << emu::describe(agent.stop());
    const uint32_t cpsr = agent.cpsr();
    ASSERT_EQ(cpsr & MODE_MASK, MODE_SYS);

    uint32_t at = RECORD;
    for (const Mode& m : MODES) {
        SCOPED_TRACE(m.name);
        uint32_t sp = agent.peek32(at), lr = agent.peek32(at + 4), spsr = agent.peek32(at + 8);
        at += 12;
        EXPECT_EQ(sp, word_at(bringup_image(), m.stack_word));
        EXPECT_EQ(lr, 0u);
        // The mode's own bits, with the mask and state bits the agent left
        // (which system mode still has).
        EXPECT_EQ(spsr & 0xff, (cpsr & 0xe0) | m.bits) << std::hex << spsr;
    }
    // System mode: the reset sequence pushes nothing before main.
    EXPECT_EQ(agent.peek32(at), word_at(bringup_image(), 0x1bc));
}

}  // namespace
