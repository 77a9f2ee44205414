// The simulated board: every device model at its address, one virtual time
// base, and the record of what a real board would not have accepted.
//
// The host tests route the firmware's register accesses here through the
// register-access seam (host_seam.cpp); the emulator routes the emulated
// CPU's accesses to the peripheral window here.
//
// Skipping a spin. Every register access takes ACCESS_NS of virtual time,
// so a program that waits for a character to leave the UART reads the line
// status some 4,300 times. A model opts a status register in to skipping
// such a spin: its read calls skip_poll() with the value it is about to
// return and the virtual time at which the passing of time alone next
// changes that value (the transmitter empties, a flash completion falls
// due). The board moves virtual time on to that moment, and the model reads
// the register afresh, when this read repeats the board's previous access
// exactly: the same address, the same width, a read, and the same value
// returned. Between two such reads the program has done nothing with the
// board, so it is spinning on that one register; every read until the
// change would show the same state again. It sees the old state once (on
// the board, many times), then the new one at the very moment it appears,
// with every time-driven model (free-running counter, timers, UART, flash
// I/O) moved on together: an elapsed time measured across the wait is what
// the board would show.
//
// The first look at a status never skips, and neither does a wait that
// reads anything else between its polls (a clock to bound the wait, a
// second status): such waits keep the board's timing, so a time-out races
// the status as it would on the board. A wait bounded by a count of polls
// cannot be told from a spin by its accesses, so the model of a register
// that any program polls with a count (the serial controller's idle wait,
// the I2C controller's waits, the PLL lock status) must not opt in: there
// the count of polls is what the bound means.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/adc.h"
#include "sim/cpu.h"
#include "sim/device.h"
#include "sim/fio.h"
#include "sim/flash_ops.h"
#include "sim/gpio.h"
#include "sim/idc.h"
#include "sim/rct.h"
#include "sim/sd_host.h"
#include "sim/spi.h"
#include "sim/st7585.h"
#include "sim/timer.h"
#include "sim/uart.h"
#include "sim/vic.h"
#include "sim/vtime.h"

namespace sim {

// An access to an address that no model owns.
struct Access {
    uint32_t addr;
    unsigned size;
    bool write;
    uint32_t value;
};

class Board {
public:
    // Virtual time one register access takes (an uncached bus access).
    static constexpr uint64_t ACCESS_NS = 20;

    // Peripheral window the emulator maps onto the board.
    static constexpr uint32_t PERIPH_BASE = 0x60000000;
    static constexpr uint32_t PERIPH_SIZE = 0x20000000;

    Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // A register access by the CPU. Advances virtual time by ACCESS_NS.
    uint32_t read(uint32_t addr, unsigned size);
    void write(uint32_t addr, unsigned size, uint32_t value);

    // For a model's read of a status register that opts in (see above):
    // `value` is what the read would return now, `change_ns` when the
    // passing of time alone next changes it (VirtualTime::NEVER: it does
    // not). True when virtual time has moved on to change_ns; the model then
    // computes the value again. Outside a CPU read it never skips.
    bool skip_poll(uint32_t value, uint64_t change_ns);

    // Note a rule that a real part would punish (the access still happens).
    void violation(const std::string& what);

    VirtualTime time;
    Cpu cpu;
    Rct rct;
    Uart uart;
    Gpio gpio;
    Vic vic0;
    Vic vic1;
    Timers timers;
    AdcBlock adc;
    Fio fio;  // NAND controller, its DMA engine and the NAND part
    Spi spi;
    St7585 lcd;  // the front panel, on SPI chip select 0
    I2c idc0;    // I2C controllers; tests attach the slaves
    I2c idc1;

    // Program and erase operations on the flash media, and the power cut
    // after the n-th (see sim/flash_ops.h).
    FlashOps flash_ops;

    SdHost sd0;  // SD host 0x60002000: card slots 3 and 11
    SdHost sd1;  // SD host 0x6000c000: card slot 4

    // A card in slot 3, 4 or 11 (any other slot throws std::invalid_argument,
    // as does a size the card kind cannot have); it replaces the one there.
    SdCard& insert_card(unsigned slot, const CardConfig& config);
    void eject_card(unsigned slot);
    SdCard* card_in(unsigned slot);

    // Memory that a DMA model may move len bytes at addr to or from (see
    // `dram`), or null.
    uint8_t* dma_memory(uint32_t addr, uint32_t len);

    // Host memory of the DRAM window 0xc0000000-0xcfffffff, through which the
    // DMA models reach memory; null until the test or the agent sets it (a
    // DMA transfer without it is a violation). When it is the window itself
    // (sim::map_dram_in_place() in a 32-bit process) the DMA also reaches the
    // rest of the process, where the host build keeps the firmware's static
    // data and stacks.
    uint8_t* dram = nullptr;

    std::vector<Access> unowned;
    std::vector<std::string> violations;

    // Spins skipped by skip_poll, and the virtual time they skipped.
    uint64_t skips = 0;
    uint64_t skipped_ns = 0;

    // Called after every register access the CPU makes, owned or not, with
    // the value read or written (tests trace a driver's sequence with it).
    std::function<void(const Access&)> on_access;

private:
    struct Mapping {
        uint32_t base;
        uint32_t size;
        Device* dev;
    };
    Mapping* find(uint32_t addr);
    std::vector<Mapping> map_;
    // The CPU access before the one in progress, and the read in progress.
    Access last_{};
    bool have_last_ = false;
    const Access* reading_ = nullptr;
};

// The board the host seam routes to (host tests install one per test).
Board* current_board();
void set_current_board(Board* board);

}  // namespace sim
