/*
 * Models the UART's registers, with the transmitter reduced to one time stamp, busy_until_ns_. A
 * data write appends to tx and moves that stamp a character time ahead; line status compares it
 * with the board's clock. While the divisor latch is open, the data register reaches dll instead
 * and sends nothing.
 */
#include "sim/uart.h"

#include <cstdio>

#include "sim/board.h"

namespace sim {

bool Uart::transmitter_empty() const { return board_.time.now_ns() >= busy_until_ns_; }

uint32_t Uart::line_status() const {
    uint32_t v = rx.empty() ? 0 : LSR_DATA_READY;
    if (transmitter_empty()) v |= LSR_THR_EMPTY | LSR_TEMT;
    return v;
}

uint32_t Uart::read(uint32_t off, unsigned size) {
    switch (off) {
    case DATA:
        data_widths |= 1u << size;
        if (lcr & LCR_DLAB) return dll;
        if (rx.empty()) return 0;
        {
            uint8_t b = rx.front();
            rx.pop_front();
            return b;
        }
    case DLH:
        return (lcr & LCR_DLAB) ? dlh : 0;
    case LCR:
        return lcr;
    case LSR: {
        status_widths |= 1u << size;
        // Runs before the status is worked out, so a byte the hook injects shows in this same
        // read.
        if (on_status_read) on_status_read();
        uint32_t v = line_status();
        // A successful skip makes v stale, so it is worked out again.
        if (!transmitter_empty() && board_.skip_poll(v, busy_until_ns_)) v = line_status();
        return v;
    }
    default:
        return 0;
    }
}

void Uart::write(uint32_t off, unsigned size, uint32_t value) {
    writes.push_back({off, size, value});
    switch (off) {
    case DATA:
        data_widths |= 1u << size;
        if (lcr & LCR_DLAB) {
            dll = value & 0xff;
            return;
        }
        // The byte is still sent after the violation, and the busy time starts afresh from now.
        if (!transmitter_empty()) {
            char msg[96];
            std::snprintf(msg, sizeof msg, "UART: byte 0x%02x written while the transmitter was busy",
                          value & 0xff);
            board_.violation(msg);
        }
        busy_until_ns_ = board_.time.now_ns() + CHAR_NS;
        tx.push_back(static_cast<char>(value & 0xff));
        if (on_tx) on_tx(static_cast<uint8_t>(value));
        return;
    case DLH:
        if (lcr & LCR_DLAB) dlh = value & 0xff;
        return;
    case LCR:
        lcr = value & 0xff;
        return;
    default:
        return;
    }
}

}  // namespace sim
