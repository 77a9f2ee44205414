#include "sim/rct.h"

#include <cstdio>
#include <utility>

#include "sim/board.h"

namespace sim {

namespace {

// Reset values, by register offset. Every PLL runs from the 24 MHz
// reference with a pre-scaler of 1 and is locked; the core PLL gives
// 24 MHz x 18 x 2 = 864 MHz, so a core clock of 432 MHz with its
// post-scaler of 1 (doubled for the core clock).
const std::pair<uint32_t, uint32_t> RESET_VALUES[] = {
    // core PLL: INTPROG 17, SDIV 1, SOUT 0, programmed
    {0x000, 0x11101000},
    {0x004, 0},
    {0x100, 0x3f770000},
    {0x104, 0x00068300},
    {0x118, 1},
    // PLL 0: INTPROG 7, SDIV 1 (384 MHz)
    {0x0c0, 0x07101000},
    {0x0c4, 0},
    {0x0c8, 1},
    {0x0cc, 1},
    {0x13c, 0x3f770000},
    {0x140, 0x00068302},
    // video-out PLL: INTPROG 10, SDIV 1, SOUT 1 (264 MHz)
    {0x014, 0x0a111000},
    {0x018, 0},
    {0x01c, 1},
    {0x0a0, 1},
    {0x130, 0x3f770000},
    {0x134, 0x00068303},
    // sensor PLL: INTPROG 5, SDIV 1, post-scaler 2 (144 MHz)
    {0x024, 0x05101000},
    {0x028, 0},
    {0x04c, 1},
    {0x030, 2},
    {0x11c, 0x3f770000},
    {0x120, 0x00069302},
    // PLL 3: INTPROG 3, SDIV 1 (192 MHz)
    {0x0e4, 0x03101000},
    {0x0e8, 0},
    {0x1f4, 1},
    {0x108, 0x3f770000},
    {0x10c, 0x00068300},
    // PLLs 4 and 5: INTPROG 15 (384 MHz)
    {0x0dc, 0x0f100000},
    {0x0e0, 0},
    {0x110, 0x3f770000},
    {0x114, 0x00068300},
    // PLL 9: INTPROG 7 (192 MHz)
    {0x054, 0x07100000},
    {0x058, 0},
    {0x060, 1},
    {0x05c, 1},
    {0x124, 0x3f770000},
    {0x12c, 0x00068300},
    // dividers: UART 12 MHz, SSI and SSI2 13.5 MHz, SD 24 MHz, the rest running
    {0x038, 2},
    {0x040, 1},
    {0x044, 1},
    {0x03c, 16},
    {0x0ec, 16},
    {0x084, 8},
    {0x09c, 1},
    {0x00c, 36},
    {0x334, 4},
    {0x1cc, 4},
    {0x1c8, 8000},
    {0x230, 1},
    // ADC powered: the converter runs from reset, and its driver starts it
    // up before writing its power word
    {Rct::ADC_POWER, 0},
};

constexpr uint32_t CTRL_STOPPED = 0x30;  // update or power-down

// A PLL output from its fields, in exact integer arithmetic:
// floor(reference x SDIV' x (INTPROG' + F / 2^32) / divisor).
uint32_t pll_output(uint32_t ctrl, uint32_t fraction, uint64_t divisor) {
    if ((ctrl & CTRL_STOPPED) || divisor == 0) return 0;
    int64_t mult = ((ctrl >> 24) & 0x7f) + 1;
    int64_t sdiv = ((ctrl >> 12) & 0xf) + 1;
    int64_t frac = (ctrl & 0x8) ? static_cast<int32_t>(fraction) : 0;
    int64_t num = int64_t{Rct::REFERENCE_HZ} * sdiv;  // below 2^29
    // num x (mult + frac / 2^32) rounded down; the fraction's part below 1
    // never changes the quotient by an integer divisor.
    int64_t frac_part = num * frac;  // below 2^60 in magnitude
    int64_t frac_floor = frac_part >= 0
                             ? frac_part / (int64_t{1} << 32)
                             : -((-frac_part + (int64_t{1} << 32) - 1) / (int64_t{1} << 32));
    int64_t whole = num * mult + frac_floor;
    if (whole <= 0) return 0;
    uint64_t out = static_cast<uint64_t>(whole) / divisor;
    return out > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(out);
}

}  // namespace

Rct::Rct(Board& board) : board_(board) { reset(); }

void Rct::reset() {
    regs.clear();
    for (const auto& [off, value] : RESET_VALUES) regs[off] = value;
    lock_status = ALL_LOCKED;
}

uint32_t Rct::reg(uint32_t off) const {
    if (off == SYS_CONFIG) return sys_config;
    auto it = regs.find(off);
    return it == regs.end() ? 0 : it->second;
}

uint32_t Rct::core_pll_hz() const {
    uint32_t ctrl = reg(CORE_PLL_CTRL);
    return pll_output(ctrl, reg(CORE_PLL_FRAC), ((ctrl >> 16) & 0xf) + 1);
}

uint32_t Rct::core_hz() const {
    uint32_t ctrl = reg(CORE_PLL_CTRL);
    uint64_t post = reg(CORE_PLL_POST) & 0xffff;
    return pll_output(ctrl, reg(CORE_PLL_FRAC), 2 * post * (((ctrl >> 16) & 0xf) + 1));
}

uint32_t Rct::uart_hz() const {
    uint32_t d = reg(UART_DIV);
    return d ? REFERENCE_HZ / d : 0;
}

uint32_t Rct::sd_hz() const {
    uint32_t d = reg(SD_DIV);
    return d ? core_pll_hz() / d : 0;
}

uint32_t Rct::ssi_hz() const {
    uint32_t d = reg(SSI_DIV);
    return d ? apb_hz() / d : 0;
}

uint32_t Rct::counter() const {
    return counter_base + static_cast<uint32_t>(board_.time.now_ns() * TICKS_PER_US / 1000);
}

std::vector<Rct::Write> Rct::writes_to(uint32_t off) const {
    std::vector<Write> out;
    for (const Write& w : writes) {
        if (w.off == off) out.push_back(w);
    }
    return out;
}

uint32_t Rct::read(uint32_t off, unsigned size) {
    if (size != 4) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "clock/reset: %u-byte read of register 0x%03x", size, off);
        board_.violation(msg);
    }
    if (off == COUNTER) return counter();
    if (off == PLL_LOCK) {
        ++lock_reads;
        return lock_status;
    }
    return reg(off);
}

void Rct::write(uint32_t off, unsigned size, uint32_t value) {
    writes.push_back({off, value, board_.time.now_ns()});
    if (size != 4) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "clock/reset: %u-byte write of register 0x%03x", size, off);
        board_.violation(msg);
    }
    if (off == COUNTER) {
        board_.violation("clock/reset: write to the read-only free-running counter");
        return;
    }
    if (off == PLL_LOCK) {
        board_.violation("clock/reset: write to the read-only PLL lock status");
        return;
    }
    if (off == SYS_CONFIG)
        sys_config = value;
    else
        regs[off] = value;
}

}  // namespace sim
