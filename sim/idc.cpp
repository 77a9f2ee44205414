/*
 * Carries out each I2C step at once and lets it appear finished only later. A control or FIFO
 * write calls the attached slaves, extends the text trace and sets done_ns_, the board time from
 * which a status read reports done. open_, reading_ and stuck_ carry a transaction from one step
 * to the next: a start sets them up and a stop clears them. The register-file slave follows the
 * same start, write, read and stop calls with a small state machine of its own.
 */
#include "sim/idc.h"

#include <cstdio>

#include "sim/board.h"

namespace sim {

namespace {

std::string hex2(unsigned v) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x", v & 0xff);
    return b;
}

constexpr uint8_t TEN_BIT_MASK = 0xf8;  // 11110xxr: the address bits and r/w out
constexpr uint8_t TEN_BIT_PREFIX = 0xf0;

}  // namespace

// ---- register-file slave -------------------------------------------------

RegFileSlave::RegFileSlave(uint16_t address, bool ten_bit, unsigned sub_bytes)
    : regs(sub_bytes == 2 ? 0x10000 : 0x100), address_(address), ten_bit_(ten_bit),
      sub_bytes_(sub_bytes) {}

// Repeated starts come through here as well. pointer is left alone, so a read can follow a write
// that only set the sub-address.
bool RegFileSlave::start(uint8_t first) {
    state_ = State::IDLE;
    if (!answers) return false;
    bool rd = first & 1;
    if (!ten_bit_) {
        if ((first >> 1) != (address_ & 0x7f)) return false;
    } else {
        // Address bits 8-9 travel in bits 1-2 of the first byte: address 0x2a5 needs 0xf4 to write
        // or 0xf5 to read, and after the write form the byte 0xa5 in state ADDRESS_LOW.
        if ((first & TEN_BIT_MASK) != TEN_BIT_PREFIX || ((first >> 1) & 3) != ((address_ >> 8) & 3)) {
            return false;
        }
        if (!rd) {
            state_ = State::ADDRESS_LOW;
            return true;
        }
        // The read form needs the full address in write form before it.
        if (!addressed_) return false;
    }
    if (rd) {
        state_ = State::READING;
    } else {
        state_ = sub_bytes_ ? State::SUB_ADDRESS : State::WRITING;
        sub_left_ = sub_bytes_;
    }
    return true;
}

bool RegFileSlave::write(uint8_t b) {
    switch (state_) {
    case State::ADDRESS_LOW:
        if (b != (address_ & 0xff)) {
            state_ = State::IDLE;
            return false;
        }
        addressed_ = true;
        state_ = sub_bytes_ ? State::SUB_ADDRESS : State::WRITING;
        sub_left_ = sub_bytes_;
        return true;
    case State::SUB_ADDRESS:
        // The first sub-address byte replaces the old pointer and the second shifts in below it:
        // 0x12 then 0x34 gives 0x1234.
        pointer = sub_left_ == sub_bytes_ ? b : ((pointer << 8) | b);
        if (--sub_left_ == 0) state_ = State::WRITING;
        return true;
    case State::WRITING:
        regs[pointer % regs.size()] = b;
        pointer = (pointer + 1) % regs.size();
        return true;
    default:
        return false;
    }
}

uint8_t RegFileSlave::read(bool) {
    if (state_ != State::READING) return 0xff;
    uint8_t b = regs[pointer % regs.size()];
    pointer = (pointer + 1) % regs.size();
    return b;
}

void RegFileSlave::stop() {
    state_ = State::IDLE;
    addressed_ = false;
}

// ---- controller ------------------------------------------------------------

void I2c::violation(const std::string& what) {
    board_.violation("I2C " + std::to_string(index_) + ": " + what);
}

// A byte takes nine bus clocks of 4 x (prescaler + 1) APB clocks: with a 24 MHz APB clock and
// prescaler 14 that is 540 clocks, or 22500 ns. A stopped APB clock gives 0 instead of a division
// by zero.
uint64_t I2c::byte_ns() const {
    uint64_t apb = board_.rct.apb_hz();
    if (apb == 0) return 0;
    return 9ull * 4 * (prescaler() + 1) * 1000000000ull / apb;
}

void I2c::token(const std::string& t) {
    if (!trace.empty()) trace += ' ';
    trace += t;
}

// Call this after the step has acted on the bus, so that a byte refused in this very step already
// counts. done_never_ is a copy: a stop clears stuck_ but leaves the verdict on the last step.
void I2c::begin_step(uint64_t bytes) {
    done_never_ = stuck_;
    done_ns_ = board_.time.now_ns() + bytes * byte_ns();
}

bool I2c::send_start(uint8_t b) {
    token(open_ ? "Sr" : "S");
    open_ = true;
    stuck_ = false;
    reading_ = b & 1;
    bool ack = false;
    // The call stands to the left of || so that every device sees the start even after one has
    // acknowledged; a slave not addressed this time needs it to fall back to idle.
    for (I2cDevice* d : devices_) ack = d->start(b) || ack;
    token(hex2(b) + (ack ? "a" : "n"));
    if (!ack) stuck_ = true;
    return ack;
}

bool I2c::send_byte(uint8_t b) {
    bool ack = false;
    for (I2cDevice* d : devices_) ack = d->write(b) || ack;
    token(hex2(b) + (ack ? "a" : "n"));
    if (!ack) stuck_ = true;
    return ack;
}

void I2c::receive(bool ack) {
    uint8_t b = 0xff;  // the bus floats high unless a device drives it
    // A device that is not sending returns 0xff, so the AND leaves the sender's byte unchanged.
    for (I2cDevice* d : devices_) b &= d->read(ack);
    data = b;
    token("<" + hex2(b) + (ack ? "a" : "n"));
}

void I2c::send_stop() {
    token("P");
    for (I2cDevice* d : devices_) d->stop();
    open_ = false;
    stuck_ = false;
    reading_ = false;
}

void I2c::fifo_send(bool last) {
    if (!fifo_open_) {
        violation("FIFO chunk sent with no FIFO transfer open");
        return;
    }
    uint64_t bytes = fifo_.size();
    while (!fifo_.empty()) {
        uint8_t b = fifo_.front();
        fifo_.pop_front();
        if (stuck_) continue;  // nothing more goes on the wire
        // fifo_started_ outlives the chunk, so the first byte of a second chunk goes out as data
        // and not as another start.
        if (!fifo_started_) {
            send_start(b);
            fifo_started_ = true;
        } else {
            send_byte(b);
        }
    }
    // A chunk with a byte not acknowledged never reports done, even when
    // its stop frees the controller for the next transaction.
    bool failed = stuck_;
    if (last) {
        send_stop();
        fifo_open_ = false;
    }
    done_never_ = failed;
    done_ns_ = board_.time.now_ns() + bytes * byte_ns();
}

uint32_t I2c::read(uint32_t off, unsigned) {
    switch (off) {
    case ENABLE: return enable;
    case CONTROL: {
        ++control_reads;
        bool done = !done_never_ && board_.time.now_ns() >= done_ns_;
        return done ? STATUS_DONE : 0;
    }
    case DATA: return data;
    case PRESCALE_LOW: return prescale_low;
    case PRESCALE_HIGH: return prescale_high;
    default: return 0;
    }
}

void I2c::write(uint32_t off, unsigned, uint32_t value) {
    switch (off) {
    case ENABLE: enable = value & 1; return;
    case DATA: data = value & 0xff; return;
    case PRESCALE_LOW: prescale_low = value; return;
    case PRESCALE_HIGH: prescale_high = value; return;
    case FIFO_DATA:
        if (!fifo_open_) {
            violation("FIFO byte queued with no FIFO transfer open");
            return;
        }
        if (fifo_.size() >= FIFO_DEPTH) {
            violation("FIFO byte queued to a full FIFO");
            return;
        }
        fifo_.push_back(static_cast<uint8_t>(value));
        return;
    case FIFO_CONTROL:
        if (!enable) {
            violation("FIFO control written while disabled");
            return;
        }
        switch (value) {
        case 4:
            fifo_open_ = true;
            fifo_started_ = false;
            fifo_.clear();
            return;
        case 2: fifo_send(false); return;
        case 10: fifo_send(true); return;
        default: violation("FIFO control value " + std::to_string(value)); return;
        }
    case CONTROL:
        break;
    default:
        return;
    }

    // A step on the control/status register.
    if (value == 8) {
        // An open FIFO transfer is stopped through FIFO control 10 alone. The stop begins no timed
        // step, so the status keeps describing the step before it.
        if (open_ && !fifo_open_) send_stop();
        return;
    }
    // Tested before the enable check, so these ignored writes raise no violation even while the
    // controller is disabled.
    if ((value == 0 || value == 1) && (fifo_open_ || !open_)) return;
    if (!enable) {
        violation("step " + std::to_string(value) + " while disabled");
        done_never_ = true;
        return;
    }
    switch (value) {
    case 4:
        if (fifo_open_) {
            violation("start while a FIFO transfer is open");
            return;
        }
        // send_start() would clear stuck_ and put the byte on the wire. Going straight to
        // begin_step() keeps the bus silent and makes this start one that never reports done.
        if (open_ && stuck_) {
            begin_step(1);
            return;
        }
        send_start(static_cast<uint8_t>(data));
        break;
    case 0:
        // Leaving the switch rather than returning still begins the step, which begin_step() then
        // marks as never done.
        if (stuck_) break;
        if (reading_) {
            receive(true);
        } else {
            send_byte(static_cast<uint8_t>(data));
        }
        break;
    case 1:
        if (stuck_) break;
        if (!reading_) {
            violation("receive step in a write");
            break;
        }
        receive(false);
        break;
    default:
        violation("control value " + std::to_string(value));
        return;
    }
    begin_step(1);
}

}  // namespace sim
