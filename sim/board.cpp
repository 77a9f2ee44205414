#include "sim/board.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {
Board* g_current = nullptr;
}

Board* current_board() { return g_current; }
void set_current_board(Board* board) { g_current = board; }

Board::Board()
    : rct(*this),
      uart(*this),
      vic0("interrupt controller 0"),
      vic1("interrupt controller 1"),
      timers(*this),
      adc(*this),
      fio(*this),
      spi(*this),
      lcd(*this),
      idc0(*this, 0),
      idc1(*this, 1) {
    spi.attach(0, &lcd);
    map_ = {
        {Fio::NAND_BASE, 0x1000, &fio.controller()},
        {0x60003000, 0x1000, &vic0},
        {Fio::CS_ENABLE, 4, &fio.chip_select()},
        {0x60010000, 0x1000, &vic1},
        {Fio::DMA_BASE, 0x1000, &fio.dma()},
        {Spi::BASE, 0x1000, &spi},
        {I2c::BASE0, 0x1000, &idc0},
        {0x70005000, 0x1000, &uart},
        {I2c::BASE1, 0x1000, &idc1},
        {0x70009000, 0x1000, &gpio.bank(0)},
        {0x7000a000, 0x1000, &gpio.bank(1)},
        {0x7000b000, 0x1000, &timers},
        {0x7000d000, 0x1000, &adc},
        {0x7000e000, 0x1000, &gpio.bank(2)},
        {0x7001e000, 0x1000, &gpio.bank(3)},
        {0x70170000, 0x1000, &rct},
    };
}

Board::Mapping* Board::find(uint32_t addr) {
    for (auto& m : map_) {
        if (addr - m.base < m.size) return &m;
    }
    return nullptr;
}

uint32_t Board::read(uint32_t addr, unsigned size) {
    time.advance(ACCESS_NS);
    Access access{addr, size, false, 0};
    if (Mapping* m = find(addr)) {
        const Access* outer = reading_;  // a test's hook may read the board
        reading_ = &access;
        access.value = m->dev->read(addr - m->base, size);
        reading_ = outer;
    } else {
        unowned.push_back(access);
    }
    last_ = access;
    have_last_ = true;
    if (on_access) on_access(access);
    return access.value;
}

void Board::write(uint32_t addr, unsigned size, uint32_t value) {
    time.advance(ACCESS_NS);
    if (Mapping* m = find(addr)) {
        m->dev->write(addr - m->base, size, value);
    } else {
        unowned.push_back({addr, size, true, value});
    }
    last_ = {addr, size, true, value};
    have_last_ = true;
    if (on_access) on_access({addr, size, true, value});
}

bool Board::skip_poll(uint32_t value, uint64_t change_ns) {
    if (!reading_ || !have_last_ || last_.write || last_.addr != reading_->addr ||
        last_.size != reading_->size || last_.value != value) {
        return false;
    }
    uint64_t now = time.now_ns();
    if (change_ns == VirtualTime::NEVER || change_ns <= now) return false;
    ++skips;
    skipped_ns += change_ns - now;
    time.advance_to(change_ns);
    return true;
}

void Board::violation(const std::string& what) { violations.push_back(what); }

}  // namespace sim
