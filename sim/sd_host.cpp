/*
 * Simulates an SD host controller as a register block driven by virtual time. Register writes
 * start work and record when it ends; sync() then carries out whatever has fallen due, and
 * register reads and writes call it first. A command goes from issue() to the selected card at
 * once, but its reply is held until finish_command(), which may open a data phase that
 * data_block() moves in 512-byte steps between the card and DMA memory. The two status words
 * collect the results until software clears them. Software must set argument, block registers and
 * DMA address before the command, and what breaks the controller's rules is reported through
 * violation().
 */
#include "sim/sd_host.h"

#include <cstdio>

#include "sim/board.h"

namespace sim {

namespace {

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}

constexpr uint16_t MODE_DMA = 1u << 0, MODE_COUNT = 1u << 1, MODE_AUTO_CMD12 = 1u << 2,
                   MODE_READ = 1u << 4, MODE_MULTI = 1u << 5;
constexpr uint8_t POWER_ON = 0x01;
constexpr uint16_t CLOCK_INTERNAL = 1u << 0, CLOCK_STABLE = 1u << 1, CLOCK_CARD = 1u << 2;
constexpr uint32_t PRESENT_CMD_INHIBIT = 1u << 0, PRESENT_DATA_INHIBIT = 1u << 1,
                   PRESENT_CARD = 7u << 16;

}  // namespace

SdHost::SdHost(Board& board, unsigned index) : board_(board), index_(index) {}

// Controller 1 has one slot, 4; controller 0 has slot 3 at position 0 and slot 11 at position 1.
unsigned SdHost::slot_of(unsigned pos) const {
    if (index_ == 1) return 4;
    return pos == 0 ? 3 : 11;
}

SdCard& SdHost::insert(unsigned pos, const CardConfig& config) {
    cards_[pos].reset(new SdCard(config));
    return *cards_[pos];
}

void SdHost::eject(unsigned pos) {
    // Blocks and replies due before this moment still belong to the card, so they are settled
    // before it goes.
    sync();
    if (cmd_card_ == cards_[pos].get()) cmd_card_ = nullptr;
    // A running transfer is left without a card; data_block sees the null pointer and ends it with
    // DATA_TIMEOUT.
    if (data_card_ == cards_[pos].get()) data_card_ = nullptr;
    cards_[pos].reset();
}

void SdHost::violation(const std::string& what) { board_.violation(std::string(name()) + ": " + what); }

// On controller 0 bit 0 of FIO_CTR switches between the two positions; the other controller stays
// at position 0. The result is null when no card is there.
SdCard* SdHost::selected(unsigned* pos) {
    unsigned p = 0;
    if (index_ == 0 && (board_.fio.reg(Fio::FIO_CTR) & 1)) p = 1;
    if (pos) *pos = p;
    return cards_[p].get();
}

uint32_t SdHost::clock_hz() const {
    // The card sees a clock only when both the internal clock and the card clock are enabled;
    // otherwise 0 stands for no clock.
    if ((clock_ & (CLOCK_INTERNAL | CLOCK_CARD)) != (CLOCK_INTERNAL | CLOCK_CARD)) return 0;
    return board_.rct.sd_hz();
}

uint64_t SdHost::clocks_ns(uint64_t clocks) const {
    uint64_t f = clock_hz();
    if (f == 0) f = 400000;
    // Rounded up, so an interval never ends early: 56 clocks take 140000 ns at 400 kHz. That rate
    // also stands in for a stopped clock, which keeps the division valid and lets commands without
    // a clock still time out.
    return (clocks * 1000000000u + f - 1) / f;
}

unsigned SdHost::bus_width() const {
    // The 8-bit flag wins when both width bits are set.
    if (host_ctl_ & 0x08) return 8;
    if (host_ctl_ & 0x02) return 4;
    return 1;
}

void SdHost::reset_registers() {
    sdma_ = arg_ = 0;
    blk_size_ = blk_count_ = mode_ = cmd_ = clock_ = 0;
    for (uint32_t& r : resp_) r = 0;
    host_ctl_ = timeout_ = 0;
    nstat_ = estat_ = 0;
    for (uint16_t& e : enables_) e = 0;
    cmd_pending_ = busy_ = data_active_ = data_running_ = paused_ = card_stopped_ = false;
    cmd_card_ = data_card_ = nullptr;
    // Clearing power_ cuts the bus power, so cards that had it start again from idle. This must
    // look at power_ before it is zeroed below.
    if (power_ & POWER_ON) {
        for (auto& c : cards_) {
            if (c) c->power_cycle();
        }
    }
    power_ = 0;
}

void SdHost::soft_reset(uint8_t bits) {
    if (bits & 0x01) {
        reset_registers();
    }
    // Dropping the pending command also drops its reply, so a data phase it would have opened
    // never starts.
    if (bits & 0x02) {
        cmd_pending_ = false;
        nstat_ &= ~CMD_COMPLETE;
    }
    // The way out after a data error or a hung transfer, both of which leave data_active_ set. The
    // card is stopped too, so it is back in the transfer state for the next command.
    if (bits & 0x04) {
        if (data_card_) data_card_->stop();
        data_active_ = data_running_ = paused_ = busy_ = card_stopped_ = false;
        data_card_ = nullptr;
        nstat_ &= ~(XFER_COMPLETE | DMA_INT);
    }
    reset_ = bits & 0x07;
    // The effects are immediate; only the reset bits stay readable until RESET_NS has passed, for
    // software that polls them.
    reset_done_at_ = board_.time.now_ns() + RESET_NS;
}

// ---- the timeline ----------------------------------------------------------------------

void SdHost::sync() {
    const uint64_t now = board_.time.now_ns();
    if (reset_ && now >= reset_done_at_) reset_ = 0;
    // The command comes before the busy check because finish_command may set busy_ with an end
    // already reached. An R1b reply without busy time thus raises both completions in one pass.
    if (cmd_pending_ && now >= cmd_done_at_) finish_command();
    if (busy_ && now >= busy_until_) {
        busy_ = false;
        // A data phase still running keeps the data line occupied after the busy has ended.
        if (!data_running_) data_active_ = false;
        if (busy_times_out_) {
            estat_ |= DATA_TIMEOUT;
        } else {
            nstat_ |= XFER_COMPLETE;
        }
    }
    while (data_running_ && !paused_ && now >= next_block_at_) data_block();
}

void SdHost::issue(uint16_t word) {
    // Finishes an earlier command that is already due, so it is not mistaken for one still out.
    sync();
    const uint16_t previous = cmd_;
    cmd_ = word;
    unsigned pos = 0;
    SdCard* card = selected(&pos);
    const unsigned index = (word >> 8) & 0x3f;
    const unsigned rtype = word & 3;
    const bool data = (word >> 5) & 1;
    if (cmd_pending_) violation("command " + std::to_string(index) + " issued while command " +
                                std::to_string((previous >> 8) & 0x3f) + " is out");
    if (data && data_active_)
        violation("data command " + std::to_string(index) + " issued while the data line is busy");
    const uint32_t f = clock_hz();
    SdCard::Reply reply;
    const bool hangs = (hang_commands >> index) & 1;
    // If one of these fails the card never sees the command and its state does not change. reply
    // stays empty, which ends in a command time-out for any type that expects a response.
    bool reaches = card && (power_ & POWER_ON) && f != 0 && !hangs;
    // An erase changes the medium: none once the power is cut, and each one
    // counts towards the cut.
    const bool erase = index == 38;
    if (reaches && erase && !board_.flash_ops.powered()) reaches = false;
    if (reaches) reply = card->command(index, arg_);
    if (reaches && erase && reply.responds) board_.flash_ops.performed();
    // Logged after the card was asked, so the entry also says whether it answered.
    commands.push_back({index, arg_, word, slot_of(pos), f, bus_width(), reply.responds});

    cmd_pending_ = true;
    cmd_r1b_ = rtype == 3;
    cmd_card_ = reaches ? card : nullptr;
    reply_ = reply;
    if (hangs) {  // the fault: nothing ever comes back
        // The command stays pending until a command or full reset, or until another command takes
        // its place.
        cmd_done_at_ = UINT64_MAX;
        return;
    }
    // A command without a response completes even when no card is present. Any data phase is
    // dropped, as the host does not expect one.
    if (rtype == 0) {  // nothing to wait for: complete once the command is out
        reply_.responds = true;
        reply_.data = SdCard::Reply::NONE;
        cmd_done_at_ = board_.time.now_ns() + clocks_ns(48 + 8);
        return;
    }
    if (!reply.responds) {
        // 48 clocks for the command and 64 of waiting: 112 clocks, or 280000 ns at 400 kHz.
        cmd_done_at_ = board_.time.now_ns() + clocks_ns(48 + 64);
        return;
    }
    if (reply.long_response != (rtype == 1))
        violation("command " + std::to_string(index) + " with response type " +
                  std::to_string(rtype) + " for a " + (reply.long_response ? "136" : "48") +
                  "-bit response");
    if (data != (reply.data != SdCard::Reply::NONE))
        violation("command " + std::to_string(index) + (data ? " marked" : " not marked") +
                  " as a data command");
    cmd_done_at_ = board_.time.now_ns() + clocks_ns(48 + (reply.long_response ? 136 : 48) + 8);
}

void SdHost::finish_command() {
    cmd_pending_ = false;
    const SdCard::Reply& rep = reply_;
    if (!rep.responds) {
        estat_ |= CMD_TIMEOUT;
        return;
    }
    if (rep.long_response) {
        // Bits 127:8 of the response into bits 119:0 of the registers.
        for (int i = 0; i < 4; ++i) {
            // The CRC byte falls out and each register borrows the low byte of the next word. A
            // reply with r[2] 0x494d3031 and r[3] 0x03534453 gives resp_[2] 0x53494d30 and
            // resp_[3] 0x00035344.
            uint32_t lo = rep.r[i] >> 8;
            uint32_t hi = i < 3 ? rep.r[i + 1] << 24 : 0;
            resp_[i] = lo | hi;
        }
    } else {
        resp_[0] = rep.r[0];
    }
    nstat_ |= CMD_COMPLETE;
    // The host watches the busy of an R1b command and raises transfer
    // complete when it ends, at once when the card is not busy.
    if (rep.busy_ns || cmd_r1b_) {
        busy_ = true;
        data_active_ = true;
        // Counted from the time the command was due, not from the time of this call, so the moment
        // of polling does not shift the end.
        busy_until_ = cmd_done_at_ + rep.busy_ns;
        busy_times_out_ = rep.busy_times_out;
    }
    if (rep.data == SdCard::Reply::NONE) return;

    // The data phase.
    data_card_ = cmd_card_;
    data_read_ = rep.data == SdCard::Reply::READ;
    if (!(mode_ & MODE_DMA)) violation("data transfer without DMA");
    if (((mode_ & MODE_READ) != 0) != data_read_)
        violation(std::string("transfer mode ") + hex(mode_) + " for a " +
                  (data_read_ ? "read" : "write"));
    if ((blk_size_ & 0xfff) != 512)
        violation("data transfer with block size " + std::to_string(blk_size_ & 0xfff));
    uint32_t blocks = 1;
    if (mode_ & MODE_MULTI) {
        if (!(mode_ & MODE_COUNT) || blk_count_ == 0)
            violation("multi-block transfer without a block count");
        blocks = blk_count_;
    }
    auto_stop_ = (mode_ & MODE_MULTI) && (mode_ & MODE_AUTO_CMD12);
    transfers.push_back({data_read_, arg_, sdma_, blocks, clock_hz(), bus_width()});
    data_active_ = true;
    data_running_ = true;
    paused_ = card_stopped_ = false;
    blocks_left_ = blocks;
    next_block_at_ = cmd_done_at_ + (data_read_ ? data_card_->config().read_latency_ns : 0) +
                     clocks_ns(512 * 8 / bus_width() + 26);
    // A count of 0 must not reach data_block, where decrementing blocks_left_ would wrap. The data
    // line stays occupied and no XFER_COMPLETE follows from this phase.
    if (blocks == 0) data_running_ = false;
}

void SdHost::data_error(uint16_t bit) {
    estat_ |= bit;
    data_running_ = false;  // the data inhibit stays until the data line is reset
    if (data_card_) data_card_->stop();
}

void SdHost::data_block() {
    SdCard* card = data_card_;
    // Second visit after a refused block: the waiting time set below has passed, so now the error
    // is raised.
    if (!card || card_stopped_) {  // the data time-out has run out
        card_stopped_ = false;
        data_error(DATA_TIMEOUT);
        return;
    }
    if (card->stall_now()) {  // no more blocks, no error: the data line hangs
        data_running_ = false;
        return;
    }
    const uint32_t f = clock_hz();
    // Both ends must use the same width. The host's comes from HOST_CTL and the card's from its
    // own switch command, so changing only one of them makes every block fail with a CRC error.
    const bool bad_bus = bus_width() != card->bus_width() ||
                         (card->faults.max_hz != 0 && f > card->faults.max_hz) || f == 0;
    // Checked before the memory and the card are touched: a block with a CRC error moves no data
    // and does not advance the DMA address.
    if (card->crc_fault_now() || bad_bus) {
        data_error(DATA_CRC);
        return;
    }
    uint8_t* mem = board_.dma_memory(sdma_, 512);
    if (!mem) {
        violation("DMA at " + hex(sdma_) + ", outside the memory the DMA reaches");
        data_error(DMA_ERROR);
        return;
    }
    // A written block is a program operation on the medium: none once the
    // power is cut, and each one counts towards the cut.
    if (!data_read_ && !board_.flash_ops.powered()) {
        // The transfer just stops, without a completion or an error bit, and the data line stays
        // occupied.
        data_running_ = false;
        return;
    }
    bool ok = data_read_ ? card->read_block(mem) : card->write_block(mem);
    // Counted only when the card took the block; a refused one changed nothing.
    if (ok && !data_read_) board_.flash_ops.performed();
    if (!ok) {  // the card sends or takes nothing more: the host's data time-out runs
        card_stopped_ = true;
        next_block_at_ += DATA_TIMEOUT_NS;
        return;
    }
    sdma_ += 512;
    --blocks_left_;
    if (blocks_left_ == 0) {
        // Without automatic CMD12 a multi-block run leaves the card in its data state, and
        // software has to send CMD12 itself.
        data_running_ = false;
        // The automatic CMD12 ends a multi-block run; a one-block command
        // ends by itself; without either the card goes on.
        if (auto_stop_ || !(mode_ & MODE_MULTI)) card->stop();
        if (!busy_) data_active_ = false;
        nstat_ |= XFER_COMPLETE;
        return;
    }
    // Added to the previous due time, so late polling does not slow the transfer. On 4 bits a
    // block is 1024 + 26 = 1050 clocks, 42000 ns at 25 MHz; a write with the default write_busy_ns
    // takes 62000 ns.
    next_block_at_ += clocks_ns(512 * 8 / bus_width() + 26) +
                      (data_read_ ? 0 : card->config().write_busy_ns);
    // The field in bits 14:12 gives 4 KiB for 0 up to 512 KiB for 7. What counts is the address,
    // not the amount moved: a transfer from 0x1000e00 with 4 KiB pauses after one block. The last
    // block has returned above and never pauses.
    const uint32_t boundary = 4096u << ((blk_size_ >> 12) & 7);
    if (sdma_ % boundary == 0) {
        paused_ = true;
        ++dma_pauses;
        nstat_ |= DMA_INT;
    }
}

// ---- registers ---------------------------------------------------------------------------

uint16_t SdHost::normal_status() {
    sync();
    // ERROR_INT is derived and not stored, so it goes away once the error bits are cleared and
    // cannot be cleared by itself.
    return uint16_t(nstat_ | (estat_ ? ERROR_INT : 0));
}

// The earliest time at which sync() has more to do, so the status cannot change by the passing of
// time before it. A paused transfer is left out, since it waits for software.
uint64_t SdHost::next_status_change_ns() const {
    uint64_t at = VirtualTime::NEVER;
    if (cmd_pending_ && cmd_done_at_ < at) at = cmd_done_at_;
    if (busy_ && busy_until_ < at) at = busy_until_;
    if (data_running_ && !paused_ && next_block_at_ < at) at = next_block_at_;
    return at;
}

uint16_t SdHost::error_status() {
    sync();
    return estat_;
}

// Reports a wrong access size, but the access is carried out all the same. Offsets not listed are
// not checked.
void SdHost::check_width(uint32_t off, unsigned size, bool write) {
    unsigned want = 0;
    bool wide_ok = false;  // a 32-bit access also allowed
    switch (off) {
    case SDMA_ADDR: case ARGUMENT: case PRESENT: want = 4; break;
    case RESPONSE: case RESPONSE + 4: case RESPONSE + 8: case RESPONSE + 12: want = 4; break;
    case BLK_SIZE: case XFER_MODE: case NORMAL_STATUS: case NORMAL_ENABLE: case NORMAL_SIGNAL:
        want = 2;
        // These registers share a 32-bit word with their upper neighbour, and read and write
        // handle both halves at once.
        wide_ok = true;
        break;
    case BLK_COUNT: case COMMAND: case CLOCK_CTL: case ERROR_STATUS: case ERROR_ENABLE:
    case ERROR_SIGNAL:
        want = 2;
        break;
    case HOST_CTL: case POWER_CTL: case TIMEOUT_CTL: case SOFT_RESET: want = 1; break;
    default: return;
    }
    if (size == want || (wide_ok && size == 4)) return;
    violation(std::to_string(size * 8) + "-bit " + (write ? "write" : "read") + " at offset " +
              hex(off));
}

uint32_t SdHost::read(uint32_t off, unsigned size) {
    sync();
    check_width(off, size, false);
    switch (off) {
    case SDMA_ADDR: return sdma_;
    case BLK_SIZE: return size == 4 ? blk_size_ | uint32_t(blk_count_) << 16 : blk_size_;
    case BLK_COUNT: return blk_count_;
    case ARGUMENT: return arg_;
    case XFER_MODE: return size == 4 ? mode_ | uint32_t(cmd_) << 16 : mode_;
    case COMMAND: return cmd_;
    case RESPONSE: case RESPONSE + 4: case RESPONSE + 8: case RESPONSE + 12:
        return resp_[(off - RESPONSE) / 4];
    case PRESENT: {
        uint32_t v = 0;
        if (cmd_pending_) v |= PRESENT_CMD_INHIBIT;
        if (data_active_) v |= PRESENT_DATA_INHIBIT;
        if (selected(nullptr)) v |= PRESENT_CARD;
        return v;
    }
    case HOST_CTL: return host_ctl_;
    case POWER_CTL: return power_;
    // The clock is reported stable as soon as the internal clock is on; the bit is never stored.
    case CLOCK_CTL: return (clock_ & ~CLOCK_STABLE) | ((clock_ & CLOCK_INTERNAL) ? CLOCK_STABLE : 0);
    case TIMEOUT_CTL: return timeout_;
    case SOFT_RESET: return reset_;
    case NORMAL_STATUS: {
        auto value = [this, size] {
            uint32_t n = normal_status();
            return size == 4 ? n | uint32_t(estat_) << 16 : n;
        };
        uint32_t v = value();
        // When skip_poll returns true the value is built again, because normal_status syncs once
        // more and may find work that has come due.
        if (board_.skip_poll(v, next_status_change_ns())) v = value();
        return v;
    }
    case ERROR_STATUS: return estat_;
    case NORMAL_ENABLE: return size == 4 ? enables_[0] | uint32_t(enables_[1]) << 16 : enables_[0];
    case ERROR_ENABLE: return enables_[1];
    case NORMAL_SIGNAL: return size == 4 ? enables_[2] | uint32_t(enables_[3]) << 16 : enables_[2];
    case ERROR_SIGNAL: return enables_[3];
    default: return 0;
    }
}

void SdHost::write(uint32_t off, unsigned size, uint32_t value) {
    sync();
    check_width(off, size, true);
    switch (off) {
    case SDMA_ADDR:
        // Writing the address is what resumes a transfer paused at a boundary. A block that came
        // due during the pause is moved to the present, so the wait is not made up for by a burst
        // of blocks.
        if (paused_) {
            sdma_ = value;
            paused_ = false;
            uint64_t now = board_.time.now_ns();
            if (next_block_at_ < now) next_block_at_ = now;
        } else {
            if (data_running_) violation("SDMA address written during a transfer");
            sdma_ = value;
        }
        break;
    case BLK_SIZE:
        blk_size_ = uint16_t(value);
        if (size == 4) blk_count_ = uint16_t(value >> 16);
        break;
    case BLK_COUNT: blk_count_ = uint16_t(value); break;
    case ARGUMENT: arg_ = value; break;
    case XFER_MODE:
        mode_ = uint16_t(value);
        // The mode in the lower half is stored before the command in the upper half starts.
        if (size == 4) issue(uint16_t(value >> 16));
        break;
    case COMMAND: issue(uint16_t(value)); break;
    case HOST_CTL: host_ctl_ = uint8_t(value); break;
    case POWER_CTL:
        // Only the change from on to off restarts the cards; writing the same power state again
        // does not disturb them.
        if ((power_ & POWER_ON) && !(value & POWER_ON)) {
            for (auto& c : cards_) {
                if (c) c->power_cycle();
            }
        }
        power_ = uint8_t(value);
        break;
    case CLOCK_CTL: clock_ = uint16_t(value) & ~CLOCK_STABLE; break;
    case TIMEOUT_CTL: timeout_ = uint8_t(value); break;
    case SOFT_RESET: soft_reset(uint8_t(value)); break;
    case NORMAL_STATUS:
        // Writing 1 clears a bit and writing 0 keeps it, so software can acknowledge what it saw
        // without losing newer events.
        nstat_ &= ~uint16_t(value);
        if (size == 4) estat_ &= ~uint16_t(value >> 16);
        break;
    case ERROR_STATUS: estat_ &= ~uint16_t(value); break;
    case NORMAL_ENABLE:
        enables_[0] = uint16_t(value);
        if (size == 4) enables_[1] = uint16_t(value >> 16);
        break;
    case ERROR_ENABLE: enables_[1] = uint16_t(value); break;
    case NORMAL_SIGNAL:
        enables_[2] = uint16_t(value);
        if (size == 4) enables_[3] = uint16_t(value >> 16);
        break;
    case ERROR_SIGNAL: enables_[3] = uint16_t(value); break;
    default: break;
    }
}

}  // namespace sim
