/*
 * Routes each register access to the device model that owns its address and keeps the shared
 * virtual time moving. An access first advances time, then goes to the model found in the map, and
 * is then stored as the last access and shown to the hook; one without an owner is recorded, and
 * such a read returns 0. Models call back in for DMA memory, to skip spins and to report
 * violations.
 */
#include "sim/board.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "sim/dram.h"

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
      idc1(*this, 1),
      sd0(*this, 0),
      sd1(*this, 1) {
    spi.attach(0, &lcd);
    // Holds pointers to this board's own members, so the entries are valid only for this object at
    // this address.
    map_ = {
        {Fio::NAND_BASE, 0x1000, &fio.controller()},
        {SdHost::BASE0, 0x1000, &sd0},
        {SdHost::BASE1, 0x1000, &sd1},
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
        // Unsigned subtraction makes one comparison check both ends: for base 0x60003000, address
        // 0x60002fff wraps to 0xffffffff and fails.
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
    // Stored only after the model has answered, so that skip_poll(), called during the read, still
    // sees the access before it.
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

namespace {

// The lowest address a DMA may reach in a 32-bit process with DRAM in place.
constexpr uint32_t LOWEST_HOST_ADDRESS = 0x10000;

// Maps a slot number to a host and a position on it. On false the outputs are left unset, so
// callers must test the result before using them.
bool slot_position(unsigned slot, unsigned* host, unsigned* pos) {
    switch (slot) {
    case 3: *host = 0; *pos = 0; return true;
    case 11: *host = 0; *pos = 1; return true;
    case 4: *host = 1; *pos = 0; return true;
    default: return false;
    }
}

}  // namespace

SdCard& Board::insert_card(unsigned slot, const CardConfig& config) {
    unsigned host, pos;
    if (!slot_position(slot, &host, &pos))
        throw std::invalid_argument("no card slot " + std::to_string(slot));
    return (host == 0 ? sd0 : sd1).insert(pos, config);
}

void Board::eject_card(unsigned slot) {
    unsigned host, pos;
    if (slot_position(slot, &host, &pos)) (host == 0 ? sd0 : sd1).eject(pos);
}

SdCard* Board::card_in(unsigned slot) {
    unsigned host, pos;
    if (!slot_position(slot, &host, &pos)) return nullptr;
    return (host == 0 ? sd0 : sd1).card(pos);
}

uint8_t* Board::dma_memory(uint32_t addr, uint32_t len) {
    if (!dram) return nullptr;
    // Comparing with DRAM_SIZE - len avoids a sum that could wrap; len is tested first so that
    // this difference cannot wrap either.
    if (addr >= DRAM_BASE && len <= DRAM_SIZE && addr - DRAM_BASE <= DRAM_SIZE - len)
        return dram + (addr - DRAM_BASE);
    bool in_place = sizeof(void*) == 4 && reinterpret_cast<uintptr_t>(dram) == uintptr_t{DRAM_BASE};
    // Here addresses are host pointers as they stand; the upper bound keeps addr + len from
    // wrapping past 32 bits.
    if (in_place && addr >= LOWEST_HOST_ADDRESS && addr <= UINT32_MAX - len)
        return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(addr));
    return nullptr;
}

bool Board::skip_poll(uint32_t value, uint64_t change_ns) {
    if (!reading_ || !have_last_ || last_.write || last_.addr != reading_->addr ||
        last_.size != reading_->size || last_.value != value) {
        return false;
    }
    uint64_t now = time.now_ns();
    // A change already due leaves nothing to skip, and this also keeps the difference below from
    // wrapping. At time 1,000 with a change at 5,000, 4,000 ns are skipped.
    if (change_ns == VirtualTime::NEVER || change_ns <= now) return false;
    ++skips;
    skipped_ns += change_ns - now;
    time.advance_to(change_ns);
    return true;
}

void Board::violation(const std::string& what) { violations.push_back(what); }

}  // namespace sim
