// The loading agent: what a debugger does with a program image on the board,
// done on an emulated ARMv6 core with the simulated board's devices mapped.
//
// It loads the raw image at 0xc8000000, enters it at its first word in
// supervisor mode with IRQ and FIQ masked, and runs it until it executes a
// breakpoint, takes an exception, or uses up its instruction budget. The
// result block is then found through the word at image offset 0x40.
//
// Memory seen by the emulated core:
//   0x60000000-0x7fffffff  the peripheral window, routed to sim::Board, so
//                          an access that no model owns is recorded by the
//                          board instead of faulting
//   0xc0000000-0xcfffffff  DRAM, host memory of our own (peek32 / poke32)
//   0xfffe0000-0xfffe0fff  the identity-mapped page, plain RAM
//   0xffff0000-0xffff0fff  a placeholder: the emulator checks a virtual
//                          address against its own map before translating,
//                          and the program maps this page onto DRAM
//                          0xc0000000 (reads come from there)
//   everything else        "nothing here", for the same reason: mapped, an
//                          access reaches the program's translation tables,
//                          whose fault names the instruction; with the MMU
//                          off it ends the run as an abort
// DRAM 0xc0000000 starts with eight BKPT instructions: what the agent puts
// under the vector page. Exceptions are caught before they vector, though.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/board.h"

struct uc_struct;

namespace emu {

constexpr uint32_t LOAD_ADDRESS = 0xc8000000;
constexpr uint32_t DRAM_END = 0xd0000000;          // one past the DRAM window
constexpr uint32_t MAX_IMAGE_SIZE = DRAM_END - LOAD_ADDRESS;
constexpr uint32_t HEAD_SIZE = 0x1e0;
constexpr uint32_t RESULT_ADDRESS_OFFSET = 0x040;  // word: address of the result block
constexpr uint32_t COMMAND_ADDRESS_OFFSET = 0x050; // word: address of the command block
constexpr uint32_t DONE_OFFSET = 0x17c;            // BKPT reached when main returns
constexpr uint32_t STUBS_OFFSET = 0x180;           // seven BKPT stubs
constexpr uint32_t LOAD_ADDRESS_OFFSET = 0x19c;    // word: the load address
constexpr uint32_t BSS_START_OFFSET = 0x1a0;       // word: start of the zero-initialised data
// The zero-initialised data begins on a boundary of this size, and the board
// build pads the image with zeros up to it: the image is exactly as long as
// the word at BSS_START_OFFSET minus the load address.
constexpr uint32_t BSS_ALIGN = 0x1000;
constexpr uint32_t RESULT_WORDS = 22;              // 88 bytes
constexpr uint32_t ENTRY_CPSR = 0x1d3;             // supervisor, IRQ and FIQ masked
constexpr uint32_t VECTOR_PAGE = 0xffff0000;
constexpr uint32_t IDENTITY_PAGE = 0xfffe0000;

// About twenty times the instructions of a full sample run (the image that
// `make run` builds, some 45.4 million with the whole NAND programming):
// ample for the sample set, and a run that hangs stops after some 6-23 s
// (the emulator runs some 40-150 million instructions a second). Bigger
// image sets raise it with --budget.
constexpr uint64_t DEFAULT_BUDGET = 900'000'000ull;

enum class StopKind {
    None,                  // not run yet
    Done,                  // the breakpoint at `done`
    Breakpoint,            // any other BKPT
    UndefinedInstruction,
    SoftwareInterrupt,
    PrefetchAbort,
    DataAbort,
    Irq,
    Fiq,
    OtherException,        // an exception number the agent does not know
    Budget,                // the instruction budget ran out
    PowerCut,              // Options::power_cut flash operations were carried out
    Interrupted,           // Options::interrupt was set (a signal came)
    EmulatorError,         // the emulator gave up (message in `detail`)
};

struct Stop {
    StopKind kind = StopKind::None;
    uint32_t pc = 0;                 // address of the instruction that ended the run
    bool pc_exact = true;            // false: only the start of its block is known
    bool has_fault_address = false;  // aborts: the address of the access
    uint32_t fault_address = 0;
    uint32_t exception = 0;          // the emulator's exception number; 0 if none reached it
    uint64_t instructions = 0;       // executed (counted per block, so at most a block over)
    // Flash program and erase operations carried out (sim::FlashOps).
    uint64_t flash_ops = 0;
    // A breakpoint: the stub's name when it is one of the head's stubs.
    // An access where the board has nothing, or a fetch from a device
    // window: what was attempted. An emulator error: its message.
    std::string detail;
};

// One line for a person: "done (breakpoint at 0xc800017c)",
// "data abort at pc 0xc8000170", "prefetch abort at pc 0x00000000, address
// 0x00000000", "power cut after 12 flash operations in the block at
// 0xc8003a10", ...
std::string describe(const Stop& stop);

// The error thrown for input the agent cannot run: a missing or unreadable
// file, an image that is not a program image, one that is shorter or longer
// than its head says, one that does not fit.
class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Addresses begin <= a < end; empty when end <= begin.
struct AddressRange {
    uint32_t begin = 0;
    uint32_t end = 0;
    bool empty() const { return end <= begin; }
};

// A system control instruction executed inside the traced range: a
// coprocessor 15 transfer, or a write to the current status register (which
// shows the order of the mode changes between the transfers).
struct SystemOp {
    enum class Kind { Mrc, Mcr, MsrCpsr };
    Kind kind = Kind::Mrc;
    uint32_t pc = 0;
    // MRC and MCR: the coprocessor register and the ARM register.
    uint32_t opc1 = 0, crn = 0, crm = 0, opc2 = 0;
    uint32_t rd = 0;
    // MCR: Rd before the instruction, the value written. MRC: what the
    // coprocessor register held before the instruction, the value it reads
    // (0 for a register the emulator cannot read back). MSR: the operand.
    uint32_t value = 0;
    // MSR: the field mask, bits 19-16 of the instruction (c = 1, x, s, f = 8).
    uint32_t fields = 0;

    bool operator==(const SystemOp& o) const {
        return kind == o.kind && pc == o.pc && opc1 == o.opc1 && crn == o.crn &&
               crm == o.crm && opc2 == o.opc2 && rd == o.rd && value == o.value &&
               fields == o.fields;
    }
};

// "mcr p15, 0, r0, c1, c0, 0 <- 0x00051078 at 0xc800006c",
// "msr cpsr (fields 0xf) <- 0x000001d7 at 0xc80000b8"
std::string describe(const SystemOp& op);

// A register write the program made, and the instructions executed by then
// (counted per block, as Stop::instructions: the count takes in the rest of
// the block that made the write). The difference between two writes is the
// work done between them, to within a block at each end.
struct MmioWrite {
    uint32_t addr = 0;
    unsigned size = 0;  // bytes
    uint32_t value = 0;
    uint64_t instructions = 0;
};

struct Options {
    uint64_t budget = DEFAULT_BUDGET;  // instructions
    uint8_t dram_fill = 0;             // every DRAM byte before the load
    std::function<void(uint8_t)> console;  // each byte the UART sends, as it goes
    // The NAND part on the board's flash bus, erased until load_flash.
    sim::NandChipConfig nand = sim::NandChipConfig::board_default();
    // Record every MRC/MCR p15 and every MSR to the status register executed
    // at these addresses (in ARM state, condition "always"), in order; see
    // Agent::system_ops. Empty: nothing is hooked, runs cost nothing extra.
    AddressRange trace_cp15_range;
    // Record every register write the program makes at addresses in these
    // ranges of the peripheral window, in order; see Agent::writes. Empty:
    // nothing is recorded.
    std::vector<AddressRange> record_writes;
    // Cut the power right after this many flash program and erase
    // operations (0: never): the run stops at once with StopKind::PowerCut,
    // and the flash keeps what those operations left (none after them
    // reaches it). The board's register accesses are dropped from the cut
    // on (reads give 0), as on a board without power: the rest of the block
    // that made the access still executes.
    uint64_t power_cut = 0;
    // The boot straps (the clock and reset controller's 0x034): 0 boots from
    // NAND, BOOT_STRAPS_SD from an SD/MMC card.
    uint32_t boot_straps = 0;
    // Cards in their slots (3, 4 or 11), blank until a test or the command
    // line loads an image into them.
    struct Card {
        unsigned slot;
        sim::CardConfig config;
    };
    std::vector<Card> cards;
    // Stop the run as soon as this flag, which a signal handler sets, is
    // non-zero (checked at each block the core enters): StopKind::Interrupted.
    const volatile std::sig_atomic_t* interrupt = nullptr;
};

// The boot straps of an SD/MMC boot (boot type 4).
constexpr uint32_t BOOT_STRAPS_SD = 1u << 18;

class Agent {
public:
    explicit Agent(Options options = {});
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // Throw LoadError for bad input; DRAM is left as it was then.
    void load_file(const std::string& path);
    void load(const std::vector<uint8_t>& image);

    // The NAND part's contents from a file that save_flash wrote (throws
    // LoadError when it cannot be read, is for another geometry or is
    // malformed, leaving the part as it was), and to
    // one (throws std::runtime_error). The save writes a temporary file
    // beside `path` and renames it into place, so that `path` holds either
    // the old contents or the new ones, never half of them.
    void load_flash(const std::string& path);
    void save_flash(const std::string& path) const;
    // Throws LoadError when save_flash could not save to `path`: a directory
    // or another file that is not a regular one, or a place where no file
    // can be created (sim::check_output). Creates nothing.
    static void check_flash_path(const std::string& path);

    // DRAM words, by physical address (0xc0000000-0xcfffffff).
    uint32_t peek32(uint32_t addr) const;
    void poke32(uint32_t addr, uint32_t value);

    // Enter the loaded image at its first word and run until it stops.
    Stop run();

    // After a run.
    const Stop& stop() const { return stop_; }
    uint32_t cp15(uint32_t crn, uint32_t crm, uint32_t opc1, uint32_t opc2) const;
    uint32_t pc() const;
    uint32_t cpsr() const;
    uint32_t reg(unsigned n) const;  // r0-r15 of the current mode
    // What Options::trace_cp15_range recorded, in execution order.
    const std::vector<SystemOp>& system_ops() const { return system_ops_; }
    // What Options::record_writes recorded, in execution order.
    const std::vector<MmioWrite>& writes() const { return writes_; }

    // The word at image offset 0x40 and the 22 words there (throws LoadError
    // when the address does not leave the whole block inside DRAM).
    uint32_t result_address() const;
    std::vector<uint32_t> result_block() const;
    // A head word of the loaded image, as loaded.
    uint32_t head_word(uint32_t offset) const;

    sim::Board& board() { return board_; }
    const sim::Board& board() const { return board_; }

private:
    friend struct Hooks;  // the emulator's callbacks
    void open_engine();
    void check_dram_range(uint32_t addr, uint32_t size) const;

    Options options_;
    sim::Board board_;
    uint8_t* dram_ = nullptr;
    uc_struct* uc_ = nullptr;
    std::vector<uint8_t> head_;
    bool loaded_ = false;
    bool ran_ = false;
    // Where the board has nothing, for the callbacks of those regions.
    struct Nothing {
        Agent* agent;
        uint32_t base;
    };
    Nothing nothing_[5] = {};
    uint32_t block_ = 0;  // start of the block running now
    uint64_t executed_ = 0;
    bool budget_spent_ = false;
    bool interrupted_ = false;
    std::vector<SystemOp> system_ops_;
    std::vector<MmioWrite> writes_;
    Stop stop_;
};

}  // namespace emu
