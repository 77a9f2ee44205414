#include "sim/rct.h"

#include "sim/board.h"

namespace sim {

uint32_t Rct::counter() const {
    return counter_base + static_cast<uint32_t>(board_.time.now_ns() * TICKS_PER_US / 1000);
}

uint32_t Rct::read(uint32_t off, unsigned) {
    if (off == SYS_CONFIG) return sys_config;
    if (off == COUNTER) return counter();
    auto it = regs.find(off);
    return it == regs.end() ? 0 : it->second;
}

void Rct::write(uint32_t off, unsigned, uint32_t value) {
    if (off == COUNTER) {
        board_.violation("clock/reset: write to the read-only free-running counter");
        return;
    }
    if (off == SYS_CONFIG) sys_config = value;
    else regs[off] = value;
}

}  // namespace sim
