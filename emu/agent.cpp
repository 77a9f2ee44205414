#include "emu/agent.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unicorn/unicorn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "sim/atomic_file.h"
#include "sim/dram.h"

namespace emu {

namespace {

constexpr uint32_t BKPT_0 = 0xe1200070;
constexpr uint32_t PAGE = 0x1000;

// The exception numbers the emulator hands to its interrupt hook.
constexpr uint32_t EXC_UDEF = 1;
constexpr uint32_t EXC_SWI = 2;
constexpr uint32_t EXC_PREFETCH_ABORT = 3;
constexpr uint32_t EXC_DATA_ABORT = 4;
constexpr uint32_t EXC_IRQ = 5;
constexpr uint32_t EXC_FIQ = 6;
constexpr uint32_t EXC_BKPT = 7;

// The head's stubs at 0x180, in order.
constexpr const char* STUB_NAMES[] = {"undefined_instruction", "software_interrupt",
                                      "prefetch_abort",        "data_abort",
                                      "not_used",              "irq",
                                      "fiq"};

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The system control instructions the trace decodes (ARM state).
constexpr uint32_t COND_ALWAYS = 0xe;
constexpr uint32_t CP_TRANSFER_MASK = 0x0f000f10;  // MRC/MCR to coprocessor 15
constexpr uint32_t CP15_TRANSFER = 0x0e000f10;
constexpr uint32_t CP_LOAD_BIT = 1u << 20;         // MRC
constexpr uint32_t MSR_REG_MASK = 0x0ff0fff0;      // msr cpsr_<fields>, rm
constexpr uint32_t MSR_CPSR_REG = 0x0120f000;
constexpr uint32_t MSR_IMM_MASK = 0x0ff0f000;      // msr cpsr_<fields>, #imm
constexpr uint32_t MSR_CPSR_IMM = 0x0320f000;

uint32_t bits(uint32_t word, unsigned low, unsigned count) {
    return (word >> low) & ((1u << count) - 1);
}

uint32_t rotate_right(uint32_t v, unsigned n) {
    n %= 32;
    return n ? v >> n | v << (32 - n) : v;
}

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) {
        throw std::runtime_error(std::string("emulator: ") + what + ": " + uc_strerror(err));
    }
}

// "" for a regular file or one that does not exist (its open says why);
// else why it is not read: a directory, or a FIFO or device node, whose
// open or read could wait for ever.
std::string not_a_file(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return "";
    return S_ISDIR(st.st_mode) ? "is a directory" : "is not a regular file";
}

}  // namespace

// The emulator's callbacks; `self` is the Agent.
struct Hooks {
    static void block(uc_engine* uc, uint64_t address, uint32_t size, void* self) {
        Agent& a = *static_cast<Agent*>(self);
        a.block_ = static_cast<uint32_t>(address);
        // ARM state: four bytes an instruction. Counted when the block is
        // entered, so a stop comes at most one block late.
        a.executed_ += size / 4;
        if (a.executed_ > a.options_.budget && !a.budget_spent_) {
            a.budget_spent_ = true;
            uc_emu_stop(uc);
        }
        // A signal handler's flag: stopping from the handler itself would
        // not be safe.
        if (a.options_.interrupt && *a.options_.interrupt && !a.interrupted_) {
            a.interrupted_ = true;
            uc_emu_stop(uc);
        }
    }

    // Runs before each instruction of the traced range executes, so a
    // register read here is the instruction's operand.
    static void system_op(uc_engine* uc, uint64_t address, uint32_t size, void* self) {
        Agent& a = *static_cast<Agent*>(self);
        if (size != 4) return;  // Thumb state
        uint32_t pc = static_cast<uint32_t>(address);
        uint32_t insn = a.peek32(pc);
        if (bits(insn, 28, 4) != COND_ALWAYS) return;
        SystemOp op;
        op.pc = pc;
        if ((insn & CP_TRANSFER_MASK) == CP15_TRANSFER) {
            op.kind = insn & CP_LOAD_BIT ? SystemOp::Kind::Mrc : SystemOp::Kind::Mcr;
            op.opc1 = bits(insn, 21, 3);
            op.crn = bits(insn, 16, 4);
            op.rd = bits(insn, 12, 4);
            op.opc2 = bits(insn, 5, 3);
            op.crm = bits(insn, 0, 4);
            if (op.kind == SystemOp::Kind::Mcr) {
                op.value = op.rd == 15 ? pc + 8 : a.reg(op.rd);
            } else {
                uc_arm_cp_reg reg{};
                reg.cp = 15;
                reg.crn = op.crn;
                reg.crm = op.crm;
                reg.opc1 = op.opc1;
                reg.opc2 = op.opc2;
                if (uc_reg_read(uc, UC_ARM_REG_CP_REG, &reg) == UC_ERR_OK) {
                    op.value = static_cast<uint32_t>(reg.val);
                }
            }
        } else if ((insn & MSR_REG_MASK) == MSR_CPSR_REG) {
            op.kind = SystemOp::Kind::MsrCpsr;
            op.fields = bits(insn, 16, 4);
            op.value = a.reg(bits(insn, 0, 4));
        } else if ((insn & MSR_IMM_MASK) == MSR_CPSR_IMM && bits(insn, 16, 4) != 0) {
            // (With no fields the encoding is a hint, not a write.)
            op.kind = SystemOp::Kind::MsrCpsr;
            op.fields = bits(insn, 16, 4);
            op.value = rotate_right(bits(insn, 0, 8), 2 * bits(insn, 8, 4));
        } else {
            return;
        }
        a.system_ops_.push_back(op);
    }

    static void interrupt(uc_engine* uc, uint32_t intno, void* self) {
        Agent& a = *static_cast<Agent*>(self);
        Stop& s = a.stop_;
        if (s.kind != StopKind::None) {  // the block went on after a stop
            uc_emu_stop(uc);
            return;
        }
        // The exception has not been taken yet: pc still holds the address
        // the instruction was fetched from (for a software interrupt, the
        // address after it).
        uint32_t pc = 0;
        uc_reg_read(uc, UC_ARM_REG_PC, &pc);
        s.exception = intno;
        s.pc = pc;
        switch (intno) {
        case EXC_BKPT:
            if (pc == LOAD_ADDRESS + DONE_OFFSET) {
                s.kind = StopKind::Done;
            } else {
                s.kind = StopKind::Breakpoint;
                uint32_t off = pc - (LOAD_ADDRESS + STUBS_OFFSET);
                if (off < 4 * std::size(STUB_NAMES) && off % 4 == 0) {
                    s.detail = STUB_NAMES[off / 4];
                }
            }
            break;
        case EXC_UDEF:
            s.kind = StopKind::UndefinedInstruction;
            break;
        case EXC_SWI:
            s.kind = StopKind::SoftwareInterrupt;
            s.pc = pc - 4;
            break;
        case EXC_PREFETCH_ABORT:
            s.kind = StopKind::PrefetchAbort;
            s.has_fault_address = true;
            s.fault_address = pc;
            break;
        case EXC_DATA_ABORT:
            // The fault address register is written only as the exception
            // is taken, so the address of the access is not known here.
            s.kind = StopKind::DataAbort;
            break;
        case EXC_IRQ:
            s.kind = StopKind::Irq;
            break;
        case EXC_FIQ:
            s.kind = StopKind::Fiq;
            break;
        default:
            s.kind = StopKind::OtherException;
            break;
        }
        uc_emu_stop(uc);
    }

    // An access to an address where the board has nothing. With the MMU on
    // the translation tables fault it first (the address must be mapped here
    // only so that the emulator translates it at all); with the MMU off it
    // arrives here. The emulator cannot say which instruction of the block
    // made it, and the access completes (a read gives 0) before the stop.
    static void nothing(Agent& a, uc_engine* uc, uint32_t addr, unsigned size, bool write) {
        if (a.stop_.kind != StopKind::None) return;
        Stop& s = a.stop_;
        s.kind = StopKind::DataAbort;
        s.pc = a.block_;
        s.pc_exact = false;
        s.has_fault_address = true;
        s.fault_address = addr;
        s.detail = std::string(write ? "write" : "read") + " of " + std::to_string(size) +
                   " bytes where the board has nothing, MMU off";
        uc_emu_stop(uc);
    }

    static uint64_t nothing_read(uc_engine* uc, uint64_t offset, unsigned size, void* region) {
        auto& r = *static_cast<Agent::Nothing*>(region);
        nothing(*r.agent, uc, r.base + static_cast<uint32_t>(offset), size, false);
        return 0;
    }

    static void nothing_write(uc_engine* uc, uint64_t offset, unsigned size, uint64_t,
                              void* region) {
        auto& r = *static_cast<Agent::Nothing*>(region);
        nothing(*r.agent, uc, r.base + static_cast<uint32_t>(offset), size, true);
    }

    // The board's power is cut (from within the access that carried out the
    // last operation). The emulator cannot say which instruction of the
    // block made the access; the rest of the block still executes, with the
    // board's registers gone.
    static void power_cut(Agent& a) {
        if (a.stop_.kind == StopKind::None) {
            Stop& s = a.stop_;
            s.kind = StopKind::PowerCut;
            s.pc = a.block_;
            s.pc_exact = false;
        }
        uc_emu_stop(a.uc_);
    }

    static uint64_t mmio_read(uc_engine*, uint64_t offset, unsigned size, void* self) {
        Agent& a = *static_cast<Agent*>(self);
        if (!a.board_.flash_ops.powered()) return 0;
        return a.board_.read(sim::Board::PERIPH_BASE + static_cast<uint32_t>(offset), size);
    }

    static void mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value,
                           void* self) {
        Agent& a = *static_cast<Agent*>(self);
        if (!a.board_.flash_ops.powered()) return;
        uint32_t addr = sim::Board::PERIPH_BASE + static_cast<uint32_t>(offset);
        for (const AddressRange& r : a.options_.record_writes) {
            if (addr >= r.begin && addr < r.end) {
                a.writes_.push_back({addr, size, static_cast<uint32_t>(value), a.executed_});
                break;
            }
        }
        a.board_.write(addr, size, static_cast<uint32_t>(value));
    }
};

std::string describe(const Stop& s) {
    std::string at = (s.pc_exact ? " at pc " : " in the block at ") + hex(s.pc);
    std::string fault = s.has_fault_address ? ", address " + hex(s.fault_address) : "";
    std::string detail = s.detail.empty() ? "" : " (" + s.detail + ")";
    switch (s.kind) {
    case StopKind::None:
        return "not run";
    case StopKind::Done:
        return "done (breakpoint at " + hex(s.pc) + ")";
    case StopKind::Breakpoint:
        return "breakpoint" + at + detail;
    case StopKind::UndefinedInstruction:
        return "undefined instruction" + at;
    case StopKind::SoftwareInterrupt:
        return "software interrupt" + at;
    case StopKind::PrefetchAbort:
        return "prefetch abort" + at + fault + detail;
    case StopKind::DataAbort:
        return "data abort" + at + fault + detail;
    case StopKind::Irq:
        return "interrupt request" + at;
    case StopKind::Fiq:
        return "fast interrupt request" + at;
    case StopKind::OtherException:
        return "exception " + std::to_string(s.exception) + at;
    case StopKind::Budget:
        return "instruction budget spent" + at;
    case StopKind::PowerCut:
        return "power cut after " + std::to_string(s.flash_ops) +
               (s.flash_ops == 1 ? " flash operation" : " flash operations") + at;
    case StopKind::Interrupted:
        return "interrupted" + at;
    case StopKind::EmulatorError:
        return "emulator error" + at + ": " + s.detail;
    }
    return "?";
}

std::string describe(const SystemOp& op) {
    std::string at = " at " + hex(op.pc);
    if (op.kind == SystemOp::Kind::MsrCpsr) {
        char fields[8];
        std::snprintf(fields, sizeof fields, "0x%x", op.fields);
        return std::string("msr cpsr (fields ") + fields + ") <- " + hex(op.value) + at;
    }
    bool write = op.kind == SystemOp::Kind::Mcr;
    return std::string(write ? "mcr" : "mrc") + " p15, " + std::to_string(op.opc1) + ", r" +
           std::to_string(op.rd) + ", c" + std::to_string(op.crn) + ", c" +
           std::to_string(op.crm) + ", " + std::to_string(op.opc2) + (write ? " <- " : " -> ") +
           hex(op.value) + at;
}

Agent::Agent(Options options) : options_(std::move(options)) {
    dram_ = sim::allocate_dram();
    if (!dram_) throw std::runtime_error("emulator: cannot allocate the DRAM window");
    if (options_.console) board_.uart.on_tx = options_.console;
    board_.dram = dram_;  // what the DMA models reach
    board_.fio.attach(options_.nand);
    board_.rct.sys_config = options_.boot_straps;
    for (const Options::Card& c : options_.cards) board_.insert_card(c.slot, c.config);
    board_.flash_ops.cut_after(options_.power_cut);
    board_.flash_ops.on_cut = [this] { Hooks::power_cut(*this); };
    try {
        open_engine();
    } catch (...) {
        if (uc_) uc_close(uc_);
        munmap(dram_, sim::DRAM_SIZE);
        throw;
    }
}

Agent::~Agent() {
    uc_close(uc_);
    munmap(dram_, sim::DRAM_SIZE);
}

void Agent::open_engine() {
    check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "open");
    // An ARM1136: the default model is a later core whose translation tables
    // give the access permission bits another meaning.
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_1136), "select the ARM1136");

    check(uc_mem_map_ptr(uc_, sim::DRAM_BASE, sim::DRAM_SIZE, UC_PROT_ALL, dram_), "map DRAM");
    check(uc_mmio_map(uc_, sim::Board::PERIPH_BASE, sim::Board::PERIPH_SIZE, Hooks::mmio_read,
                      this, Hooks::mmio_write, this),
          "map the peripheral window");
    check(uc_mem_map(uc_, IDENTITY_PAGE, PAGE, UC_PROT_ALL), "map the identity page");
    check(uc_mem_map(uc_, VECTOR_PAGE, PAGE, UC_PROT_ALL), "map the vector page placeholder");
    // Everything else: the emulator checks a virtual address against its own
    // map before it translates, and would report an address it has nothing
    // at without saying which instruction made the access. Mapped, the
    // address reaches the translation tables, and their fault names the
    // instruction.
    const std::pair<uint64_t, uint64_t> rest[] = {
        {0x00000000, sim::Board::PERIPH_BASE},
        {uint64_t{sim::Board::PERIPH_BASE} + sim::Board::PERIPH_SIZE, sim::DRAM_BASE},
        {uint64_t{sim::DRAM_BASE} + sim::DRAM_SIZE, IDENTITY_PAGE},
        {IDENTITY_PAGE + PAGE, VECTOR_PAGE},
        {VECTOR_PAGE + PAGE, 0x100000000},
    };
    for (size_t i = 0; i < std::size(rest); ++i) {
        nothing_[i] = {this, static_cast<uint32_t>(rest[i].first)};
        check(uc_mmio_map(uc_, rest[i].first, rest[i].second - rest[i].first,
                          Hooks::nothing_read, &nothing_[i], Hooks::nothing_write, &nothing_[i]),
              "map the addresses where the board has nothing");
    }

    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(Hooks::block), this, 1, 0),
          "add the block hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(Hooks::interrupt), this, 1,
                      0),
          "add the interrupt hook");
    const AddressRange& traced = options_.trace_cp15_range;
    if (!traced.empty()) {
        // The instruction words are read from DRAM at the same addresses:
        // the program maps DRAM identity.
        if (traced.begin < sim::DRAM_BASE || traced.end - sim::DRAM_BASE > sim::DRAM_SIZE) {
            throw std::invalid_argument("emulator: the traced range " + hex(traced.begin) + "-" +
                                        hex(traced.end) + " is not inside DRAM");
        }
        // The emulator's range is inclusive, and checked as it translates.
        check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(Hooks::system_op), this,
                          traced.begin, traced.end - 1),
              "add the coprocessor 15 trace hook");
    }
}

void Agent::load_file(const std::string& path) {
    const std::string why = not_a_file(path);
    if (!why.empty()) throw LoadError(path + ": " + why);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw LoadError(path + ": cannot open: " + std::strerror(errno));
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0) throw LoadError(path + ": cannot read");
    if (static_cast<uint64_t>(size) > MAX_IMAGE_SIZE) {
        throw LoadError(path + ": " + std::to_string(size) + " bytes, larger than the " +
                        std::to_string(MAX_IMAGE_SIZE) + " bytes of DRAM from " +
                        hex(LOAD_ADDRESS) + " on");
    }
    in.seekg(0);
    std::vector<uint8_t> image(static_cast<size_t>(size));
    if (!in.read(reinterpret_cast<char*>(image.data()), size)) {
        throw LoadError(path + ": cannot read");
    }
    try {
        load(image);
    } catch (const LoadError& e) {
        throw LoadError(path + ": " + e.what());
    }
}

void Agent::load(const std::vector<uint8_t>& image) {
    if (image.size() < HEAD_SIZE) {
        throw LoadError(std::to_string(image.size()) + " bytes, shorter than the " +
                        hex(HEAD_SIZE) + "-byte image head");
    }
    if (image.size() > MAX_IMAGE_SIZE) {
        throw LoadError(std::to_string(image.size()) + " bytes, larger than the " +
                        std::to_string(MAX_IMAGE_SIZE) + " bytes of DRAM from " +
                        hex(LOAD_ADDRESS) + " on");
    }
    uint32_t load_word = le32(&image[LOAD_ADDRESS_OFFSET]);
    if (load_word != LOAD_ADDRESS) {
        throw LoadError("not a program image: the load address word at " +
                        hex(LOAD_ADDRESS_OFFSET) + " is " + hex(load_word) + ", not " +
                        hex(LOAD_ADDRESS));
    }
    // The board build pads every image with zeros up to the boundary where
    // its zero-initialised data begins, so the image is exactly that long: a
    // shorter one was cut off (and would run with its data, its layout
    // table or its code reading zero), a longer one is not what the head
    // describes.
    uint32_t bss = le32(&image[BSS_START_OFFSET]);
    if (bss % BSS_ALIGN != 0 || bss < LOAD_ADDRESS + BSS_ALIGN || bss >= DRAM_END) {
        throw LoadError("not a program image: the zero-initialised data word at " +
                        hex(BSS_START_OFFSET) + " is " + hex(bss) + ", not a " +
                        std::to_string(BSS_ALIGN / 1024) + " KB boundary in DRAM behind " +
                        hex(LOAD_ADDRESS));
    }
    uint32_t length = bss - LOAD_ADDRESS;
    if (image.size() != length) {
        throw LoadError(std::to_string(image.size()) + " bytes, " +
                        (image.size() < length ? "truncated" : "too long") +
                        ": the head puts the zero-initialised data at " + hex(bss) +
                        ", so the image should be " + std::to_string(length) + " bytes long");
    }
    if (options_.dram_fill != 0 || loaded_) {
        std::memset(dram_, options_.dram_fill, sim::DRAM_SIZE);
    }
    std::memcpy(dram_ + (LOAD_ADDRESS - sim::DRAM_BASE), image.data(), image.size());
    for (uint32_t i = 0; i < 8; ++i) poke32(sim::DRAM_BASE + 4 * i, BKPT_0);
    head_.assign(image.begin(), image.begin() + HEAD_SIZE);
    loaded_ = true;
}

void Agent::load_flash(const std::string& path) {
    std::string error;
    if (!board_.fio.chip()->load(path, &error)) throw LoadError(error);
}

void Agent::check_flash_path(const std::string& path) {
    std::string error;
    if (!sim::check_output(path, &error)) throw LoadError(error);
}

void Agent::save_flash(const std::string& path) const {
    std::string error;
    if (!board_.fio.chip()->save(path, &error)) throw std::runtime_error(error);
}

void Agent::check_dram_range(uint32_t addr, uint32_t size) const {
    if (addr < sim::DRAM_BASE || addr - sim::DRAM_BASE > sim::DRAM_SIZE - size) {
        throw std::out_of_range("emulator: " + hex(addr) + " is outside DRAM");
    }
}

uint32_t Agent::peek32(uint32_t addr) const {
    check_dram_range(addr, 4);
    uint32_t v;
    std::memcpy(&v, dram_ + (addr - sim::DRAM_BASE), 4);
    return v;
}

void Agent::poke32(uint32_t addr, uint32_t value) {
    check_dram_range(addr, 4);
    std::memcpy(dram_ + (addr - sim::DRAM_BASE), &value, 4);
}

Stop Agent::run() {
    if (!loaded_) throw std::logic_error("emulator: run before load");
    if (ran_) throw std::logic_error("emulator: the image has run already");
    ran_ = true;

    uint32_t cpsr = ENTRY_CPSR;
    check(uc_reg_write(uc_, UC_ARM_REG_CPSR, &cpsr), "set the status register");
    uint32_t pc = LOAD_ADDRESS;
    check(uc_reg_write(uc_, UC_ARM_REG_PC, &pc), "set the program counter");

    // No stop address: never an ARM instruction address.
    uc_err err = uc_emu_start(uc_, LOAD_ADDRESS, 0xffffffff, 0, 0);
    uint32_t now = this->pc();
    if (stop_.kind == StopKind::None) {
        stop_.pc = now;
        if (err == UC_ERR_INSN_INVALID) {
            // The emulator does not pass undefined instructions to the
            // interrupt hook; pc is the instruction's own address.
            stop_.kind = StopKind::UndefinedInstruction;
        } else if (err == UC_ERR_FETCH_PROT) {
            // All memory is executable except the device windows and the
            // addresses where the board has nothing.
            stop_.kind = StopKind::PrefetchAbort;
            stop_.has_fault_address = true;
            stop_.fault_address = now;
            stop_.detail = "no memory to execute there";
        } else if (err != UC_ERR_OK) {
            stop_.kind = StopKind::EmulatorError;
            stop_.detail = uc_strerror(err);
        } else if (interrupted_) {
            stop_.kind = StopKind::Interrupted;
        } else if (budget_spent_) {
            stop_.kind = StopKind::Budget;
        } else {
            stop_.kind = StopKind::EmulatorError;
            stop_.detail = "stopped without a breakpoint";
        }
    }
    stop_.instructions = executed_;
    stop_.flash_ops = board_.flash_ops.count();
    return stop_;
}

uint32_t Agent::cp15(uint32_t crn, uint32_t crm, uint32_t opc1, uint32_t opc2) const {
    uc_arm_cp_reg reg{};
    reg.cp = 15;
    reg.crn = crn;
    reg.crm = crm;
    reg.opc1 = opc1;
    reg.opc2 = opc2;
    check(uc_reg_read(uc_, UC_ARM_REG_CP_REG, &reg), "read a coprocessor 15 register");
    return static_cast<uint32_t>(reg.val);
}

uint32_t Agent::pc() const {
    uint32_t v = 0;
    uc_reg_read(uc_, UC_ARM_REG_PC, &v);
    return v;
}

uint32_t Agent::reg(unsigned n) const {
    if (n > 15) throw std::out_of_range("emulator: no register r" + std::to_string(n));
    static constexpr int ids[16] = {
        UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
        UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,
        UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
        UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,  UC_ARM_REG_PC};
    uint32_t v = 0;
    uc_reg_read(uc_, ids[n], &v);
    return v;
}

uint32_t Agent::cpsr() const {
    uint32_t v = 0;
    uc_reg_read(uc_, UC_ARM_REG_CPSR, &v);
    return v;
}

uint32_t Agent::head_word(uint32_t offset) const {
    if (!loaded_ || offset > HEAD_SIZE - 4) throw std::out_of_range("emulator: no such head word");
    return le32(&head_[offset]);
}

uint32_t Agent::result_address() const { return head_word(RESULT_ADDRESS_OFFSET); }

std::vector<uint32_t> Agent::result_block() const {
    uint32_t base = result_address();
    if (base < sim::DRAM_BASE || base - sim::DRAM_BASE > sim::DRAM_SIZE - 4 * RESULT_WORDS ||
        base % 4) {
        throw LoadError("the result block address " + hex(base) + " is not a DRAM word address");
    }
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < RESULT_WORDS; ++i) words.push_back(peek32(base + 4 * i));
    return words;
}

}  // namespace emu
