// The flash I/O block's NAND side: the NAND controller at 0x60001000, the
// DMA engine at 0x60012000 (channel 0), the chip-select enable register at
// 0x6000b04c, and the NAND part on the bus (sim/nand_chip.h).
//
// Controller registers (offsets from 0x60001000, all 32-bit):
//   0x000 flash I/O control     kept as written (reset value 0x2: random mode
//                               on). Bit 1 set during a transfer is a
//                               violation. Bit 0 is shared with the SD/MMC
//                               host.
//   0x080 flash DMA control     bit 31 start/busy, bit 30 to the flash, bit 24
//                               spare areas, bits 25-26 main areas, bits 0-21
//                               the byte count; bit 31 falls when the
//                               transfer has ended; bits 28-29 belong to the
//                               SD/MMC host and are kept as written
//   0x084 flash DMA address     flash byte address of the transfer
//   0x08c flash DMA status      bit 24 set when a transfer has ended (every
//                               kind), bit 25 transfer error, bit 26 the
//                               controller's ECC error on a main-area read;
//                               kept until written
//   0x120 NAND control          the chip's control word; bits 28-31 are
//                               flash address bits 32-35; the mode bits a
//                               transfer needs are 0x04020000 (main program
//                               with ECC), 0x04080400 (main read with ECC),
//                               0x400 (main read), 0x0c000000 (spare)
//   0x124 NAND command          bits 0-3 the code (2 reset, 9 erase block,
//                               0xa read ID, 0xc read status), bits 4-31 the
//                               flash byte address for erase and read ID
//   0x128-0x13c NAND timing 0-5 kept as written
//   0x140 NAND status           READ STATUS loads the chip's status byte
//                               here (bit 0 fail); writable
//   0x144 NAND ID               READ ID loads the addressed die's ID word
//                               here, or 0 when no die answers
//   0x150 NAND done flag        bit 0 set when a command or transfer has
//                               completed; kept as written
// DMA engine (offsets from 0x60012000):
//   0x300 channel 0 control     bit 31 start/busy (falls at the end), bit 30
//                               descriptor mode, bit 28 memory to the flash
//                               data port, bit 29 the data port to memory,
//                               bits 0-21 the byte count (direct mode)
//   0x304, 0x308 source, destination; 0x30c status (set to the byte count
//                               moved at the end, kept until written);
//   0x380 descriptor address;   0x3f0 interrupt status (bit 0: channel 0
//                               has finished; kept until written)
// Chip-select enable 0x6000b04c: bit 2 lets the controller drive the chip
// selects of dies 1 to 3; each of those also needs its GPIO pin (47, 52, 53)
// handed to its hardware function.
//
// A transfer starts when both the flash DMA control and the channel control
// have been written with bit 31 (either first). It must be one of:
//   kind            flash I/O ctl  NAND ctl mode  flash DMA ctl  channel
//   main program    0x11 / 0x01    0x04020000 / 0 0xc6800000|n   0x9e800000|n
//   main read       0x15 / 0x01    0x04080400 / 0x400 0x86800000|n 0xae800000|n
//   spare program   0x10           0x0c000000     0xc1800000|n   0xc0000000
//   spare read      0x11           0x0c000000     0x81800000|n   0xc0000000
// (with ECC / without). Spare transfers run a descriptor from memory:
//   +0 source, +4 destination, +8 next (0), +12 report address, +16 byte
//   count, +20 control (0x01710003 program, 0x01b10003 read), +32 status;
// the engine writes bit 22 into the word at the report address at its end.
// Any other set-up, a byte count that the two sides do not agree on, a
// transfer that is not a whole number of pages inside one block (page-aligned
// address, a non-zero multiple of the main or spare size, not past the
// block's last page), an address past the part, a die whose chip select is
// not enabled, or memory the DMA cannot reach (outside DRAM, or no DRAM given
// to the board) is a violation ("NAND controller: ..."); the transfer then
// moves no data and ends with the transfer error (status bit 25). A program
// while write-protect is low is the part's violation: it ends without error
// and leaves the flash as it was. Flash addresses count main-area bytes over
// all dies (die d from d x the die size); the controller takes the page size
// from the attached part.
//
// ECC: a main program in ECC mode stores, for every 512-byte sector k, the
// complemented Hamming code of the data sent (ecc_sector) in the spare: bytes
// 6-8 of a 512-byte page, bytes 16k+8 to 16k+10 of a 2048-byte page, 0xff
// elsewhere. A main read in ECC mode recomputes the code of each sector read
// and sets status bit 26 when any differs from the stored bytes; the data is
// passed on uncorrected.
//
// Completion: a transfer's data moves when it starts; its flags (done flag,
// flash DMA status, flash DMA control idle, channel idle, interrupt status,
// descriptor status) arrive when the part's modeled time for its pages has
// passed (NandChip::timing(): tR or tPROG per page and a bus cycle per byte
// moved, main and spare), each `delay_ns[flag]` later still (all 0 by
// default: every flag at the end of the modeled time). A test sets
// different delays to have them arrive in a staggered order; a flag arrives
// when due even when the driver has cleared it or started something else in
// between, as on the hardware. Commands (reset, erase, read ID, read status)
// raise the done flag after delay_ns[DONE], an erase only after the part's
// tBERS as well; the other commands' few bus cycles are not modeled. A
// transfer or an erase that ends in a transfer error never reached the
// array and takes no modeled time; an erase given one by the part's fault
// hook sets status bit 25 after delay_ns[STATUS].
//
// The registers these flags show in (done flag, flash DMA status and
// control, channel 0 control and status, interrupt status) opt in to the
// board's skipping of spins (sim/board.h): every wait on them is unbounded,
// so a driver that reads one of them twice in a row while a flag for it is
// still to come sees the flag at the second read, at the moment it falls due.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/device.h"
#include "sim/nand_chip.h"

namespace sim {

class Board;

// The controller's sector code over 512 bytes, in the stored (complemented)
// form, as a main program in ECC mode leaves it in the spare.
void ecc_sector(const uint8_t* data, uint8_t out[3]);

class Fio {
public:
    static constexpr uint32_t NAND_BASE = 0x60001000;
    static constexpr uint32_t DMA_BASE = 0x60012000;
    static constexpr uint32_t CS_ENABLE = 0x6000b04c;
    static constexpr uint32_t DATA_PORT = 0x60000000;

    // Controller registers.
    static constexpr uint32_t FIO_CTR = 0x000;
    static constexpr uint32_t FDMA_CTR = 0x080;
    static constexpr uint32_t FDMA_ADDR = 0x084;
    static constexpr uint32_t FDMA_STATUS = 0x08c;
    static constexpr uint32_t NAND_CTR = 0x120;
    static constexpr uint32_t NAND_CMD = 0x124;
    static constexpr uint32_t NAND_TIMING0 = 0x128;  // timing k at + 4k, k = 0 to 5
    static constexpr uint32_t NAND_STATUS = 0x140;
    static constexpr uint32_t NAND_ID = 0x144;
    static constexpr uint32_t NAND_DONE = 0x150;
    // DMA engine registers.
    static constexpr uint32_t DMA_CH0_CTR = 0x300;
    static constexpr uint32_t DMA_CH0_SRC = 0x304;
    static constexpr uint32_t DMA_CH0_DST = 0x308;
    static constexpr uint32_t DMA_CH0_STATUS = 0x30c;
    static constexpr uint32_t DMA_CH0_DESC = 0x380;
    static constexpr uint32_t DMA_INT_STATUS = 0x3f0;

    static constexpr uint32_t FDMA_STATUS_END = 1u << 24;
    static constexpr uint32_t FDMA_STATUS_XFER_ERR = 1u << 25;
    static constexpr uint32_t FDMA_STATUS_ECC_ERR = 1u << 26;
    static constexpr uint32_t DESC_STATUS_DONE = 1u << 22;
    static constexpr uint32_t CS_ENABLE_MULTI_DIE = 1u << 2;

    static constexpr unsigned WP_PIN = 39;
    static constexpr unsigned CS_PINS[3] = {47, 52, 53};  // dies 1, 2, 3

    // The completion flags, for delay_ns.
    enum Flag {
        DONE,            // NAND done flag bit 0
        STATUS,          // flash DMA status (bit 24 and the error bits)
        FDMA_IDLE,       // flash DMA control bit 31 falls
        CHANNEL_IDLE,    // channel 0 control bit 31 falls, channel status set
        INTERRUPT,       // DMA interrupt status bit 0
        DESCRIPTOR,      // descriptor status bit 22 (spare transfers)
        FLAGS,
    };

    enum class Kind { MAIN_PROGRAM, MAIN_READ, SPARE_PROGRAM, SPARE_READ };

    // What the last transfer was, for tests.
    struct Transfer {
        Kind kind;
        bool ecc;
        uint64_t address;  // flash byte address
        uint32_t bytes;
        uint32_t status;   // flash DMA status bits it ended with
    };

    explicit Fio(Board& board);
    Fio(const Fio&) = delete;
    Fio& operator=(const Fio&) = delete;

    // The three register blocks, for the board's map.
    Device& controller() { return controller_; }
    Device& dma() { return dma_; }
    Device& chip_select() { return chip_select_; }

    // The part on the bus (a new, erased one: the old contents are gone).
    // A new board has NandChipConfig::board_default() attached.
    NandChip& attach(const NandChipConfig& config);
    void detach();  // no part: READ ID reads 0, any access is a violation
    NandChip* chip() { return chip_.get(); }
    const NandChip* chip() const { return chip_.get(); }

    // A register's value now (completions due are applied first).
    uint32_t reg(uint32_t off);
    uint32_t dma_reg(uint32_t off);
    uint32_t cs_enable() const { return cs_enable_; }

    // Puts every register back to its reset value (the chip is kept).
    void reset();

    uint64_t delay_ns[FLAGS] = {};

    // Counters and the last transfer.
    uint64_t transfers = 0;
    uint64_t ecc_errors = 0;  // reads that ended with status bit 26
    uint64_t commands[16] = {};  // NAND commands issued, by code
    Transfer last{};

private:
    struct Port : Device {
        Port(Fio& fio, const char* name, int which) : fio_(fio), name_(name), which_(which) {}
        const char* name() const override { return name_; }
        uint32_t read(uint32_t off, unsigned size) override;
        void write(uint32_t off, unsigned size, uint32_t value) override;
        Fio& fio_;
        const char* name_;
        int which_;
    };
    struct Event {
        uint64_t at_ns;
        Flag flag;
        uint32_t value;  // status bits, channel bytes, descriptor report address
    };

    uint32_t nand_read(uint32_t off, unsigned size);
    void nand_write(uint32_t off, unsigned size, uint32_t value);
    uint32_t dma_read(uint32_t off, unsigned size);
    void dma_write(uint32_t off, unsigned size, uint32_t value);
    void width(const char* block, uint32_t off, unsigned size);

    void complete_due();
    // When the next flag still to come shows in a register of the controller
    // (block 0) or the DMA engine (block 1); VirtualTime::NEVER for none.
    uint64_t next_change_ns(int block, uint32_t off) const;
    // The flag falls due busy_ns (the part's modeled time) + delay_ns[flag]
    // from now.
    void schedule(Flag flag, uint32_t value = 0, uint64_t busy_ns = 0);
    void command(uint32_t value);
    void maybe_start();
    void run_transfer();
    uint32_t transfer(Kind kind, bool ecc, uint32_t bytes, uint32_t mem, uint64_t address,
                      uint64_t& busy_ns);
    bool die_selected(unsigned die);
    uint8_t* memory(uint32_t addr, uint32_t len, const char* what);
    void violation(const std::string& what);

    Board& board_;
    Port controller_;
    Port dma_;
    Port chip_select_;
    std::unique_ptr<NandChip> chip_;

    // Controller.
    uint32_t fio_ctr_, fdma_ctr_, fdma_addr_, fdma_status_, nand_ctr_, nand_cmd_;
    uint32_t timing_[6];
    uint32_t nand_status_, nand_id_, nand_done_;
    // DMA engine.
    uint32_t ch_ctr_, ch_src_, ch_dst_, ch_status_, ch_desc_, int_status_;
    uint32_t cs_enable_;
    bool fdma_started_ = false, channel_started_ = false;
    std::vector<Event> events_;
};

}  // namespace sim
