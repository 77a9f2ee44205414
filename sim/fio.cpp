/*
 * Models the NAND controller, DMA channel 0 and the chip-select enable as plain register state
 * plus a queue of timed completion events. Register writes run a command at once or set one of two
 * start latches; when both are set, run_transfer() checks the set-up and transfer() moves the data
 * immediately. What the driver waits for is queued by schedule() and reaches the registers only
 * when complete_due() runs, so the register paths call that first. A refused transfer is reported
 * through violation() and still queues its completion flags, so a polling driver gets an end.
 */
#include "sim/fio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/board.h"
#include "sim/dram.h"

namespace sim {

namespace {

// Reset values (the NAND controller comes out of reset in random mode).
constexpr uint32_t RESET_FIO_CTR = 0x2;

constexpr uint32_t START = 1u << 31;
constexpr uint32_t COUNT_MASK = 0x003fffff;  // byte count of both DMA sides
// Takes in all bits above the count, so a control word with one stray bit matches none of the
// start values below.
constexpr uint32_t HIGH_MASK = ~COUNT_MASK;

// Flash DMA control: bit 30 to the flash, bits 24-26 the area.
constexpr uint32_t FDMA_TO_FLASH = 1u << 30;
constexpr uint32_t FDMA_AREA = 0x07000000;
// Only this exact pattern selects the spare: 0xc1800000 masks to 0x01000000, while 0xc6800000
// masks to 0x06000000 and is taken as the main area.
constexpr uint32_t FDMA_AREA_SPARE = 0x01000000;

// The start values of the four transfers (with the count in bits 0-21).
constexpr uint32_t FDMA_MAIN_PROGRAM = 0xc6800000;
constexpr uint32_t FDMA_MAIN_READ = 0x86800000;
constexpr uint32_t FDMA_SPARE_PROGRAM = 0xc1800000;
constexpr uint32_t FDMA_SPARE_READ = 0x81800000;
constexpr uint32_t CH_TO_PORT = 0x9e800000;
constexpr uint32_t CH_FROM_PORT = 0xae800000;
constexpr uint32_t CH_DESCRIPTOR = 0xc0000000;

// Flash I/O control (bits 0-4) and NAND control mode bits of each set-up.
constexpr uint32_t FIO_CTR_MODE = 0x1f;
constexpr uint32_t FIO_CTR_RANDOM = 1u << 1;
// Only these bits of NAND control have to match a set-up; the flash address bits 28-31 and the
// rest are left out of the comparison.
constexpr uint32_t NAND_MODE_MASK = 0x0c0a0400;
struct Setup {
    Fio::Kind kind;
    bool ecc;
    uint32_t fio_ctr;
    uint32_t nand_mode;
};
// The accepted register modes, one row per combination; the matching row also decides whether ECC
// runs. No row has bit 1 of the flash I/O control set, so a transfer in random mode matches
// nothing. A kind and its two mode values must stay unique here, since the search in
// run_transfer() does not stop at the first match.
constexpr Setup SETUPS[] = {
    {Fio::Kind::MAIN_PROGRAM, true, 0x11, 0x04020000},
    {Fio::Kind::MAIN_PROGRAM, false, 0x01, 0x00000000},
    {Fio::Kind::MAIN_READ, true, 0x15, 0x04080400},
    {Fio::Kind::MAIN_READ, false, 0x01, 0x00000400},
    {Fio::Kind::SPARE_PROGRAM, false, 0x10, 0x0c000000},
    {Fio::Kind::SPARE_READ, false, 0x11, 0x0c000000},
};

// The descriptor of a spare transfer.
constexpr uint32_t DESC_SOURCE = 0;
constexpr uint32_t DESC_DEST = 4;
constexpr uint32_t DESC_NEXT = 8;
constexpr uint32_t DESC_REPORT = 12;
constexpr uint32_t DESC_COUNT = 16;
constexpr uint32_t DESC_CONTROL = 20;
constexpr uint32_t DESC_SIZE = 36;  // through the status word at 32
constexpr uint32_t DESC_CONTROL_PROGRAM = 0x01710003;
constexpr uint32_t DESC_CONTROL_READ = 0x01b10003;

// NAND command codes.
constexpr uint32_t CMD_RESET = 0x2;
constexpr uint32_t CMD_ERASE = 0x9;
constexpr uint32_t CMD_READ_ID = 0xa;
constexpr uint32_t CMD_READ_STATUS = 0xc;

constexpr uint32_t NAND_CTR_ADDR_HI_SHIFT = 28;

// The lowest host address the in-place DMA takes for real memory.
constexpr uint32_t LOWEST_HOST_ADDRESS = 0x10000;

const char* kind_name(Fio::Kind k) {
    switch (k) {
    case Fio::Kind::MAIN_PROGRAM: return "main-area program";
    case Fio::Kind::MAIN_READ: return "main-area read";
    case Fio::Kind::SPARE_PROGRAM: return "spare program";
    case Fio::Kind::SPARE_READ: return "spare read";
    }
    return "?";
}

// Pads to eight digits but lets wider flash addresses grow: 0x100000000 prints with nine. The
// buffer holds the longest case, sixteen digits with prefix and terminator.
std::string hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%08llx", static_cast<unsigned long long>(v));
    return buf;
}

// Little-endian and byte by byte, so neither the host's byte order nor the alignment of a
// descriptor's report address matters.
uint32_t get32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Folds the byte onto its lowest bit: 0x07 stays 0x07 after the first step, becomes 0x06, then
// 0x05, whose bit 0 gives 1 for three set bits.
unsigned parity8(uint8_t v) {
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return v & 1;
}

// Where the sector code of sector k lies in the spare.
uint32_t ecc_offset(uint32_t main_size, unsigned sector) {
    // A 512-byte page has a single sector, so the number plays no part. On larger pages sector 3
    // starts at 16 * 3 + 8 = 56 and takes bytes 56 to 58. Program and read both go through here
    // and so agree on the place.
    return main_size == 512 ? 6 : 16 * sector + 8;
}

}  // namespace

void ecc_sector(const uint8_t* data, uint8_t out[3]) {
    // For each address bit j of the byte index (0-8): the parity of the bytes
    // whose index has bit j clear, and of those with it set.
    unsigned clear[9] = {}, set[9] = {};
    // The XOR of all bytes is enough for the column parities: the parity of one bit column over
    // the sector is that same bit of x.
    uint8_t x = 0;
    for (unsigned i = 0; i < 512; ++i) {
        unsigned p = parity8(data[i]);
        x ^= data[i];
        for (unsigned j = 0; j < 9; ++j) {
            if (i & (1u << j)) {
                set[j] ^= p;
            } else {
                clear[j] ^= p;
            }
        }
    }
    uint8_t code[3] = {0, 0, 0};
    for (unsigned j = 0; j < 8; ++j) {
        // Each index bit takes two neighbouring code bits, clear below set, four index bits to a
        // byte. For j = 5 that is byte 1, with clear in bit 2 and set in bit 3.
        code[j / 4] |= static_cast<uint8_t>(clear[j] << (2 * (j % 4)) | set[j] << (2 * (j % 4) + 1));
    }
    // Index bit 8 fills the two low bits of the last byte, which leaves bits 2 to 7 for the six
    // columns.
    code[2] = static_cast<uint8_t>(clear[8] | set[8] << 1);
    // Column parities CP0 to CP5 of the XOR of all bytes.
    const uint8_t columns[6] = {0x55, 0xaa, 0x33, 0xcc, 0x0f, 0xf0};
    for (unsigned c = 0; c < 6; ++c) code[2] |= static_cast<uint8_t>(parity8(x & columns[c]) << (2 + c));
    // The complement makes an erased sector consistent: 512 bytes of 0xff have even parity
    // everywhere, the plain code is 0, and the stored form is three 0xff bytes, the same as an
    // erased spare.
    for (int i = 0; i < 3; ++i) out[i] = static_cast<uint8_t>(~code[i]);
}

// ---- the register blocks ----------------------------------------------------------

uint32_t Fio::Port::read(uint32_t off, unsigned size) {
    // Flags that fell due since the last access are applied first, so the value read is the one
    // for the current virtual time.
    fio_.complete_due();
    switch (which_) {
    case 0: {
        fio_.width("NAND controller", off, size);
        uint32_t v = fio_.nand_read(off, size);
        // The board gets the value and the time of the next flag that shows in this register. When
        // it reports a skip, the flags now due are applied and the register is read again, so the
        // caller sees the changed value.
        if (fio_.board_.skip_poll(v, fio_.next_change_ns(which_, off))) {
            fio_.complete_due();
            v = fio_.nand_read(off, size);
        }
        return v;
    }
    case 1: {
        fio_.width("DMA engine", off, size);
        uint32_t v = fio_.dma_read(off, size);
        if (fio_.board_.skip_poll(v, fio_.next_change_ns(which_, off))) {
            fio_.complete_due();
            v = fio_.dma_read(off, size);
        }
        return v;
    }
    default:
        // No timed event changes this register, so it takes no part in poll skipping.
        fio_.width("chip-select enable", off, size);
        return fio_.cs_enable_;
    }
}

void Fio::Port::write(uint32_t off, unsigned size, uint32_t value) {
    // Flags already due land before the new value does, so a driver that clears a flag register
    // does not see an older flag return. A flag still to come sets its bit again later.
    fio_.complete_due();
    switch (which_) {
    case 0:
        fio_.width("NAND controller", off, size);
        fio_.nand_write(off, size, value);
        return;
    case 1:
        fio_.width("DMA engine", off, size);
        fio_.dma_write(off, size, value);
        return;
    default:
        fio_.width("chip-select enable", off, size);
        fio_.cs_enable_ = value;
        return;
    }
}

Fio::Fio(Board& board)
    : board_(board),
      controller_(*this, "NAND controller", 0),
      dma_(*this, "DMA engine", 1),
      chip_select_(*this, "chip-select enable", 2) {
    // Most register fields have no initialiser and get their first values here, so this has to
    // come before the first access.
    reset();
    attach(NandChipConfig::board_default());
}

void Fio::reset() {
    fio_ctr_ = RESET_FIO_CTR;
    fdma_ctr_ = fdma_addr_ = fdma_status_ = nand_ctr_ = nand_cmd_ = 0;
    std::fill(std::begin(timing_), std::end(timing_), 0);
    nand_status_ = nand_id_ = nand_done_ = 0;
    ch_ctr_ = ch_src_ = ch_dst_ = ch_status_ = ch_desc_ = int_status_ = 0;
    cs_enable_ = 0;
    // Start requests and queued flags are dropped, so a transfer begun before the reset reports
    // nothing afterwards, though its data has already moved. The delays, the counters and the last
    // transfer are kept.
    fdma_started_ = channel_started_ = false;
    events_.clear();
}

NandChip& Fio::attach(const NandChipConfig& config) {
    // The old part is destroyed, so pointers from chip() and references from an earlier attach()
    // are no longer valid. Registers and queued flags stay as they are.
    chip_ = std::make_unique<NandChip>(board_, config);
    return *chip_;
}

void Fio::detach() { chip_.reset(); }

uint32_t Fio::reg(uint32_t off) {
    complete_due();
    return nand_read(off, 4);
}

uint32_t Fio::dma_reg(uint32_t off) {
    complete_due();
    return dma_read(off, 4);
}

void Fio::violation(const std::string& what) { board_.violation("NAND controller: " + what); }

void Fio::width(const char* block, uint32_t off, unsigned size) {
    // The width is only reported here; the callers then carry on with the whole word.
    if (size != 4) {
        violation(std::string(block) + ": " + std::to_string(size) + "-byte access at offset " +
                  hex(off) + " (the registers are words)");
    }
}

// ---- controller registers ---------------------------------------------------------

uint32_t Fio::nand_read(uint32_t off, unsigned) {
    switch (off) {
    case FIO_CTR: return fio_ctr_;
    case FDMA_CTR: return fdma_ctr_;
    case FDMA_ADDR: return fdma_addr_;
    case FDMA_STATUS: return fdma_status_;
    case NAND_CTR: return nand_ctr_;
    case NAND_CMD: return nand_cmd_;
    case NAND_STATUS: return nand_status_;
    case NAND_ID: return nand_id_;
    case NAND_DONE: return nand_done_;
    default:
        // Offset 0x13c gives index (0x13c - 0x128) / 4 = 5, the last timing register. Other
        // unknown offsets read 0, and writes to them are dropped without a report.
        if (off >= NAND_TIMING0 && off < NAND_TIMING0 + 24 && off % 4 == 0) {
            return timing_[(off - NAND_TIMING0) / 4];
        }
        return 0;
    }
}

void Fio::nand_write(uint32_t off, unsigned, uint32_t value) {
    switch (off) {
    case FIO_CTR: fio_ctr_ = value; return;
    case FDMA_CTR:
        fdma_ctr_ = value;
        // Each write sets or withdraws this side's request: a value without bit 31, written before
        // the other side has started, cancels it.
        fdma_started_ = (value & START) != 0;
        maybe_start();
        return;
    case FDMA_ADDR: fdma_addr_ = value; return;
    case FDMA_STATUS: fdma_status_ = value; return;
    case NAND_CTR: nand_ctr_ = value; return;
    case NAND_CMD:
        nand_cmd_ = value;
        // Runs inside the register write, so the high address bits in NAND control must have been
        // written before the command.
        command(value);
        return;
    case NAND_STATUS: nand_status_ = value; return;
    case NAND_DONE: nand_done_ = value; return;
    // The ID register has no case of its own, so a write to it is dropped like one to an unknown
    // offset.
    default:
        if (off >= NAND_TIMING0 && off < NAND_TIMING0 + 24 && off % 4 == 0) {
            timing_[(off - NAND_TIMING0) / 4] = value;
        }
        return;
    }
}

// ---- DMA engine registers -----------------------------------------------------------

uint32_t Fio::dma_read(uint32_t off, unsigned) {
    switch (off) {
    case DMA_CH0_CTR: return ch_ctr_;
    case DMA_CH0_SRC: return ch_src_;
    case DMA_CH0_DST: return ch_dst_;
    case DMA_CH0_STATUS: return ch_status_;
    case DMA_CH0_DESC: return ch_desc_;
    case DMA_INT_STATUS: return int_status_;
    default: return 0;
    }
}

void Fio::dma_write(uint32_t off, unsigned, uint32_t value) {
    switch (off) {
    case DMA_CH0_CTR:
        ch_ctr_ = value;
        // The counterpart of the flash DMA latch. Whichever side is written second starts the
        // transfer at once, so addresses, modes and descriptor must be in place by then.
        channel_started_ = (value & START) != 0;
        maybe_start();
        return;
    case DMA_CH0_SRC: ch_src_ = value; return;
    case DMA_CH0_DST: ch_dst_ = value; return;
    case DMA_CH0_STATUS: ch_status_ = value; return;
    case DMA_CH0_DESC: ch_desc_ = value; return;
    case DMA_INT_STATUS: int_status_ = value; return;
    default: return;
    }
}

// ---- completion ---------------------------------------------------------------------

void Fio::schedule(Flag flag, uint32_t value, uint64_t busy_ns) {
    // The delay is read now, so changing delay_ns later does not move a flag already queued. With
    // 25000 ns of busy time and a delay of 100 the flag falls due 25100 ns from now.
    events_.push_back({board_.time.now_ns() + busy_ns + delay_ns[flag], flag, value});
}

void Fio::complete_due() {
    if (events_.empty()) return;
    uint64_t now = board_.time.now_ns();
    // In the order they fall due (stable: same-time flags in schedule order).
    std::stable_sort(events_.begin(), events_.end(),
                     [](const Event& a, const Event& b) { return a.at_ns < b.at_ns; });
    size_t n = 0;
    // After the sort the due events form a prefix, and n ends as its length. The comparison
    // includes the present moment, so a flag shows at exactly its due time.
    while (n < events_.size() && events_[n].at_ns <= now) {
        const Event& e = events_[n++];
        switch (e.flag) {
        case DONE: nand_done_ |= 1; break;
        // Added to what is there: bits from an earlier transfer stay until the driver writes the
        // register. The channel status below is replaced instead.
        case STATUS: fdma_status_ |= e.value; break;
        case FDMA_IDLE: fdma_ctr_ &= ~START; break;
        case CHANNEL_IDLE:
            ch_ctr_ &= ~START;
            ch_status_ = e.value;
            break;
        case INTERRUPT: int_status_ |= 1; break;
        case DESCRIPTOR:
            // The report address is resolved again at this moment, not kept as a pointer from the
            // start. The other bits of the word are preserved.
            if (uint8_t* w = memory(e.value, 4, "descriptor status")) {
                put32(w, get32(w) | DESC_STATUS_DONE);
            }
            break;
        // The number of flags, not an event; it is listed only to cover the enum.
        case FLAGS: break;
        }
    }
    // Erased in one go after the loop, because e refers into the vector while the loop runs.
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(n));
}

uint64_t Fio::next_change_ns(int block, uint32_t off) const {
    // The flag each completion event sets, by the register it shows in.
    auto shows_in = [block, off](Flag f) {
        if (block == 0) {
            return (off == NAND_DONE && f == DONE) || (off == FDMA_STATUS && f == STATUS) ||
                   (off == FDMA_CTR && f == FDMA_IDLE);
        }
        // The channel's end shows in two registers. The descriptor flag is in neither block's
        // list, because it lands in memory and not in a register.
        return ((off == DMA_CH0_CTR || off == DMA_CH0_STATUS) && f == CHANNEL_IDLE) ||
               (off == DMA_INT_STATUS && f == INTERRUPT);
    };
    // New events are appended unsorted, so the whole queue is searched for the earliest match.
    uint64_t at = VirtualTime::NEVER;
    for (const Event& e : events_) {
        if (e.at_ns < at && shows_in(e.flag)) at = e.at_ns;
    }
    return at;
}

// ---- commands -------------------------------------------------------------------------

bool Fio::die_selected(unsigned die) {
    // Die 0 needs neither the enable bit nor a pin function.
    if (die == 0) return true;
    if (!(cs_enable_ & CS_ENABLE_MULTI_DIE)) return false;
    // The table covers dies 1 to 3, so a caller must not pass a higher number. Die 2 uses pin 52,
    // which is bit 20 of GPIO bank 1.
    unsigned pin = CS_PINS[die - 1];
    return (board_.gpio.bank(pin / 32).afsel >> (pin % 32)) & 1;
}

void Fio::command(uint32_t value) {
    uint32_t code = value & 0xf;
    // Counted before it is examined, so refused and unknown commands are included; the four-bit
    // code keeps the index within the 16 counters.
    ++commands[code];
    // With NAND control 0x10000000 and command word 0x00020009, the code is 9 and the address
    // 0x100020000.
    uint64_t address = uint64_t{nand_ctr_ >> NAND_CTR_ADDR_HI_SHIFT} << 32 | (value & ~0xfu);
    uint64_t busy_ns = 0;  // the part's modeled time for the command
    switch (code) {
    case CMD_RESET:
        if (chip_) chip_->reset();
        break;
    case CMD_ERASE: {
        if (!chip_) {
            violation("erase with no NAND part on the bus");
            break;
        }
        const NandChipConfig& c = chip_->config();
        // The division drops the offset within the block, so an address anywhere inside erases the
        // whole block. With 64 pages of 2048 bytes, 0x40000 is block 2.
        uint64_t block = address / (uint64_t{c.pages_per_block} * c.main_size);
        if (block >= c.blocks()) {
            violation("erase at flash address " + hex(address) + ", block " +
                      std::to_string(block) + ", past the part's " + std::to_string(c.blocks()) +
                      " blocks");
            break;
        }
        unsigned die = static_cast<unsigned>(block / c.blocks_per_die);
        if (!die_selected(die)) {
            violation("erase on die " + std::to_string(die) +
                      ", whose chip select is not enabled");
            break;
        }
        // The fault hook is asked by page number, here the block's first page. On a fault the
        // array is not touched and only the error bit is queued, beside the done flag below.
        if (chip_->take_transfer_error(static_cast<uint32_t>(block) * c.pages_per_block,
                                       NandChip::ERASE)) {
            schedule(STATUS, FDMA_STATUS_XFER_ERR);
            break;
        }
        busy_ns = chip_->erase(static_cast<uint32_t>(block));
        break;
    }
    case CMD_READ_ID: {
        nand_id_ = 0;  // no die answers
        if (!chip_) break;
        uint64_t die = address / chip_->config().die_bytes();
        // The range check comes first, so die_selected() and the narrowing cast see only dies the
        // part has.
        if (die < chip_->config().dies && die_selected(static_cast<unsigned>(die))) {
            nand_id_ = chip_->read_id();
        }
        break;
    }
    case CMD_READ_STATUS:
        nand_status_ = chip_ ? chip_->status() : 0;
        break;
    default:
        violation("unknown NAND command code " + hex(code));
        break;
    }
    // Reached on every path, refused commands and a missing part included. ID and status are
    // loaded before the flag is queued, so they are valid once it shows.
    schedule(DONE, 0, busy_ns);
}

// ---- transfers -------------------------------------------------------------------------

uint8_t* Fio::memory(uint32_t addr, uint32_t len, const char* what) {
    uint8_t* dram = board_.dram;
    if (!dram) {
        violation(std::string("DMA ") + what + " at " + hex(addr) +
                  " with no DRAM given to the board");
        return nullptr;
    }
    // The length is checked first so that the subtraction cannot wrap. At 0xcfffff00 a length of
    // 0x100 just fits, since both sides are 0x0fffff00, and 0x101 does not.
    if (addr >= DRAM_BASE && len <= DRAM_SIZE && addr - DRAM_BASE <= DRAM_SIZE - len) {
        return dram + (addr - DRAM_BASE);
    }
    // DRAM mapped at its own address in a 32-bit process: every address is
    // the process's own, and the firmware's static data and stacks lie
    // outside the window there.
    bool in_place = sizeof(void*) == 4 &&
                    reinterpret_cast<uintptr_t>(dram) == uintptr_t{DRAM_BASE};
    // The lower bound turns away null and small values, and the upper one an end that would wrap
    // past 32 bits.
    if (in_place && addr >= LOWEST_HOST_ADDRESS && addr <= UINT32_MAX - len) {
        return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(addr));
    }
    violation(std::string("DMA ") + what + " at " + hex(addr) + ", " + std::to_string(len) +
              " bytes, outside DRAM");
    return nullptr;
}

void Fio::maybe_start() {
    if (!fdma_started_ || !channel_started_) return;
    // Both requests are used up before the transfer runs, so the next one needs both control words
    // written again.
    fdma_started_ = channel_started_ = false;
    run_transfer();
}

void Fio::run_transfer() {
    // Counts refused transfers too. From here ok falls at the first mismatch and keeps data from
    // moving, but the completion flags are queued either way.
    ++transfers;
    uint32_t bytes = fdma_ctr_ & COUNT_MASK;
    uint32_t high = fdma_ctr_ & HIGH_MASK;
    bool spare = (fdma_ctr_ & FDMA_AREA) == FDMA_AREA_SPARE;
    bool to_flash = (fdma_ctr_ & FDMA_TO_FLASH) != 0;
    Kind kind = spare ? (to_flash ? Kind::SPARE_PROGRAM : Kind::SPARE_READ)
                      : (to_flash ? Kind::MAIN_PROGRAM : Kind::MAIN_READ);
    // Indexed by Kind, so the order must follow the enum. 0xc6800800 splits into 0x800 bytes and
    // 0xc6800000, which matches the main program.
    const uint32_t expected_high[] = {FDMA_MAIN_PROGRAM, FDMA_MAIN_READ, FDMA_SPARE_PROGRAM,
                                      FDMA_SPARE_READ};
    bool ok = true;
    bool ecc = false;
    uint32_t mem = 0, report = 0;
    bool have_report = false;

    if (high != expected_high[static_cast<int>(kind)]) {
        violation("flash DMA control " + hex(fdma_ctr_) + " names no transfer");
        ok = false;
    }
    if (ok) {
        const Setup* setup = nullptr;
        for (const Setup& s : SETUPS) {
            if (s.kind == kind && s.fio_ctr == (fio_ctr_ & FIO_CTR_MODE) &&
                s.nand_mode == (nand_ctr_ & NAND_MODE_MASK)) {
                setup = &s;
            }
        }
        if (!setup) {
            violation(std::string(kind_name(kind)) + " set up with flash I/O control " +
                      hex(fio_ctr_) + " and NAND control " + hex(nand_ctr_) +
                      ((fio_ctr_ & FIO_CTR_RANDOM) ? " (random mode on)" : ""));
            ok = false;
        } else {
            ecc = setup->ecc;
        }
    }
    if (ok && !spare) {
        bool program = kind == Kind::MAIN_PROGRAM;
        uint32_t want = program ? CH_TO_PORT : CH_FROM_PORT;
        // In direct mode one end of the channel must be the flash data port and the other is the
        // memory buffer; the direction decides which register holds which.
        uint32_t port = program ? ch_dst_ : ch_src_;
        mem = program ? ch_src_ : ch_dst_;
        if ((ch_ctr_ & HIGH_MASK) != want || (ch_ctr_ & COUNT_MASK) != bytes) {
            violation(std::string(kind_name(kind)) + " of " + std::to_string(bytes) +
                      " bytes with DMA channel control " + hex(ch_ctr_));
            ok = false;
        } else if (port != DATA_PORT) {
            violation(std::string(kind_name(kind)) + " with the DMA channel's " +
                      (program ? "destination " : "source ") + hex(port) +
                      ", not the flash data port");
            ok = false;
        }
    }
    if (spare) {
        // The engine runs a descriptor it can read, and reports its end,
        // whatever else is wrong with the transfer.
        bool program = kind == Kind::SPARE_PROGRAM;
        const uint8_t* d = nullptr;
        if (ch_ctr_ != CH_DESCRIPTOR) {
            // A mismatch found earlier has already been reported, so this adds a message only when
            // it is the first.
            if (ok) {
                violation(std::string(kind_name(kind)) + " with DMA channel control " +
                          hex(ch_ctr_) + ", not descriptor mode");
            }
            ok = false;
        } else if (ch_desc_ % 4 != 0) {
            violation("DMA descriptor at " + hex(ch_desc_) + ", not word aligned");
            ok = false;
        } else {
            // Covers the whole descriptor in one check, so the field reads below stay inside the
            // memory it returned.
            d = memory(ch_desc_, DESC_SIZE, "descriptor");
            if (!d) ok = false;
        }
        if (d) {
            report = get32(d + DESC_REPORT);
            // An unreachable report address is reported here and queues no descriptor flag, but it
            // leaves ok alone, so the data still moves.
            have_report = memory(report, 4, "descriptor status") != nullptr;
        }
        // When ok still holds, d is not null: each path above that leaves it null also clears ok.
        if (ok) {
            uint32_t src = get32(d + DESC_SOURCE), dst = get32(d + DESC_DEST);
            uint32_t control = get32(d + DESC_CONTROL);
            mem = program ? src : dst;
            uint32_t port = program ? dst : src;
            if (control != (program ? DESC_CONTROL_PROGRAM : DESC_CONTROL_READ)) {
                violation(std::string(kind_name(kind)) + " with descriptor control " + hex(control));
                ok = false;
            } else if (port != DATA_PORT) {
                violation(std::string(kind_name(kind)) + " with the descriptor's " +
                          (program ? "destination " : "source ") + hex(port) +
                          ", not the flash data port");
                ok = false;
            } else if (get32(d + DESC_NEXT) != 0) {
                violation("descriptor chain (next " + hex(get32(d + DESC_NEXT)) + ")");
                ok = false;
            } else if (get32(d + DESC_COUNT) != bytes) {
                violation(std::string(kind_name(kind)) + ": the descriptor counts " +
                          std::to_string(get32(d + DESC_COUNT)) + " bytes, the flash DMA " +
                          std::to_string(bytes));
                ok = false;
            }
        }
    }

    uint64_t address = uint64_t{nand_ctr_ >> NAND_CTR_ADDR_HI_SHIFT} << 32 | fdma_addr_;
    uint32_t status = FDMA_STATUS_END;
    uint64_t busy_ns = 0;
    if (ok) {
        // Fills in busy_ns as well, so it has to run before the flags are scheduled.
        status |= transfer(kind, ecc, bytes, mem, address, busy_ns);
    } else {
        status |= FDMA_STATUS_XFER_ERR;
    }
    // Counts transfers, not sectors: several bad sectors in one read add one.
    if (status & FDMA_STATUS_ECC_ERR) ++ecc_errors;
    last = {kind, ecc, address, bytes, status};

    // With equal delays these fall due together, and the stable sort then applies them in this
    // order.
    schedule(DONE, 0, busy_ns);
    schedule(STATUS, status, busy_ns);
    schedule(FDMA_IDLE, 0, busy_ns);
    schedule(CHANNEL_IDLE, bytes, busy_ns);
    schedule(INTERRUPT, 0, busy_ns);
    if (spare && have_report) schedule(DESCRIPTOR, report, busy_ns);
}

// Moves the data of a transfer whose set-up is right; returns the error bits
// and adds the part's modeled time for its pages to busy_ns.
uint32_t Fio::transfer(Kind kind, bool ecc, uint32_t bytes, uint32_t mem, uint64_t address,
                       uint64_t& busy_ns) {
    auto what = [&] {
        return std::string(kind_name(kind)) + " of " + std::to_string(bytes) +
               " bytes at flash address " + hex(address);
    };
    if (!chip_) {
        violation(what() + " with no NAND part on the bus");
        return FDMA_STATUS_XFER_ERR;
    }
    const NandChipConfig& c = chip_->config();
    bool spare = kind == Kind::SPARE_PROGRAM || kind == Kind::SPARE_READ;
    // The byte count is in units of the area moved, while the address counts main bytes in both
    // cases. With 2048-byte pages and 64-byte spares, a spare read of 128 bytes at 0x1000 covers
    // pages 2 and 3.
    uint32_t unit = spare ? c.spare_size : c.main_size;
    uint64_t first = address / c.main_size;
    if (first >= c.pages()) {
        violation(what() + ": past the part's " + std::to_string(c.blocks()) + " blocks");
        return FDMA_STATUS_XFER_ERR;
    }
    uint32_t pages = bytes / unit;
    // With 64 pages per block, two pages from page 62 end exactly at the block's end and pass,
    // while three are refused. Staying in one block also means that one die check below is enough.
    if (address % c.main_size != 0 || bytes == 0 || bytes % unit != 0 ||
        first % c.pages_per_block + pages > c.pages_per_block) {
        violation(what() + ": not a whole number of pages inside one block");
        return FDMA_STATUS_XFER_ERR;
    }
    unsigned die = static_cast<unsigned>(first / (uint64_t{c.blocks_per_die} * c.pages_per_block));
    if (!die_selected(die)) {
        violation(what() + ": on die " + std::to_string(die) + ", whose chip select is not enabled");
        return FDMA_STATUS_XFER_ERR;
    }
    // Resolved for the full length, so the per-page offsets in the loop need no further check.
    uint8_t* buf = memory(mem, bytes, spare ? "spare buffer" : "main-area buffer");
    if (!buf) return FDMA_STATUS_XFER_ERR;

    const NandChip::Op op = kind == Kind::MAIN_READ      ? NandChip::MAIN_READ
                            : kind == Kind::MAIN_PROGRAM ? NandChip::MAIN_PROGRAM
                            : kind == Kind::SPARE_READ   ? NandChip::SPARE_READ
                                                         : NandChip::SPARE_PROGRAM;
    uint32_t page0 = static_cast<uint32_t>(first);
    bool error = false;
    // The compound assignment does not short-circuit, so the hook is asked for each page even
    // after a fault. This is finished before data moves, so a fault on the last page leaves the
    // earlier ones untouched.
    for (uint32_t i = 0; i < pages; ++i) error |= chip_->take_transfer_error(page0 + i, op);
    if (error) return FDMA_STATUS_XFER_ERR;

    bool program = kind == Kind::MAIN_PROGRAM || kind == Kind::SPARE_PROGRAM;
    if (program && chip_->write_protected()) {
        chip_->violation(what() + " while write-protect is low");
        // Returns no error bits and adds no busy time, so the driver sees an ordinary end.
        return 0;
    }
    // Once per transfer, after the last check that can refuse it and before the first page.
    if (program) chip_->begin_program();

    std::vector<uint8_t> main(c.main_size), sp(c.spare_size);
    const unsigned sectors = c.main_size / 512;
    uint32_t errors = 0;
    for (uint32_t i = 0; i < pages; ++i) {
        uint32_t page = page0 + i;
        switch (kind) {
        case Kind::MAIN_PROGRAM: {
            const uint8_t* data = buf + i * c.main_size;
            if (!ecc) {
                busy_ns += chip_->program(page, data, nullptr);
                break;
            }
            // The code is computed over a private copy passed through apply_stuck(), so the
            // caller's buffer is not altered; program() itself is given that original data.
            std::memcpy(main.data(), data, c.main_size);
            chip_->apply_stuck(page, main.data());
            // Refilled for each page, since the buffer still holds the codes of the one before.
            // Bytes outside the codes go to the part as 0xff.
            std::fill(sp.begin(), sp.end(), 0xff);
            for (unsigned k = 0; k < sectors; ++k) {
                ecc_sector(main.data() + 512 * k, sp.data() + ecc_offset(c.main_size, k));
            }
            busy_ns += chip_->program(page, data, sp.data());
            break;
        }
        case Kind::MAIN_READ: {
            uint8_t* data = buf + i * c.main_size;
            // The stored codes are needed only for the comparison, so without ECC the spare is not
            // requested.
            busy_ns += chip_->read(page, data, ecc ? sp.data() : nullptr);
            if (!ecc) break;
            for (unsigned k = 0; k < sectors; ++k) {
                uint8_t code[3];
                ecc_sector(data + 512 * k, code);
                // One differing byte marks the whole transfer, and the loop goes on so that the
                // remaining pages still reach memory.
                if (std::memcmp(code, sp.data() + ecc_offset(c.main_size, k), 3) != 0) {
                    errors |= FDMA_STATUS_ECC_ERR;
                }
            }
            break;
        }
        case Kind::SPARE_PROGRAM:
            // Spare data is packed in memory, so page i starts at i times the spare size.
            busy_ns += chip_->program(page, nullptr, buf + i * c.spare_size);
            break;
        case Kind::SPARE_READ:
            busy_ns += chip_->read(page, nullptr, buf + i * c.spare_size);
            break;
        }
    }
    // Only the ECC bit can be set here; the caller adds the end bit.
    return errors;
}

}  // namespace sim
