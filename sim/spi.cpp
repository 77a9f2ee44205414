/*
 * Moves SPI frames between a program's register accesses and the attached devices, with wire time
 * worked out lazily. Nothing runs in the background: sync, called around register accesses,
 * compares the frame in flight with the board's virtual time. Data writes queue in tx_, start_next
 * puts a frame on the wire with an end time, and finish_frame passes it through deliver and keeps
 * the answer in rx_ for data reads. Frames go out only once the controller is enabled and a chip
 * is selected.
 */
#include "sim/spi.h"

#include "sim/board.h"

namespace sim {

constexpr unsigned Spi::CS_PIN[Spi::CHIP_SELECTS];

void Spi::violation(const std::string& what) { board_.violation("SPI: " + what); }

// A result of 0 tells start_next that no frame can go out. Eight bits with divider 2 at 16 MHz
// take 8 * 2 * 1e9 / 16e6 = 1000 ns.
uint64_t Spi::frame_ns() {
    uint32_t hz = board_.rct.ssi_hz();
    if (baudr < 2 || hz == 0) return 0;
    return uint64_t{frame_bits()} * baudr * 1000000000ull / hz;
}

namespace {

// The lowest chip select set in a slave-select value, or -1.
int lowest_cs(uint32_t ser) {
    for (unsigned cs = 0; cs < Spi::CHIP_SELECTS; ++cs) {
        if (ser & (1u << cs)) return static_cast<int>(cs);
    }
    return -1;
}

}  // namespace

int Spi::selected_cs() { return lowest_cs(ser); }

// Puts the next frame on the wire at virtual time `at`, if there is one.
void Spi::start_next(uint64_t at) {
    if (in_flight_ || !active()) return;
    uint64_t ns = frame_ns();
    if (ns == 0) {
        // Each register access runs sync, so without clock_noted_ one stalled queue would be
        // reported again and again; a write to the enable register rearms it.
        if (!clock_noted_ && (!tx_.empty() || rx_left_)) {
            violation("frames to send with the bit clock standing still (divider " +
                      std::to_string(baudr) + ")");
            clock_noted_ = true;
        }
        return;
    }
    if (tmod() == 2) {
        // Receive only: the first frame written starts the receive of
        // control 1 + 1 frames. In frame format 2 every frame written is a
        // control word that goes out first, followed by one data frame, or
        // by control 1 + 1 of them with the sequential flag.
        if (rx_left_ == 0 && !tx_.empty()) {
            uint16_t control = tx_.front();
            tx_.pop_front();
            if (format() == 2) {
                // The control word reaches the device at once, without wire time of its own, and
                // its answer is dropped.
                deliver(control, ((ctrlr0 >> 12) & 0xf) + 1, true);
                rx_left_ = (ff2 & 1) ? (ctrlr1 & 0xffff) + 1 : 1;
            } else {
                rx_left_ = (ctrlr1 & 0xffff) + 1;
            }
        }
        if (rx_left_ == 0) return;
        --rx_left_;
        receiving_ = true;
        flight_frame_ = 0;
    } else {
        if (tx_.empty()) return;
        receiving_ = false;
        flight_frame_ = tx_.front();
        tx_.pop_front();
    }
    in_flight_ = true;
    flight_end_ns_ = at + ns;
}

// One frame of `bits` bits to the selected device (logged when it carries
// the master's data); returns the device's answer.
uint16_t Spi::deliver(uint16_t value, unsigned bits, bool logged) {
    int cs = selected_cs();
    if (cs < 0) return 0;
    uint16_t frame = static_cast<uint16_t>(value & ((1u << bits) - 1));
    // Logged ahead of the pin check, so a transfer also lists frames that reached no device.
    if (logged && !transfers.empty()) transfers.back().frames.push_back(frame);
    unsigned pin = CS_PIN[cs];
    bool handed = (board_.gpio.bank(pin / 32).afsel >> (pin % 32)) & 1;
    if (!handed || !devices_[cs]) return 0;
    SpiWire wire{bits, (ctrlr0 >> 7) & 1, (ctrlr0 >> 6) & 1, format()};
    return devices_[cs]->transfer(frame, wire);
}

// A full receive FIFO keeps its 16 older frames and loses the new answer; transfer mode 1 drops
// the answer without a flag.
void Spi::finish_frame() {
    in_flight_ = false;
    unsigned bits = frame_bits();
    uint16_t answer = deliver(flight_frame_, bits, !receiving_);
    if (tmod() == 0 || tmod() == 2) {
        if (rx_.size() < FIFO_DEPTH) {
            rx_.push_back(static_cast<uint16_t>(answer & ((1u << bits) - 1)));
        } else {
            sticky_ |= INT_RX_OVERFLOW;
        }
    }
}

// Each following frame starts where the last one ended, not at now, so a late call catches up
// without gaps. With 1000 ns frames queued from time 0, a call at 2500 finishes two and leaves the
// third to end at 3000. The loop ends because start_next refuses frames of 0 ns.
void Spi::sync() {
    uint64_t now = board_.time.now_ns();
    while (in_flight_ && flight_end_ns_ <= now) {
        uint64_t end = flight_end_ns_;
        finish_frame();
        start_next(end);
    }
    if (!in_flight_) start_next(now);
}

// Leaves tx_ alone: the disabling caller empties it after this check, while frames queued at a
// chip release stay queued.
void Spi::cut_off(const char* how) {
    if (in_flight_ || !tx_.empty() || rx_left_) {
        violation(std::string(how) + " with frames still to go");
    }
    in_flight_ = false;
    rx_left_ = 0;
}

// The level flags are worked out afresh, so they survive an interrupt clear while the level holds;
// sticky_ alone remembers past events.
uint32_t Spi::raw_interrupts() const {
    uint32_t v = sticky_;
    if (tx_.size() <= txftlr) v |= INT_TX_EMPTY;
    if (rx_.size() > rxftlr) v |= INT_RX_FULL;
    return v;
}

uint32_t Spi::read(uint32_t off, unsigned) {
    sync();
    switch (off) {
    case CTRLR0: return ctrlr0;
    case CTRLR1: return ctrlr1;
    case ENR: return enr;
    case FF2_CTRL: return ff2;
    case SER: return ser;
    case BAUDR: return baudr;
    case TXFTLR: return txftlr;
    case RXFTLR: return rxftlr;
    case TXFLR: return static_cast<uint32_t>(tx_.size());
    case RXFLR: return static_cast<uint32_t>(rx_.size());
    case SR: {
        uint32_t v = 0;
        if (in_flight_ || stuck_busy) v |= SR_BUSY;
        if (tx_.size() < FIFO_DEPTH) v |= SR_TX_NOT_FULL;
        if (tx_.empty()) v |= SR_TX_EMPTY;
        if (!rx_.empty()) v |= SR_RX_NOT_EMPTY;
        if (rx_.size() == FIFO_DEPTH) v |= SR_RX_FULL;
        return v;
    }
    case IMR: return imr;
    case ISR: return raw_interrupts() & imr;
    case ICR:
        sticky_ = 0;
        return 0;
    case DR:
        if (rx_.empty()) {
            sticky_ |= INT_RX_UNDERFLOW;
            return 0;
        } else {
            uint16_t f = rx_.front();
            rx_.pop_front();
            return f;
        }
    default: return 0;
    }
}

void Spi::write(uint32_t off, unsigned, uint32_t value) {
    // Frames already due must finish under the old register values before this write changes them.
    sync();
    auto config = [&](uint32_t& reg, const char* what) {
        if (enr) violation(std::string(what) + " written while the controller is enabled");
        reg = value;
    };
    switch (off) {
    case CTRLR0: config(ctrlr0, "control 0"); break;
    case CTRLR1: config(ctrlr1, "control 1"); break;
    case FF2_CTRL: config(ff2, "frame-format-2 control"); break;
    case BAUDR: config(baudr, "clock divider"); break;
    case ENR:
        if (!(value & 1)) {
            if (enr) cut_off("disabled");
            tx_.clear();
            rx_.clear();
        }
        enr = value & 1;
        clock_noted_ = false;
        break;
    case SER: {
        uint32_t v = value & 0xff;
        // v & (v - 1) removes the lowest set bit: 0x05 leaves 0x04, so two chips are selected, and
        // the lowest gets the frames.
        if (v & (v - 1)) violation("more than one chip selected");
        if (v == 0 && ser) cut_off("chip released");
        // Changing straight from one chip to another opens no new transfer.
        if (v && !ser) {
            unsigned cs = static_cast<unsigned>(lowest_cs(v));
            uint32_t hz = board_.rct.ssi_hz();
            transfers.push_back({cs, {}, ctrlr0, baudr, baudr < 2 ? 0 : hz / baudr});
            unsigned pin = CS_PIN[cs];
            if (!((board_.gpio.bank(pin / 32).afsel >> (pin % 32)) & 1)) {
                violation("chip select " + std::to_string(cs) + " asserted while its pin (GPIO " +
                          std::to_string(pin) + ") is not handed to the controller");
            }
        }
        ser = v;
        break;
    }
    case TXFTLR: txftlr = value; break;
    case RXFTLR: rxftlr = value; break;
    case IMR: imr = value; break;
    case DR: {
        uint64_t n = data_writes_++;
        if (!enr) {
            violation("frame written while the controller is disabled");
            break;
        }
        if (n == overflow_at_) {
            sticky_ |= INT_TX_OVERFLOW;
            break;
        }
        // When transmitting, the frame on the wire has already left tx_, so a burst of 17 fits:
        // one in flight and 16 queued.
        if (tx_.size() >= FIFO_DEPTH) {
            violation("frame written to a full transmit FIFO");
            sticky_ |= INT_TX_OVERFLOW;
            break;
        }
        tx_.push_back(static_cast<uint16_t>(value));
        break;
    }
    default: break;
    }
    sync();
}

}  // namespace sim
