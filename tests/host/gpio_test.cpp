// GPIO: the start-up defaults, and the per-pin operations' effect on the
// bank registers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bld/gpio.h"
#include "board_fixture.h"
#include "sim/gpio.h"

namespace {

using sim::GpioBank;
using sim::GpioWrite;

// The registers of one bank.
struct Regs {
    // The defaulted comparison is spelled out field by field, so a register added here must also
    // be added to the comparison, or a change in it would pass unnoticed.
    uint32_t data, dir, afsel, mask, reg_2c;
    bool operator==(const Regs& o) const {
        return data == o.data && dir == o.dir && afsel == o.afsel && mask == o.mask &&
               reg_2c == o.reg_2c;
    }
};

class Gpio : public BoardTest {
protected:
    // Returns a copy, not a view of the bank, so a snapshot taken before an operation keeps the
    // old values while the bank moves on.
    Regs regs(unsigned bank) const {
        const GpioBank& b = board.gpio.bank(bank);
        return {b.data, b.dir, b.afsel, b.mask, b.reg_2c};
    }

    // Distinct mixed patterns in every register of every bank, with the
    // outside levels equal to the data latch so that a read of data returns
    // the latch whatever the pin directions.
    void fill_banks() {
        for (unsigned n = 0; n < 4; ++n) {
            GpioBank& b = board.gpio.bank(n);
            // The XOR term gives each bank its own pattern, so an operation that lands in the
            // wrong bank cannot match by chance. In bank 1 the latch becomes 0x5a3cc3a5 ^
            // 0x11111111 = 0x4b2dd2b4.
            b.data = b.input = 0x5a3cc3a5u ^ (n * 0x11111111u);
            b.dir = 0x0ff0f00fu ^ (n * 0x01010101u);
            b.afsel = 0x33cc55aau ^ (n * 0x10101010u);
            b.mask = ~b.afsel;
            b.reg_2c = 0x12345678u + n;
        }
        // Drops the writes of the operation tested before, so that the log compared afterwards
        // holds one operation only.
        board.gpio.log.clear();
    }
};

// ---------------------------------------------------------------------------
// Start-up defaults

struct BankDefaults {
    uint32_t afsel, dir, mask, data;
};

// One row per bank, columns in the order of the struct. In each row mask is the complement of
// afsel (0x30000000 gives 0xcfffffff in bank 3), so a pin is either left to its hardware function
// or open to software; an edit of one column needs the matching edit of the other.
const BankDefaults BOOT_DEFAULTS[4] = {
    {0xffbdc1bf, 0x00400800, 0x00423e40, 0x00000000},
    {0xff9400f7, 0x00004300, 0x006bff08, 0x00000000},
    {0x01ffe00e, 0x1e0007f0, 0xfe001ff1, 0x10000000},
    {0x30000000, 0x0ffdfffd, 0xcfffffff, 0x00000461},
};

TEST_F(Gpio, InitWritesEachBanksDefaultsInOrder) {
    gpio_init();

    // The whole log is compared, so an extra, missing or reordered write fails as well as a wrong
    // value: five writes for each of four banks, 20 entries in all.
    std::vector<GpioWrite> want;
    for (unsigned n = 0; n < 4; ++n) {
        const BankDefaults& d = BOOT_DEFAULTS[n];
        want.push_back({n, GpioBank::AFSEL, d.afsel});
        want.push_back({n, GpioBank::DIR, d.dir});
        want.push_back({n, GpioBank::MASK, d.mask});
        want.push_back({n, GpioBank::DATA, d.data});
        want.push_back({n, GpioBank::REG_2C, 0xffffffff});
    }
    EXPECT_EQ(want, board.gpio.log);
}

TEST_F(Gpio, InitWritesTheControlWordsInGroupOrder) {
    gpio_init();

    // The first ten offsets come in pairs, the second 0x14 above the first (0x080 with 0x094,
    // 0x084 with 0x098). Entry i of the values belongs to entry i of this list, so both lists must
    // be edited together.
    const std::vector<uint32_t> order = {0x080, 0x094, 0x084, 0x098, 0x088, 0x09c,
                                         0x08c, 0x0a0, 0x090, 0x0a4, 0x054, 0x058};
    const std::vector<uint32_t> values = {0x00009000, 0x00008000, 0x00502408, 0x00500408,
                                          0x00001001, 0x00000000, 0x00020002, 0x00000002,
                                          0x00000000, 0x00000000, 0x00000000, 0x00000000};
    EXPECT_EQ(order, board.adc.order);
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(values[i], board.adc.regs[order[i]]) << "offset 0x" << std::hex << order[i];
    }
    EXPECT_TRUE(board.unowned.empty());
}

TEST_F(Gpio, AfterInitTheLedAndItsCompanionsAreOutputsDrivenLow) {
    gpio_init();
    for (unsigned pin : {104u, 109u, 119u}) {
        // Bank 3 starts at pin 96, so the three pins are bits 8, 13 and 23. The default direction
        // 0x0ffdfffd has all three set and the default latch 0x00000461 has none of them.
        uint32_t bit = 1u << (pin - 96);
        EXPECT_TRUE(board.gpio.bank(3).driven() & bit) << "pin " << pin;
        EXPECT_FALSE(board.gpio.level(pin)) << "pin " << pin;
    }

    Regs before = regs(3);
    gpio_set(104);
    EXPECT_TRUE(board.gpio.level(104));
    Regs want = before;
    want.data |= 1u << 8;
    EXPECT_EQ(want, regs(3));
}

TEST_F(Gpio, WriteProtectPinBecomesASoftwareOutputAfterItsHardwareFunction) {
    gpio_init();
    // Pin 39 is bit 7 of bank 1. The defaults already give it its hardware function (afsel
    // 0xff9400f7 has the bit, mask 0x006bff08 lacks it), so the first call leaves these registers
    // as they are and the expected difference comes from the second.
    Regs before = regs(1);
    gpio_config_hw(39);
    gpio_config_sw_out(39);

    constexpr uint32_t BIT7 = 1u << 7;
    Regs want = before;
    want.dir |= BIT7;
    want.afsel &= ~BIT7;
    want.mask |= BIT7;
    EXPECT_EQ(want, regs(1));
}

// ---------------------------------------------------------------------------
// Per-pin operations

// What an operation does to the pin's bit, register by register, in the
// order of its writes.
enum Effect { SET, CLEAR };
struct RegEffect {
    uint32_t off;
    Effect effect;
};
// Ties an operation to its expected writes. The list is both the recipe for the final register
// values and the expected order in the log.
struct PinOp {
    const char* name;
    void (*fn)(uint32_t);
    std::vector<RegEffect> writes;
};

// Both software configurations write the direction first, so it is already settled when the pin
// leaves its hardware function.
const PinOp PIN_OPS[] = {
    {"gpio_config_hw", gpio_config_hw, {{GpioBank::AFSEL, SET}, {GpioBank::MASK, CLEAR}}},
    {"gpio_config_sw_in",
     gpio_config_sw_in,
     {{GpioBank::DIR, CLEAR}, {GpioBank::AFSEL, CLEAR}, {GpioBank::MASK, SET}}},
    {"gpio_config_sw_out",
     gpio_config_sw_out,
     {{GpioBank::DIR, SET}, {GpioBank::AFSEL, CLEAR}, {GpioBank::MASK, SET}}},
    {"gpio_set", gpio_set, {{GpioBank::DATA, SET}}},
    {"gpio_clr", gpio_clr, {{GpioBank::DATA, CLEAR}}},
};

// Any offset not named falls to mask, which is right only while the operations table uses no
// registers beyond DATA, DIR, AFSEL and MASK.
uint32_t& reg_of(Regs& r, uint32_t off) {
    switch (off) {
    case GpioBank::DATA: return r.data;
    case GpioBank::DIR: return r.dir;
    case GpioBank::AFSEL: return r.afsel;
    default: return r.mask;
    }
}

TEST_F(Gpio, PinOperationsChangeOnlyThePinsBitInTheirBank) {
    // The first and last pin of each bank, and one inside.
    const unsigned pins[] = {0, 13, 31, 32, 39, 63, 64, 77, 95, 96, 104, 127};
    for (const PinOp& op : PIN_OPS) {
        for (unsigned pin : pins) {
            // Refilled for every pair of operation and pin, because the previous pair has altered
            // a bank and filled the log.
            fill_banks();
            Regs before[4];
            for (unsigned n = 0; n < 4; ++n) before[n] = regs(n);

            op.fn(pin);

            unsigned bank = pin / 32;
            uint32_t bit = 1u << (pin % 32);
            Regs want = before[bank];
            std::vector<GpioWrite> want_log;
            // Each effect is applied to the running copy, so the log entry expected is the whole
            // register word and not just the bit. With the filled bank 1, gpio_clr(39) must write
            // 0x4b2dd234, and gpio_set(39) must still log a write of the unchanged 0x4b2dd2b4.
            for (const RegEffect& e : op.writes) {
                uint32_t& r = reg_of(want, e.off);
                r = e.effect == SET ? (r | bit) : (r & ~bit);
                want_log.push_back({bank, e.off, r});
            }
            for (unsigned n = 0; n < 4; ++n) {
                EXPECT_EQ(n == bank ? want : before[n], regs(n))
                    << op.name << "(" << pin << "), bank " << n;
            }
            EXPECT_EQ(want_log, board.gpio.log) << op.name << "(" << pin << ")";
        }
    }
}

TEST_F(Gpio, GetReadsThePinsLevelAsZeroOrOne) {
    fill_banks();
    // Pins 31 and 127 are bit 31 of their banks, where an unshifted read would give 0x80000000
    // instead of 1.
    for (unsigned pin : {0u, 31u, 40u, 90u, 127u}) {
        gpio_config_sw_out(pin);
        gpio_set(pin);
        EXPECT_EQ(1u, gpio_get(pin)) << "pin " << pin << " driven high";
        gpio_clr(pin);
        EXPECT_EQ(0u, gpio_get(pin)) << "pin " << pin << " driven low";
    }

    // As an input the pin follows the outside level, here bit 7 of bank 2, and no longer the data
    // latch.
    gpio_config_sw_in(71);
    board.gpio.set_input(71, true);
    EXPECT_EQ(1u, gpio_get(71));
    board.gpio.set_input(71, false);
    EXPECT_EQ(0u, gpio_get(71));
}

TEST_F(Gpio, PinsFrom128UpTouchNoBit) {
    for (unsigned n = 0; n < 4; ++n) {
        // With data, dir and mask all ones a stray clear shows up, and a read that reached a
        // bank's latch would give 1 instead of the expected 0. The mixed afsel has bits that a
        // stray set or clear would change.
        board.gpio.bank(n).dir = board.gpio.bank(n).mask = 0xffffffff;
        board.gpio.bank(n).data = 0xffffffff;
        board.gpio.bank(n).afsel = 0x0f0f0f0f;
    }
    Regs before[4];
    for (unsigned n = 0; n < 4; ++n) before[n] = regs(n);

    // Reduced modulo 128 these numbers would name real pins: 128 would become pin 0 and 351 pin
    // 95. The snapshot is taken once, since nothing may change it in the whole loop.
    for (unsigned pin : {128u, 130u, 159u, 160u, 351u, 0xffffffffu}) {
        for (const PinOp& op : PIN_OPS) {
            op.fn(pin);
            for (unsigned n = 0; n < 4; ++n) {
                EXPECT_EQ(before[n], regs(n)) << op.name << "(" << pin << "), bank " << n;
            }
        }
        EXPECT_EQ(0u, gpio_get(pin)) << "pin " << pin;
    }
}

}  // namespace
