// SPI master (synchronous serial controller) at 0x70002000, and the bus it
// drives: one device per chip select 0 to 7.
//
// Registers (offsets, all 32-bit):
//   0x00 control 0        bits 0-3 frame length - 1, bits 4-5 frame format,
//                         bit 6 clock phase, bit 7 clock polarity, bits 8-9
//                         transfer mode (0 transmit and receive, 1 transmit
//                         only, 2 receive only), bits 12-15 control frame
//   0x04 control 1        frames to receive - 1 (receive only)
//   0x08 enable           1 enabled; 0 disables and empties both FIFOs
//   0x0c frame-format-2 control, 0x18 / 0x1c transmit / receive threshold,
//   0x2c interrupt mask   kept as written
//   0x10 slave select     bit n asserts chip select n; frames go out while
//                         the controller is enabled and a chip is selected
//   0x14 clock divider    the bit clock is the SSI clock / divider; below 2
//                         the clock stands still
//   0x20 / 0x24           transmit / receive FIFO level
//   0x28 status           bit 0 busy (a frame on the wire), bit 1 transmit
//                         FIFO not full, bit 2 transmit FIFO empty, bit 3
//                         receive FIFO not empty, bit 4 receive FIFO full
//   0x30 interrupt status the raw flags under the mask: bit 0 transmit
//                         level at or below its threshold, bit 1 transmit
//                         FIFO overflow, bit 2 receive underflow (a read of
//                         an empty FIFO), bit 3 receive overflow, bit 4
//                         receive level above its threshold
//   0x48 interrupt clear  reading it clears bits 1 to 3
//   0x60 data             writes queue a frame (low bits), reads take one
// Both FIFOs hold 16 frames. A frame of n bits takes n bit-clock periods of
// virtual time on the wire; a transmitted frame goes to the device on the
// selected chip select, whose answer is received in transfer modes 0 and 2
// (receive only: the first frame written starts control 1 + 1 frames of 0;
// in frame format 2 each frame written is a control word of the control
// frame's length, sent before one received frame, or before control 1 + 1
// of them when frame-format-2 control bit 0 (sequential) is set).
//
// Rules recorded as violations ("SPI: ..."): configuration registers
// (control 0 and 1, divider, frame-format-2 control) written while enabled;
// a frame written to a full transmit FIFO (it is dropped and flags the
// overflow); the controller disabled or the chip released with frames still
// to go; more than one chip selected; a chip select whose GPIO pin is not
// handed to the controller (its frames reach no device); frames with the
// bit clock standing still.
//
// Fault hooks: overflow_on_write(n) makes the n-th data write from now
// overflow (dropped, bit 1 flagged) although the FIFO has room; stuck_busy
// keeps the busy bit set.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sim/device.h"

namespace sim {

class Board;

// How a frame is clocked, as the device sees it.
struct SpiWire {
    unsigned bits;    // frame length
    unsigned cpol;    // clock polarity
    unsigned cpha;    // clock phase
    unsigned format;  // frame format
};

class SpiDevice {
public:
    virtual ~SpiDevice() = default;
    // One frame from the master; returns the frame shifted back to it.
    virtual uint16_t transfer(uint16_t frame, const SpiWire& wire) = 0;
};

class Spi : public Device {
public:
    static constexpr uint32_t BASE = 0x70002000;
    static constexpr uint32_t CTRLR0 = 0x00;
    static constexpr uint32_t CTRLR1 = 0x04;
    static constexpr uint32_t ENR = 0x08;
    static constexpr uint32_t FF2_CTRL = 0x0c;
    static constexpr uint32_t SER = 0x10;
    static constexpr uint32_t BAUDR = 0x14;
    static constexpr uint32_t TXFTLR = 0x18;
    static constexpr uint32_t RXFTLR = 0x1c;
    static constexpr uint32_t TXFLR = 0x20;
    static constexpr uint32_t RXFLR = 0x24;
    static constexpr uint32_t SR = 0x28;
    static constexpr uint32_t IMR = 0x2c;
    static constexpr uint32_t ISR = 0x30;
    static constexpr uint32_t ICR = 0x48;
    static constexpr uint32_t DR = 0x60;

    static constexpr uint32_t SR_BUSY = 1u << 0;
    static constexpr uint32_t SR_TX_NOT_FULL = 1u << 1;
    static constexpr uint32_t SR_TX_EMPTY = 1u << 2;
    static constexpr uint32_t SR_RX_NOT_EMPTY = 1u << 3;
    static constexpr uint32_t SR_RX_FULL = 1u << 4;

    static constexpr uint32_t INT_TX_EMPTY = 1u << 0;
    static constexpr uint32_t INT_TX_OVERFLOW = 1u << 1;
    static constexpr uint32_t INT_RX_UNDERFLOW = 1u << 2;
    static constexpr uint32_t INT_RX_OVERFLOW = 1u << 3;
    static constexpr uint32_t INT_RX_FULL = 1u << 4;

    static constexpr unsigned FIFO_DEPTH = 16;
    static constexpr unsigned CHIP_SELECTS = 8;
    // The GPIO pin that carries each chip select.
    static constexpr unsigned CS_PIN[CHIP_SELECTS] = {5, 6, 48, 49, 88, 89, 90, 91};

    explicit Spi(Board& board) : board_(board) {}
    const char* name() const override { return "SPI master"; }
    uint32_t read(uint32_t off, unsigned size) override;
    void write(uint32_t off, unsigned size, uint32_t value) override;

    void attach(unsigned cs, SpiDevice* device) { devices_[cs] = device; }
    // The n-th data-register write from now (0: the next) overflows.
    void overflow_on_write(unsigned n) { overflow_at_ = data_writes_ + n; }
    bool stuck_busy = false;

    // Brings the wire up to the present virtual time.
    void sync();

    // One chip-select assertion and the frames that went out during it,
    // with the setting the controller had as the chip was selected (the
    // configuration registers cannot change while it is enabled).
    struct Transfer {
        unsigned cs;
        std::vector<uint16_t> frames;
        uint32_t ctrlr0 = 0;  // control 0
        uint32_t baudr = 0;   // clock divider
        uint32_t bit_hz = 0;  // SSI clock / divider; 0 with the clock standing still
    };
    std::vector<Transfer> transfers;  // in order

    // Registers as written.
    uint32_t ctrlr0 = 0, ctrlr1 = 0, enr = 0, ff2 = 0, ser = 0, baudr = 0;
    uint32_t txftlr = 0, rxftlr = 0, imr = 0;

private:
    unsigned frame_bits() const { return (ctrlr0 & 0xf) + 1; }
    unsigned tmod() const { return (ctrlr0 >> 8) & 3; }
    unsigned format() const { return (ctrlr0 >> 4) & 3; }
    bool active() const { return enr && ser; }
    uint32_t raw_interrupts() const;
    uint64_t frame_ns();
    int selected_cs();
    void start_next(uint64_t at);
    uint16_t deliver(uint16_t value, unsigned bits, bool logged);
    void finish_frame();
    void cut_off(const char* how);
    void violation(const std::string& what);

    Board& board_;
    SpiDevice* devices_[CHIP_SELECTS] = {};
    std::deque<uint16_t> tx_, rx_;
    uint32_t sticky_ = 0;  // overflow and underflow flags
    bool in_flight_ = false;
    bool receiving_ = false;     // a receive-only frame, not a transmitted one
    unsigned rx_left_ = 0;       // frames still to receive (receive only)
    uint16_t flight_frame_ = 0;
    uint64_t flight_end_ns_ = 0;
    uint64_t data_writes_ = 0;
    uint64_t overflow_at_ = UINT64_MAX;
    bool clock_noted_ = false;
};

}  // namespace sim
