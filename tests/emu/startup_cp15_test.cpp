// The order of the start-up code's coprocessor 15 operations and mode
// changes, from the reset vector to the end of `_enable_dcache`, as the
// agent's trace records them; and the trace itself on a small routine.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "emu/agent.h"
#include "tests/emu/images.h"

namespace {

using emu::SystemOp;
using emu_test::bringup_image;
using emu_test::CALL_MAIN;
using emu_test::LDR_PC_NEXT_WORD;
using emu_test::word_at;
using Kind = SystemOp::Kind;

constexpr uint32_t BX_LR = 0xe12fff1e;
constexpr uint32_t MMU_INIT_OFFSET = 0x1e0;
constexpr uint32_t DONE = emu::LOAD_ADDRESS + emu::DONE_OFFSET;

// Control register bits.
constexpr uint32_t CR_M = 1u << 0;
constexpr uint32_t CR_C = 1u << 2;
constexpr uint32_t CR_W = 1u << 3;
constexpr uint32_t CR_S = 1u << 8;
constexpr uint32_t CR_R = 1u << 9;
constexpr uint32_t CR_I = 1u << 12;
constexpr uint32_t CR_V = 1u << 13;

constexpr uint32_t MODE_MASK = 0x1f;

// Image offset of the first `bx lr` at or after `from`.
uint32_t return_after(const std::vector<uint8_t>& image, uint32_t from) {
    uint32_t off = from;
    while (word_at(image, off) != BX_LR) off += 4;
    return off;
}

// `mmu_init` ends in `bx lr` and its two table-address words; the
// `_enable_dcache` that follows them ends in the next `bx lr`.
struct StartUpCode {
    uint32_t pagetable_main;
    uint32_t end;  // image offset just past `_enable_dcache`
};

StartUpCode find_start_up_code(const std::vector<uint8_t>& image) {
    uint32_t mmu_return = return_after(image, MMU_INIT_OFFSET);
    uint32_t enable_dcache = mmu_return + 4 + 8;
    return {word_at(image, mmu_return + 4), return_after(image, enable_dcache) + 4};
}

std::string listing(const std::vector<SystemOp>& ops) {
    std::string s;
    for (const SystemOp& op : ops) s += "  " + emu::describe(op) + "\n";
    return s;
}

// One expected operation. Control register (c1) writes: the bits set and
// cleared in the value last read or written. Other writes: the value.
// Status register writes: the mode entered.
struct Step {
    const char* what;
    Kind kind;
    uint32_t crn, crm, opc2;
    uint32_t set_or_value;
    uint32_t clear;
};

Step read_control(const char* what) { return {what, Kind::Mrc, 1, 0, 0, 0, 0}; }
Step write_control(const char* what, uint32_t set, uint32_t clear) {
    return {what, Kind::Mcr, 1, 0, 0, set, clear};
}
Step write(const char* what, uint32_t crn, uint32_t crm, uint32_t opc2, uint32_t value) {
    return {what, Kind::Mcr, crn, crm, opc2, value, 0};
}
Step enter(const char* what, uint32_t mode) { return {what, Kind::MsrCpsr, 0, 0, 0, mode, 0}; }

TEST(StartUpCp15, ResetMmuInitAndDataCacheEnableRunTheirStepsInOrder) {
    REQUIRE_BRINGUP_IMAGE();
    const StartUpCode code = find_start_up_code(bringup_image());
    emu::Options options;
    options.trace_cp15_range = {emu::LOAD_ADDRESS, emu::LOAD_ADDRESS + code.end};
    // main is not what is traced: straight to `done`.
    auto agent = emu_test::run(emu_test::patched(CALL_MAIN, {LDR_PC_NEXT_WORD, DONE}), options);
    ASSERT_EQ(agent->stop().kind, emu::StopKind::Done) << emu::describe(agent->stop());

    const std::vector<Step> steps = {
        read_control("reset: control register"),
        write_control("reset: instruction cache on, MMU off", CR_I, CR_M),
        write("reset: domain 0 client", 3, 0, 0, 1),
        enter("abort mode", 0x17),
        enter("IRQ mode", 0x12),
        enter("FIQ mode", 0x11),
        enter("supervisor mode", 0x13),
        enter("system mode", 0x1f),
        read_control("mmu_init: control register"),
        write_control("mmu_init: high vectors", CR_V, 0),
        read_control("mmu_init: control register again"),
        write_control("mmu_init: MMU off", 0, CR_M),
        write("mmu_init: translation table base", 2, 0, 0, code.pagetable_main),
        write("mmu_init: invalidate the data cache", 7, 6, 0, 0),
        write("mmu_init: invalidate the data TLB", 8, 6, 0, 0),
        write("mmu_init: domain 0 client", 3, 0, 0, 1),
        read_control("mmu_init: control register once more"),
        write_control("mmu_init: S clear, R set", CR_R, CR_S),
        write_control("mmu_init: MMU on", CR_M, 0),
        read_control("_enable_dcache: control register"),
        write_control("_enable_dcache: data cache and write buffer on", CR_C | CR_W, 0),
    };

    const std::vector<SystemOp>& ops = agent->system_ops();
    SCOPED_TRACE("recorded:\n" + listing(ops));
    ASSERT_EQ(ops.size(), steps.size());
    uint32_t control = 0;  // the control register as last read or written
    const uint32_t entry_masks = emu::ENTRY_CPSR & ~MODE_MASK;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        const SystemOp& op = ops[i];
        SCOPED_TRACE(std::string(s.what) + ": " + emu::describe(op));
        ASSERT_EQ(op.kind, s.kind);
        if (s.kind == Kind::MsrCpsr) {
            // The mode's bits; the mask and state bits as the agent left them.
            EXPECT_EQ(op.value, entry_masks | s.set_or_value);
            continue;
        }
        ASSERT_EQ(op.opc1, 0u);
        ASSERT_EQ(op.crn, s.crn);
        ASSERT_EQ(op.crm, s.crm);
        ASSERT_EQ(op.opc2, s.opc2);
        if (s.crn != 1) {
            EXPECT_EQ(op.value, s.set_or_value);
        } else if (s.kind == Kind::Mrc) {
            control = op.value;
        } else {
            EXPECT_EQ(op.value, (control | s.set_or_value) & ~s.clear) << std::hex << control;
            control = op.value;
        }
    }
}

// A routine run in place of main: the trace takes the operand of each kind
// of instruction, leaves out what does not execute and what lies outside
// its range.
TEST(StartUpCp15, TraceRecordsOperandsOfExecutedInstructionsInsideItsRangeOnly) {
    REQUIRE_BRINGUP_IMAGE();
    constexpr uint32_t ROUTINE = 0xca900000;  // the scratch area
    const std::vector<uint32_t> routine = {
        0xe3a0502a,  // mov r5, #0x2a
        0xee075f9a,  // mcr p15, 0, r5, c7, c10, 4
        0xe328f4f0,  // msr cpsr_f, #0xf0000000
        0xe321f0df,  // msr cpsr_c, #0xdf
        0xe3a070df,  // mov r7, #0xdf
        0xe121f007,  // msr cpsr_c, r7
        0xee136f10,  // mrc p15, 0, r6, c3, c0, 0
        0xe1500000,  // cmp r0, r0
        0x1e075f9a,  // mcrne p15, 0, r5, c7, c10, 4  (not taken)
        0xee075f9a,  // mcr p15, 0, r5, c7, c10, 4  (past the range)
        LDR_PC_NEXT_WORD,
        DONE,
    };

    emu::Options options;
    options.trace_cp15_range = {ROUTINE, ROUTINE + 4 * 9};
    emu::Agent agent(options);
    agent.load(emu_test::patched(CALL_MAIN, {LDR_PC_NEXT_WORD, ROUTINE}));
    agent.poke32(0xca8d0000, 0);
    for (size_t i = 0; i < routine.size(); ++i) {
        agent.poke32(ROUTINE + 4 * static_cast<uint32_t>(i), routine[i]);
    }
    agent.run();
    ASSERT_EQ(agent.stop().kind, emu::StopKind::Done) << emu::describe(agent.stop());

    auto cp = [](Kind kind, uint32_t pc, uint32_t crn, uint32_t crm, uint32_t opc2, uint32_t rd,
                 uint32_t value) {
        SystemOp op;
        op.kind = kind;
        op.pc = pc;
        op.crn = crn;
        op.crm = crm;
        op.opc2 = opc2;
        op.rd = rd;
        op.value = value;
        return op;
    };
    auto msr = [](uint32_t pc, uint32_t fields, uint32_t value) {
        SystemOp op;
        op.kind = Kind::MsrCpsr;
        op.pc = pc;
        op.fields = fields;
        op.value = value;
        return op;
    };
    const std::vector<SystemOp> expected = {
        cp(Kind::Mcr, ROUTINE + 0x04, 7, 10, 4, 5, 0x2a),
        msr(ROUTINE + 0x08, 0x8, 0xf0000000),
        msr(ROUTINE + 0x0c, 0x1, 0xdf),
        msr(ROUTINE + 0x14, 0x1, 0xdf),
        cp(Kind::Mrc, ROUTINE + 0x18, 3, 0, 0, 6, 1),  // the domain register as set up
    };
    EXPECT_EQ(agent.system_ops(), expected) << listing(agent.system_ops());
}

TEST(StartUpCp15, NothingIsRecordedWithoutARange) {
    REQUIRE_BRINGUP_IMAGE();
    auto agent = emu_test::run(emu_test::patched(CALL_MAIN, {LDR_PC_NEXT_WORD, DONE}));
    ASSERT_EQ(agent->stop().kind, emu::StopKind::Done) << emu::describe(agent->stop());
    EXPECT_TRUE(agent->system_ops().empty());
}

TEST(StartUpCp15, ARangeOutsideDramIsRefused) {
    emu::Options options;
    options.trace_cp15_range = {0xfffe0000, 0xfffe1000};
    EXPECT_THROW(emu::Agent{options}, std::invalid_argument);
}

}  // namespace
