// The two I2C controllers (0 at 0x70003000, 1 at 0x70007000), each with its
// own bus of slave devices, and a register-file slave.
//
// Controller registers (offsets, all 32-bit):
//   0x00 enable            1 enabled; steps while disabled are violations
//   0x04 control/status    writes start a step: 4 a (repeated) start with
//                          the data register's byte, 0 the next byte (sent
//                          from the data register when the last start's
//                          byte had bit 0 clear, else received with
//                          acknowledge), 1 a byte received without
//                          acknowledge, 8 the stop. Reads: bit 1 set once
//                          the last step has finished, one byte time (9 bus
//                          clocks) after it began
//   0x08 data              the byte to send, or the last byte received
//   0x10 / 0x14            prescaler bits 0-7 / 8-15: the bus clock is the
//                          APB clock / (4 x (prescaler + 1))
//   0x18 FIFO control      4 opens a FIFO transfer, 2 sends the bytes
//                          queued (the first chunk begins with a start), 10
//                          sends them and the stop
//   0x1c FIFO data         queues a byte (64 at most)
// Control writes of 0 and 1 while a FIFO transfer is open, and of anything
// but a start while no transaction is open, do nothing.
//
// A byte that no device acknowledges leaves the controller stuck: that step
// and every later one never finish (bit 1 stays clear) and nothing more goes
// on the wire until the stop.
//
// The bus trace, as text: "S" start, "Sr" repeated start, a byte sent as two
// hex digits and "a" (acknowledged) or "n" (not), a byte received as "<",
// two hex digits and "a" / "n" for the master's acknowledge, "P" stop; e.g.
// "S a0a 10a Sr a1a <55a <66n P".
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sim/device.h"

namespace sim {

class Board;

// A slave on an I2C bus.
class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    // A (repeated) start and the first byte after it; true to acknowledge.
    virtual bool start(uint8_t first) = 0;
    // A further byte from the master; true to acknowledge.
    virtual bool write(uint8_t b) = 0;
    // A byte to the master, which then acknowledges it or not; 0xff when
    // this device is not the one sending.
    virtual uint8_t read(bool ack) = 0;
    virtual void stop() = 0;
};

// A slave with a file of byte registers behind a 1- or 2-byte sub-address
// (high byte first), at a 7- or 10-bit address: a write sets the register
// pointer from the sub-address bytes and stores further bytes from there, a
// read returns bytes from the pointer; the pointer advances by one per byte.
// answers = false makes it acknowledge nothing.
class RegFileSlave : public I2cDevice {
public:
    RegFileSlave(uint16_t address, bool ten_bit, unsigned sub_bytes);
    bool start(uint8_t first) override;
    bool write(uint8_t b) override;
    uint8_t read(bool ack) override;
    void stop() override;

    std::vector<uint8_t> regs;
    bool answers = true;
    unsigned pointer = 0;

private:
    enum class State { IDLE, ADDRESS_LOW, SUB_ADDRESS, WRITING, READING };
    uint16_t address_;
    bool ten_bit_;
    unsigned sub_bytes_;
    unsigned sub_left_ = 0;
    bool addressed_ = false;  // a 10-bit write form matched since the last stop
    State state_ = State::IDLE;
};

class I2c : public Device {
public:
    static constexpr uint32_t BASE0 = 0x70003000;
    static constexpr uint32_t BASE1 = 0x70007000;
    static constexpr uint32_t ENABLE = 0x00;
    static constexpr uint32_t CONTROL = 0x04;
    static constexpr uint32_t DATA = 0x08;
    static constexpr uint32_t PRESCALE_LOW = 0x10;
    static constexpr uint32_t PRESCALE_HIGH = 0x14;
    static constexpr uint32_t FIFO_CONTROL = 0x18;
    static constexpr uint32_t FIFO_DATA = 0x1c;
    static constexpr uint32_t STATUS_DONE = 1u << 1;
    static constexpr unsigned FIFO_DEPTH = 64;

    I2c(Board& board, unsigned index) : board_(board), index_(index) {}
    const char* name() const override { return "I2C controller"; }
    uint32_t read(uint32_t off, unsigned size) override;
    void write(uint32_t off, unsigned size, uint32_t value) override;

    void attach(I2cDevice* device) { devices_.push_back(device); }
    uint32_t prescaler() const { return (prescale_low & 0xff) | ((prescale_high & 0xff) << 8); }
    uint64_t byte_ns() const;

    std::string trace;
    unsigned control_reads = 0;  // polls of the control/status register
    uint32_t enable = 0, data = 0, prescale_low = 0, prescale_high = 0;

private:
    void token(const std::string& t);
    void begin_step(uint64_t bytes);
    bool send_start(uint8_t b);
    bool send_byte(uint8_t b);
    void receive(bool ack);
    void send_stop();
    void fifo_send(bool last);
    void violation(const std::string& what);

    Board& board_;
    unsigned index_;
    std::vector<I2cDevice*> devices_;
    bool open_ = false;     // a transaction is open (start sent, no stop yet)
    bool reading_ = false;  // the last start's byte had bit 0 set
    bool stuck_ = false;    // a byte was not acknowledged
    bool fifo_open_ = false;
    bool fifo_started_ = false;
    std::deque<uint8_t> fifo_;
    uint64_t done_ns_ = 0;
    bool done_never_ = false;
};

}  // namespace sim
