// An SD host controller: the register block of the standard SD host layout
// with single-buffer DMA (SDMA). The board has two: host 0 at 0x60002000
// serves card slots 3 and 11 (bit 0 of the flash I/O control register
// 0x60001000 chooses: clear slot 3, set slot 11, read when a command is
// issued), host 1 at 0x6000c000 serves slot 4.
//
// Registers (offsets; width in bits; every other width is a violation, and
// offsets not listed read 0 and ignore writes):
//   0x00 32  SDMA address: the memory address of the next block; written
//            while a transfer is paused at a DMA boundary it resumes it
//   0x04 16  block size: bits 11:0 the block size (must be 512 for a data
//            command), bits 14:12 the DMA boundary 4 KiB << n (7: 512 KiB);
//            a 32-bit write here writes the block count too
//   0x06 16  block count
//   0x08 32  argument
//   0x0c 16  transfer mode: bit 0 DMA (required: the host has no PIO
//            model), bit 1 block count enable, bit 2 automatic CMD12 after a
//            multi-block transfer, bit 4 read, bit 5 multi-block; a 32-bit
//            write here writes the command word too
//   0x0e 16  command word: writing it issues the command. Bits 13:8 index,
//            bits 1:0 response (0 none, 1 136 bits, 2 48, 3 48 with busy),
//            bit 5 data phase. A response kind other than the card's, or a
//            data bit other than the card's, is a violation.
//   0x10-0x1c 32  response: a 48-bit response's 32 bits at 0x10; a 136-bit
//            response's bits 127:8 as bits 119:0 of the four words (the CRC
//            byte dropped)
//   0x24 32  present state: bit 0 command inhibit (a command is out), bit 1
//            data inhibit (a data phase or a busy is running, or ended with
//            an error and the data line was not reset yet), bits 16-18 a card
//            is in the selected slot
//   0x28 8   host control: bus width, bit 1 4 bits, bit 3 8 bits, else 1 bit
//   0x29 8   power control: bit 0 bus power; turning it off power-cycles the
//            host's cards
//   0x2c 16  clock control: bit 0 internal clock on, bit 1 stable (reads as
//            bit 0), bit 2 card clock on. The card clock is the SD clock of
//            the clock/reset controller; the divider bits 15:8 are not modelled
//   0x2e 8   time-out control, kept as written (the data time-out below is
//            fixed)
//   0x2f 8   software reset: 1 all (every register to 0, the cards lose
//            power when it was on), 2 command line, 4 data line; the bits read
//            back set for RESET_NS and then clear
//   0x30 16  normal status, write 1 to clear: bit 0 command complete, bit 1
//            transfer complete (also the end of a busy: after every answered
//            R1b command, with the response when the card is not busy at
//            all), bit 3 DMA interrupt
//            (paused at a boundary while data remains), bit 15 (read only)
//            the OR of the error bits. A 32-bit write clears both registers
//            (the upper half to 0x32), a 32-bit read gives both.
//   0x32 16  error status, write 1 to clear: bit 0 command time-out (no
//            answer: no card, no power or no clock, or the card did not
//            answer), bit 4 data time-out (the card stopped: out of range,
//            address error), bit 5 data CRC (the fault hook, a bus width other
//            than the card's, a clock above the card's), bit 9 DMA error
//            (memory the DMA cannot reach; also a violation)
//   0x34 0x36 0x38 0x3a 16  interrupt enables, kept as written (status bits
//            appear whatever they hold; 32-bit access at 0x34 and 0x38)
//
// Timing on the virtual time base, at the card clock f (400 kHz when the
// clock is off): a command takes 48 clocks plus its response (48 or 136)
// plus 8; a block 512 x 8 / width + 26 clocks; a read's first block comes
// the card's read latency after the response, a written block keeps the card
// busy for its write time; a missing answer gives the command time-out 64
// clocks after the command; a stopped card the data time-out DATA_TIMEOUT_NS
// after the last block.
//
// The normal status opts in to the board's skipping of spins (sim/board.h):
// no program polls it with a count, and its bits change with time alone at
// the moments the timeline above gives (a command's end, a busy's end, the
// next block), so a wait that reads it twice in a row sees the change at
// the moment it comes. A wait that reads the error status or a clock
// between its polls keeps the board's timing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/device.h"
#include "sim/sd_card.h"

namespace sim {

class Board;

class SdHost : public Device {
public:
    static constexpr uint32_t BASE0 = 0x60002000;
    static constexpr uint32_t BASE1 = 0x6000c000;
    static constexpr uint64_t RESET_NS = 1000;
    static constexpr uint64_t DATA_TIMEOUT_NS = 1000000;

    // Register offsets.
    static constexpr uint32_t SDMA_ADDR = 0x00, BLK_SIZE = 0x04, BLK_COUNT = 0x06,
                              ARGUMENT = 0x08, XFER_MODE = 0x0c, COMMAND = 0x0e,
                              RESPONSE = 0x10, PRESENT = 0x24, HOST_CTL = 0x28,
                              POWER_CTL = 0x29, CLOCK_CTL = 0x2c, TIMEOUT_CTL = 0x2e,
                              SOFT_RESET = 0x2f, NORMAL_STATUS = 0x30, ERROR_STATUS = 0x32,
                              NORMAL_ENABLE = 0x34, ERROR_ENABLE = 0x36,
                              NORMAL_SIGNAL = 0x38, ERROR_SIGNAL = 0x3a;
    // Normal status bits.
    static constexpr uint16_t CMD_COMPLETE = 1u << 0, XFER_COMPLETE = 1u << 1,
                              DMA_INT = 1u << 3, ERROR_INT = 1u << 15;
    // Error status bits.
    static constexpr uint16_t CMD_TIMEOUT = 1u << 0, DATA_TIMEOUT = 1u << 4,
                              DATA_CRC = 1u << 5, DMA_ERROR = 1u << 9;

    // One command as it went out on the bus.
    struct Command {
        unsigned index;
        uint32_t arg;
        uint16_t word;
        unsigned slot;      // the slot selected when it was issued
        uint32_t clock_hz;  // card clock then (0: off)
        unsigned width;     // host bus width then
        bool answered;
    };
    // One data phase.
    struct Transfer {
        bool read;
        uint32_t arg;
        uint32_t sdma;       // memory address at the start
        uint32_t blocks;     // blocks asked for
        uint32_t clock_hz;
        unsigned width;
    };

    SdHost(Board& board, unsigned index);
    const char* name() const override { return index_ == 0 ? "SD host 0" : "SD host 1"; }
    uint32_t read(uint32_t off, unsigned size) override;
    void write(uint32_t off, unsigned size, uint32_t value) override;

    // The card in this host's slot position (host 0: 0 slot 3, 1 slot 11;
    // host 1: 0 slot 4), or null.
    SdCard* card(unsigned pos) { return cards_[pos].get(); }
    SdCard& insert(unsigned pos, const CardConfig& config);
    void eject(unsigned pos);
    // The slot number of a position.
    unsigned slot_of(unsigned pos) const;

    // Brings the host up to the present virtual time.
    void sync();
    unsigned bus_width() const;
    uint16_t normal_status();
    uint16_t error_status();

    // Host fault hook: bit n set, command n is issued but never reaches the
    // card and never completes (no status at all).
    uint64_t hang_commands = 0;

    std::vector<Command> commands;
    std::vector<Transfer> transfers;
    uint64_t dma_pauses = 0;

private:
    // The next moment at which the passing of time alone may change the
    // normal status; VirtualTime::NEVER when nothing is due.
    uint64_t next_status_change_ns() const;
    void issue(uint16_t word);
    void finish_command();
    void data_block();
    void data_error(uint16_t bit);
    void soft_reset(uint8_t bits);
    void reset_registers();
    SdCard* selected(unsigned* pos);
    uint32_t clock_hz() const;  // the card clock now, 0 when off
    uint64_t clocks_ns(uint64_t clocks) const;
    void violation(const std::string& what);
    void check_width(uint32_t off, unsigned size, bool write);

    Board& board_;
    unsigned index_;
    std::unique_ptr<SdCard> cards_[2];

    // Registers.
    uint32_t sdma_ = 0, arg_ = 0;
    uint16_t blk_size_ = 0, blk_count_ = 0, mode_ = 0, cmd_ = 0, clock_ = 0;
    uint32_t resp_[4] = {};
    uint8_t host_ctl_ = 0, power_ = 0, timeout_ = 0, reset_ = 0;
    uint16_t nstat_ = 0, estat_ = 0;
    uint16_t enables_[4] = {};
    uint64_t reset_done_at_ = 0;

    // The command on the bus.
    bool cmd_pending_ = false;
    uint64_t cmd_done_at_ = 0;
    SdCard::Reply reply_;
    SdCard* cmd_card_ = nullptr;

    // Busy after an R1b response (or a card's busy after another response).
    bool cmd_r1b_ = false;  // the command out asked for a response with busy
    bool busy_ = false;
    uint64_t busy_until_ = 0;
    bool busy_times_out_ = false;  // the busy ends in DATA_TIMEOUT, not XFER_COMPLETE

    // The data phase.
    bool data_active_ = false;  // data inhibit
    bool data_running_ = false; // blocks still to move (not failed, not done)
    bool data_read_ = false;
    bool paused_ = false;
    bool auto_stop_ = false;
    bool card_stopped_ = false; // the card stopped: the data time-out is running
    uint32_t blocks_left_ = 0;
    uint64_t next_block_at_ = 0;
    SdCard* data_card_ = nullptr;
};

}  // namespace sim
