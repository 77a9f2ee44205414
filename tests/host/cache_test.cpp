// Cache maintenance: which coprocessor operations run, on which lines and
// in which order, as recorded by the simulated processor.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bld/armcache.h"
#include "bld/cache.h"
#include "bld/cpu.h"
#include "board_fixture.h"

namespace {

using Ops = std::vector<sim::Cp15Op>;

// These empty fixtures only give the tests separate suite names. GoogleTest builds a new fixture
// object for each test, but cases looped inside one test share a board, so the loops clear the
// operation record before each call.
class CacheRange : public BoardTest {};
class WholeCache : public BoardTest {};
class ICacheLockdown : public BoardTest {};

// Builds the record of one cache operation on coprocessor register 7. Records are compared whole,
// so for a by-line operation the value has to be the rounded line address, not the address the
// caller passed.
sim::Cp15Op c7(uint32_t crm, uint32_t op2, uint32_t value) {
    return {true, 7, crm, 0, op2, value};
}

// By-line operations, each taking the line's address.
sim::Cp15Op clean_d(uint32_t line) { return c7(10, 1, line); }
sim::Cp15Op clean_flush_d(uint32_t line) { return c7(14, 1, line); }
// Flush means invalidate here: the line is dropped without being written back, unlike a clean. A
// walk that rounded outwards with this operation could lose dirty bytes of a neighbour sharing the
// line.
sim::Cp15Op flush_d(uint32_t line) { return c7(6, 1, line); }
sim::Cp15Op flush_i(uint32_t line) { return c7(5, 1, line); }
sim::Cp15Op prefetch_i(uint32_t line) { return c7(13, 1, line); }

// Operations that take no address carry the value 0. These constants are filled in by calls to
// c7() at start-up, in order of definition, so they must stay above COHERENCE_OPS, which copies
// two of them.
const sim::Cp15Op DRAIN = c7(10, 4, 0);
const sim::Cp15Op CLEAN_D_ALL = c7(10, 0, 0);
const sim::Cp15Op CLEAN_FLUSH_D_ALL = c7(14, 0, 0);
const sim::Cp15Op FLUSH_D_ALL = c7(6, 0, 0);
const sim::Cp15Op FLUSH_I_ALL = c7(5, 0, 0);

// In the value written, a set bit among the low four locks that way: 0xfffffffe leaves only way 0
// open to fills.
sim::Cp15Op lock_write(uint32_t v) { return {true, 9, 0, 0, 1, v}; }

constexpr uint32_t BUF = 0xc1000000;  // a line-aligned DRAM address

// Expected operations for a walk over `lines`, each line getting `per_line`.
Ops over_lines(const std::vector<uint32_t>& lines,
               const std::vector<sim::Cp15Op (*)(uint32_t)>& per_line) {
    Ops ops;
    for (uint32_t line : lines) {
        // The operations are interleaved line by line: lines A and B with operations x and y give
        // xA, yA, xB, yB. A walk making one full pass per operation would not match.
        for (auto op : per_line) ops.push_back(op(line));
    }
    return ops;
}

// Steps by the 32-byte line size without rounding, so `first` must already be line-aligned.
std::vector<uint32_t> lines_from(uint32_t first, uint32_t count) {
    std::vector<uint32_t> lines;
    for (uint32_t i = 0; i < count; ++i) lines.push_back(first + 32 * i);
    return lines;
}

// ---------------------------------------------------------------------------
// Covering walks

struct CoveringOp {
    const char* name;
    void (*fn)(uint32_t, uint32_t);
    std::vector<sim::Cp15Op (*)(uint32_t)> per_line;
    // True when one drain follows the last line. The _region variants in the table end without it.
    bool drains;
};

struct Range {
    uint32_t addr, size;
    // Written out by hand in the table, so the expectation does not repeat the rounding arithmetic
    // being tested.
    std::vector<uint32_t> lines;
};

// For the combined operation the data line is written back before the instruction line is dropped,
// so a later fetch finds the new contents in memory.
const CoveringOp COVERING_OPS[] = {
    {"clean_d_cache", clean_d_cache, {clean_d}, true},
    {"clean_flush_d_cache", clean_flush_d_cache, {clean_flush_d}, true},
    {"clean_d_cache_region", clean_d_cache_region, {clean_d}, false},
    {"clean_flush_d_cache_region", clean_flush_d_cache_region, {clean_flush_d}, false},
    {"clean_flush_all_cache_region", clean_flush_all_cache_region, {clean_flush_d, flush_i},
     false},
};

const Range COVERING_RANGES[] = {
    {BUF, 0, {BUF}},                                    // empty range: its line still
    {BUF + 0x1f, 0, {BUF}},                             // same, from inside the line
    {BUF + 0x1f, 2, {BUF, BUF + 0x20}},                 // straddles a boundary
    {BUF, 0x40, {BUF, BUF + 0x20}},                     // ends on a boundary
    {BUF + 4, 0x20, {BUF, BUF + 0x20}},                 // one line long, two touched
    {BUF + 0x10, 0x41, {BUF, BUF + 0x20, BUF + 0x40}},  // rounds up at the end
    {0xffffffe0, 0x20, {0xffffffe0}},                   // ends at the top of memory
};

TEST_F(CacheRange, CoveringWalksTouchEveryLineOfTheRangeAndAtLeastOne) {
    for (const CoveringOp& op : COVERING_OPS) {
        for (const Range& r : COVERING_RANGES) {
            board.cpu.ops.clear();
            op.fn(r.addr, r.size);
            Ops want = over_lines(r.lines, op.per_line);
            // One drain for the whole range, after its last line, not one per line.
            if (op.drains) want.push_back(DRAIN);
            EXPECT_EQ(want, board.cpu.ops)
                << op.name << "(0x" << std::hex << r.addr << ", 0x" << r.size << ")";
        }
    }
}

// The two coherence operations switch to the whole data cache at 64 KiB.
struct CoherenceOp {
    const char* name;
    void (*fn)(uint32_t, uint32_t);
    sim::Cp15Op (*per_line)(uint32_t);
    // The single operation that replaces the whole walk once the size reaches the limit.
    sim::Cp15Op whole;
};

const CoherenceOp COHERENCE_OPS[] = {
    {"clean_d_cache", clean_d_cache, clean_d, CLEAN_D_ALL},
    {"clean_flush_d_cache", clean_flush_d_cache, clean_flush_d, CLEAN_FLUSH_D_ALL},
};

TEST_F(CacheRange, CoherenceOpsGoLineByLineBelow64KiB) {
    struct {
        // Both cases use size 0xffff. From BUF that is 2048 lines; from BUF + 0x10 the last byte
        // lies at offset 0x1000e, one line further, giving 2049. The walk is still used there, so
        // the limit applies to the size in bytes and not to the number of lines.
        uint32_t addr, lines;
    } cases[] = {{BUF, 2048}, {BUF + 0x10, 2049}};
    for (const CoherenceOp& op : COHERENCE_OPS) {
        for (const auto& c : cases) {
            board.cpu.ops.clear();
            op.fn(c.addr, 0xffff);
            Ops want = over_lines(lines_from(BUF, c.lines), {op.per_line});
            want.push_back(DRAIN);
            EXPECT_EQ(want, board.cpu.ops) << op.name << " at 0x" << std::hex << c.addr;
        }
    }
}

TEST_F(CacheRange, CoherenceOpsUseTheWholeCacheFrom64KiB) {
    for (const CoherenceOp& op : COHERENCE_OPS) {
        // BUF + 4 plus 0xffffffff wraps to BUF + 3, so the choice has to rest on the size alone,
        // before an end address is computed.
        for (uint32_t size : {0x10000u, 0x100000u, 0xffffffffu}) {
            board.cpu.ops.clear();
            op.fn(BUF + 4, size);
            EXPECT_EQ((Ops{op.whole, DRAIN}), board.cpu.ops)
                << op.name << " size 0x" << std::hex << size;
        }
    }
}

// ---------------------------------------------------------------------------
// Exact walks

struct ExactOp {
    const char* name;
    void (*fn)(uint32_t, uint32_t);
    std::vector<sim::Cp15Op (*)(uint32_t)> per_line;
};

// Unlike the covering table, the combined operation here takes the instruction line first and the
// data line second.
const ExactOp EXACT_OPS[] = {
    {"flush_d_cache", flush_d_cache, {flush_d}},
    {"flush_d_cache_region", flush_d_cache_region, {flush_d}},
    {"flush_i_cache_region", flush_i_cache_region, {flush_i}},
    {"flush_all_cache_region", flush_all_cache_region, {flush_i, flush_d}},
};

TEST_F(CacheRange, ExactWalksTouchSizeOver32LinesAndNoDrain) {
    for (const ExactOp& op : EXACT_OPS) {
        board.cpu.ops.clear();
        // An aligned empty range touches nothing, whereas the covering walks still handle one
        // line.
        op.fn(BUF, 0);
        EXPECT_EQ(Ops{}, board.cpu.ops) << op.name << " size 0";

        board.cpu.ops.clear();
        op.fn(BUF + 0x20, 0x60);
        EXPECT_EQ(over_lines(lines_from(BUF + 0x20, 3), op.per_line), board.cpu.ops) << op.name;

        board.cpu.ops.clear();
        // The end address wraps to 0 here too, yet exactly one line is expected.
        op.fn(0xffffffe0, 0x20);
        EXPECT_EQ(over_lines({0xffffffe0}, op.per_line), board.cpu.ops) << op.name << " at top";
    }
}

TEST_F(CacheRange, ExactWalksStopOnAnUnalignedAddressOrSize) {
    struct {
        // BUF + 0x1f with size 0 must also stop, so alignment is checked before an empty range can
        // return early. The last two cases have an aligned start and fail on the size alone.
        uint32_t addr, size;
    } cases[] = {{BUF + 4, 0x20}, {BUF + 0x1f, 0}, {BUF, 0x1f1}, {BUF, 0x10}};
    for (const ExactOp& op : EXACT_OPS) {
        for (const auto& c : cases) {
            board.cpu.ops.clear();
            EXPECT_HANGS(op.fn(c.addr, c.size));
            // Nothing may be recorded before the stop: both arguments are checked ahead of the
            // first line, so no partial walk happens.
            EXPECT_EQ(Ops{}, board.cpu.ops)
                << op.name << "(0x" << std::hex << c.addr << ", 0x" << c.size << ")";
        }
    }
}

TEST_F(CacheRange, DrainWriteBufferIgnoresItsArgument) {
    drain_write_buffer(BUF + 0x1234);
    EXPECT_EQ(Ops{DRAIN}, board.cpu.ops);
}

// ---------------------------------------------------------------------------
// Whole-cache operations and enable bits

TEST_F(WholeCache, EachOperationIssuesItsCoprocessorOp) {
    struct {
        const char* name;
        void (*fn)();
        Ops want;
    } cases[] = {
        {"_flush_i_cache", _flush_i_cache, {FLUSH_I_ALL}},
        {"_flush_d_cache", _flush_d_cache, {FLUSH_D_ALL}},
        {"_clean_d_cache", _clean_d_cache, {CLEAN_D_ALL}},
        {"_clean_flush_d_cache", _clean_flush_d_cache, {CLEAN_FLUSH_D_ALL}},
        {"_clean_flush_all_cache", _clean_flush_all_cache, {CLEAN_FLUSH_D_ALL, FLUSH_I_ALL}},
        {"_drain_write_buffer", _drain_write_buffer, {DRAIN}},
    };
    for (const auto& c : cases) {
        board.cpu.ops.clear();
        c.fn();
        EXPECT_EQ(c.want, board.cpu.writes()) << c.name;
    }
}

// CR_W is switched together with CR_C. The different start words show that unrelated bits survive
// and that setting a bit already set, or clearing one already clear, changes nothing.
TEST_F(WholeCache, EnableAndDisableChangeOnlyTheirControlBits) {
    struct {
        const char* name;
        void (*fn)();
        uint32_t set, clear;
    } cases[] = {
        {"_enable_icache", _enable_icache, CR_I, 0},
        {"_disable_icache", _disable_icache, 0, CR_I},
        {"_enable_dcache", _enable_dcache, CR_C | CR_W, 0},
        {"_disable_dcache", _disable_dcache, 0, CR_C | CR_W},
    };
    for (uint32_t start : {0x00050078u, 0x0005307du, 0u}) {
        for (const auto& c : cases) {
            board.cpu.control = start;
            c.fn();
            EXPECT_EQ((start | c.set) & ~c.clear, board.cpu.control)
                << c.name << " from 0x" << std::hex << start;
        }
    }
}

// ---------------------------------------------------------------------------
// Instruction-cache lockdown

TEST_F(ICacheLockdown, FillsTheFirstFreeWayOnlyAndLocksIt) {
    board.cpu.icache_lock = 0xfffffff0;
    EXPECT_EQ(1, lock_i_cache_region(BUF + 0x10, 0x30));

    // The first write locks all ways but way 0, so the prefetches can only fill that one;
    // prefetching earlier could put lines elsewhere. The last write locks way 0 and reopens the
    // other three. The range ends at offset 0x40, hence two lines.
    Ops want{lock_write(0xfffffffe), prefetch_i(BUF), prefetch_i(BUF + 0x20),
             lock_write(0xfffffff1)};
    EXPECT_EQ(want, board.cpu.writes());
    EXPECT_EQ(0xfffffff1u, board.cpu.icache_lock);
}

TEST_F(ICacheLockdown, ChoosesAmongWaysZeroToTwoAndKeepsOtherLocks) {
    struct {
        uint32_t before;
        // The result is the chosen way's bit, not its index: 2 is way 1 and 4 is way 2.
        int32_t result;
        uint32_t after;
    } cases[] = {
        {0xfffffff1, 2, 0xfffffff3},
        {0xfffffff3, 4, 0xfffffff7},
        {0xfffffffa, 1, 0xfffffffb},  // way 1 and 3 locked: way 0 is first
        {0xfffffff9, 2, 0xfffffffb},  // way 0 and 3 locked
        {0x00000001, 2, 0xfffffff3},  // upper bits are written as ones
    };
    for (const auto& c : cases) {
        board.cpu.ops.clear();
        board.cpu.icache_lock = c.before;
        EXPECT_EQ(c.result, lock_i_cache_region(BUF, 0x20)) << std::hex << c.before;
        EXPECT_EQ(c.after, board.cpu.icache_lock) << std::hex << c.before;
        // During the fill everything but the chosen way is locked, whatever was locked before:
        // result 4 gives 0xfffffffb. The final write restores the earlier locks and adds the new
        // one.
        Ops want{lock_write(~static_cast<uint32_t>(c.result)), prefetch_i(BUF),
                 lock_write(c.after)};
        EXPECT_EQ(want, board.cpu.writes()) << std::hex << c.before;
    }
}

// The limit counts lines touched, not bytes: 128 * 32 bytes from BUF + 0x10 reach into a 129th
// line. Way 3 is never handed out, even when it alone is free. The empty aligned range returns 2,
// the way it would have used, so a positive result does not prove that something was locked.
TEST_F(ICacheLockdown, RefusalsAndEmptyRangesChangeNothing) {
    struct {
        const char* what;
        uint32_t lock, addr, size;
        int32_t result;
    } cases[] = {
        {"129 lines", 0xfffffff0, BUF, 129 * 32, ICACHE_LOCK_TOO_MANY_LINES},
        {"128 lines plus an unaligned start", 0xfffffff0, BUF + 0x10, 128 * 32,
         ICACHE_LOCK_TOO_MANY_LINES},
        {"ways 0-2 locked, way 3 free", 0xfffffff7, BUF, 0x20, ICACHE_LOCK_NO_FREE_WAY},
        {"all ways locked", 0xffffffff, BUF, 0x20, ICACHE_LOCK_NO_FREE_WAY},
        {"size 0, aligned", 0xfffffff1, BUF, 0, 2},
    };
    for (const auto& c : cases) {
        board.cpu.ops.clear();
        board.cpu.icache_lock = c.lock;
        EXPECT_EQ(c.result, lock_i_cache_region(c.addr, c.size)) << c.what;
        EXPECT_EQ(Ops{}, board.cpu.writes()) << c.what;
        EXPECT_EQ(c.lock, board.cpu.icache_lock) << c.what;
    }
}

TEST_F(ICacheLockdown, Takes128LinesAndAnUnalignedEmptyRangeAsOneLine) {
    EXPECT_EQ(1, lock_i_cache_region(BUF, 128 * 32));
    Ops want{lock_write(0xfffffffe)};
    for (uint32_t line : lines_from(BUF, 128)) want.push_back(prefetch_i(line));
    want.push_back(lock_write(0xfffffff1));
    EXPECT_EQ(want, board.cpu.writes());

    board.cpu.ops.clear();
    // The first call left way 0 locked and only the record was cleared, so this one gets way 1.
    // Offset 0x44 rounds down to 0x40 and the end rounds up to 0x60, so one line is filled
    // although the size is 0.
    EXPECT_EQ(2, lock_i_cache_region(BUF + 0x44, 0));
    EXPECT_EQ((Ops{lock_write(0xfffffffd), prefetch_i(BUF + 0x40), lock_write(0xfffffff3)}),
              board.cpu.writes());
}

// The argument is masked with 0xf and replaces the register: 0xfffffff5 stores 5, with the upper
// bits zero. Locking writes those bits as ones.
TEST_F(ICacheLockdown, UnlockWritesTheLowFourBitsOfTheWays) {
    board.cpu.icache_lock = 0xffffffff;
    unlock_i_cache_ways(0xfffffff5);
    EXPECT_EQ(Ops{lock_write(0x5)}, board.cpu.writes());
    EXPECT_EQ(0x5u, board.cpu.icache_lock);
}

}  // namespace
