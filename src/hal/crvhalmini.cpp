// The mini clock/reset HAL: entry layer, divider and PLL wrappers, block
// resets, system configuration, soft chip reset, delay and the divider rows.
// The PLL model beneath the PLL wrappers is pll.cpp.
#include "hal/crvhalmini.h"

#include "bld/divide.h"
#include "hal/pll.h"

// Turns the registers of the clock/reset controller into rates in Hz, and programs clock dividers,
// block resets and delays through them. A call enters at a crv_mini_ function, passes a _func
// wrapper that fixes the divider row, PLL id or reset mask, and ends in a shared worker such as
// crv_set_clock_frequency or reset_pulse, or in the PLL model. A row's rate is its input clock,
// looked up through DIVIDER_INPUT, divided by the row's register. crv_clock_frequency_table is the
// shared state: it keeps a rate per row so that a divider can be rebuilt after its input clock has
// changed, which needs an earlier successful set or init of that row.
extern const u32 crv_hal_rct_base_address = 0x70170000;
extern const u32 crv_apb_frequency = CRV_REFERENCE_HZ;

namespace {

// Registers of the controller used here (offsets from the base).
constexpr u32 RCT_SYS_CONFIG = 0x034;  // boot straps
constexpr u32 RCT_SOFT_RESET = 0x068;
constexpr u32 RCT_BLOCK_RESET = 0x074;  // a set bit holds the block in reset
constexpr u32 RCT_DIV5_SELECT = 0x1c4;  // bits 1:0 choose the input of row 5
constexpr u32 RCT_COUNTER = 0x254;      // free-running at the reference

constexpr u32 SOFT_RESET_ASSERT = 2;
constexpr u32 SOFT_RESET_RELEASE = 3;

// 24 counter ticks per microsecond; crv_hal_delay multiplies by this.
constexpr u32 TICKS_PER_US = CRV_REFERENCE_HZ / 1000000;

// Boot-strap bits that the boot-type decoding tests, in its order of rules.
constexpr u32 SC_BIT0 = 1u << 0;
constexpr u32 SC_BIT10 = 1u << 10;
constexpr u32 SC_BIT16 = 1u << 16;
// Tested after the rule for bit 10 alone and before the other rules, so it also decides when bits
// 10 and 16 are both set.
constexpr u32 SC_BIT18 = 1u << 18;  // SD/MMC boot unless bit 10 alone decides
constexpr u32 SC_BIT19 = 1u << 19;
constexpr u32 SC_BIT23 = 1u << 23;
constexpr u32 SC_BIT29 = 1u << 29;
constexpr u32 SC_BIT30 = 1u << 30;
constexpr u32 SC_HIF_MASK = 0x1a0000;  // bits 17, 19 and 20

// Divider rows without a wrapper unit that have a rule of their own.
constexpr u32 DIV_ROW_HALVED = 6;  // divides by twice the frequency
constexpr u32 DIV_ROW_SLOW = 11;   // refuses more than 3000 Hz
constexpr u32 DIV_SLOW_MAX_HZ = 3000;
// With a 24 MHz input this puts the lowest rate at 367 Hz: 24000000 / 367 is 65395, while 366
// would need 65573 and is refused.
constexpr u32 DIV_LIMIT = 0x10000;  // a divider must stay below this
constexpr u32 DIV_SSI2_FIELD = 0x00ffffff;

// Row 5 input select values.
constexpr u32 DIV5_SELECT_MASK = 0x3;
constexpr u32 DIV5_FROM_APB = 0;
constexpr u32 DIV5_FROM_REFERENCE = 3;

// Where each row takes its input clock from.
enum DividerInput : u8 {
    FROM_REFERENCE,
    FROM_APB,
    FROM_SELECT,        // row 5
    FROM_CORE_PLL_VCO,  // PLL 6 without its post-scaler
    FROM_SENSOR_VCO,    // PLL 2 without its post-scaler
};

// Indexed by row, in the same order as crv_divider_address_offset_table; a new row needs an entry
// in both.
constexpr DividerInput DIVIDER_INPUT[CRV_DIVIDER_ROWS] = {
    FROM_REFERENCE,     // 0 UART
    FROM_REFERENCE,     // 1
    FROM_REFERENCE,     // 2
    FROM_APB,           // 3 SSI
    FROM_APB,           // 4 SSI2
    FROM_SELECT,        // 5
    FROM_REFERENCE,     // 6
    FROM_REFERENCE,     // 7
    FROM_CORE_PLL_VCO,  // 8 SD
    FROM_CORE_PLL_VCO,  // 9
    FROM_CORE_PLL_VCO,  // 10
    FROM_REFERENCE,     // 11
    FROM_SENSOR_VCO,    // 12
};

// The divider register word of a row as the frequency query uses it.
u32 divider_value(u32 row) {
    u32 r = crv_reg_read(crv_divider_address_offset_table[row]);
    // Only the low 24 bits of the SSI2 word count as the divisor, so 0x01000018 divides by 24.
    return row == CRV_DIV_SSI2 ? (r & DIV_SSI2_FIELD) : r;
}

// Holds the masked blocks in reset for us microseconds, then waits as long again after the
// release, so the caller is blocked for at least twice us. Both writes replace the whole register:
// the final 0 also releases blocks that were held in reset before the call.
u32 reset_pulse(u32 mask, u32 us) {
    crv_reg_write(RCT_BLOCK_RESET, mask);  // the whole register, not a bit change
    crv_hal_delay(us);
    crv_reg_write(RCT_BLOCK_RESET, 0);
    crv_hal_delay(us);
    return CRV_STATUS_OK;
}

// Decodes the strap word by the first rule that matches, so the order of the tests is part of the
// result. For example 0x400 gives 1 and 0x401 gives 2, while 0x50400 has bits 10, 16 and 18 set,
// fails the first rule and gives 4.
s32 boot_type(u32 c) {
    u32 m = c & (SC_BIT10 | SC_BIT16);
    if (m == SC_BIT10) return (c & SC_BIT0) ? 2 : 1;
    if (c & SC_BIT18) return 4;
    if (m == SC_BIT16) return 3;
    if (m == 0) return 0;
    // Both straps set.
    if (c & SC_BIT19) return 5;
    // From here on the lowest numbered bit that is set wins; bits 23 and 29 together give 6.
    if (c & SC_BIT23) return 6;
    if (c & SC_BIT29) return 7;
    if (c & SC_BIT30) return 8;
    return -1;
}

// Each non-zero code needs bit 17, and bits 19 and 20 then pick one of the four. With bit 17 clear
// the result is 0 whatever the other two hold.
u32 hif_type(u32 c) {
    switch (c & SC_HIF_MASK) {
    case 0x120000: return 1;
    case 0x020000: return 2;
    case 0x1a0000: return 3;
    case 0x0a0000: return 4;
    default: return 0;
    }
}

// The _func operations carry only 32-bit words, so a caller passes the address of its record as a
// number. This relies on pointers fitting in 32 bits, and the record must have room for the two
// words that crv_get_divider_configuration stores.
u32* out_record(u32 word) { return reinterpret_cast<u32*>(word); }

crv_pll_configuration* out_pll_record(u32 word) {
    return reinterpret_cast<crv_pll_configuration*>(word);
}

}  // namespace

// Row 6 and the other rows with special rules are handled in the functions below; this table only
// says where the divider word lives.
extern const u32 crv_divider_address_offset_table[CRV_DIVIDER_ROWS] = {
    0x038, 0x040, 0x044, 0x03c, 0x0ec, 0x084, 0x09c, 0x000, 0x00c, 0x334, 0x1cc, 0x1c8, 0x230,
};

// Holds requested rates after a set and measured rates after an init. Keeping the request rather
// than the rounded result stops the error from growing when a row is programmed again and again.
u32 crv_clock_frequency_table[CRV_DIVIDER_ROWS];

// The last mask, 15, is the first four combined (1 | 2 | 4 | 8), so index 4 pulses all of them at
// once.
extern const u32 crv_reset_fio_mask_table[CRV_RESET_FIO_MASKS] = {1, 2, 4, 8, 15};

// ---- entry layer ----------------------------------------------------------

u32 crv_mini_get_boot_type() { return crv_get_boot_type_func(0, 0, 0, 0); }
// Returns the raw strap word; the boot type and host-interface codes are decoded from this same
// word.
u32 crv_mini_get_system_configuration() { return crv_get_system_configuration_func(0, 0, 0, 0); }
// Blocks for two delays of us, one with the blocks held and one after the release.
u32 crv_mini_reset_all(u32 us) { return crv_reset_all_func(us, 0, 0, 0); }
// The core, AHB and APB queries read the same PLL registers under ids 6, 10 and 7, and differ by
// the post-scaler factor that the PLL model applies to each id.
u32 crv_mini_get_core_clock_frequency() { return crv_get_core_clock_frequency_func(0, 0, 0, 0); }
u32 crv_mini_get_ahb_clock_frequency() { return crv_get_ahb_clock_frequency_func(0, 0, 0, 0); }
u32 crv_mini_get_apb_clock_frequency() { return crv_get_apb_clock_frequency_func(0, 0, 0, 0); }
u32 crv_mini_set_uart_clock_frequency(u32 hz) {
    return crv_set_uart_clock_frequency_func(hz, 0, 0, 0);
}
u32 crv_mini_get_uart_clock_frequency() { return crv_get_uart_clock_frequency_func(0, 0, 0, 0); }
u32 crv_mini_set_ssi_clock_frequency(u32 hz) {
    return crv_set_ssi_clock_frequency_func(hz, 0, 0, 0);
}
u32 crv_mini_get_ssi_clock_frequency() { return crv_get_ssi_clock_frequency_func(0, 0, 0, 0); }
u32 crv_mini_set_ssi2_clock_frequency(u32 hz) {
    return crv_set_ssi2_clock_frequency_func(hz, 0, 0, 0);
}
u32 crv_mini_get_ssi2_clock_frequency() { return crv_get_ssi2_clock_frequency_func(0, 0, 0, 0); }
u32 crv_mini_set_sd_clock_frequency(u32 hz) { return crv_set_sd_clock_frequency_func(hz, 0, 0, 0); }
u32 crv_mini_get_sd_clock_frequency() { return crv_get_sd_clock_frequency_func(0, 0, 0, 0); }

// ---- divider wrappers -----------------------------------------------------

u32 crv_set_uart_clock_frequency_func(u32 hz, u32, u32, u32) {
    // The signed status is passed on as a word, so a refused rate comes back as 0xffffffff.
    return static_cast<u32>(crv_set_clock_frequency(CRV_DIV_UART, hz));
}
u32 crv_get_uart_clock_frequency_func(u32, u32, u32, u32) {
    return crv_get_clock_frequency(CRV_DIV_UART);
}
u32 crv_get_uart_clock_configuration_func(u32 out, u32, u32, u32) {
    return static_cast<u32>(crv_get_divider_configuration(CRV_DIV_UART, out_record(out)));
}

u32 crv_set_ssi_clock_frequency_func(u32 hz, u32, u32, u32) {
    // The SSI and SSI2 rows divide the APB clock, so the highest rate they accept moves with the
    // APB PLL.
    return static_cast<u32>(crv_set_clock_frequency(CRV_DIV_SSI, hz));
}
u32 crv_get_ssi_clock_frequency_func(u32, u32, u32, u32) {
    return crv_get_clock_frequency(CRV_DIV_SSI);
}
u32 crv_get_ssi_clock_configuration_func(u32 out, u32, u32, u32) {
    return static_cast<u32>(crv_get_divider_configuration(CRV_DIV_SSI, out_record(out)));
}

u32 crv_set_ssi2_clock_frequency_func(u32 hz, u32, u32, u32) {
    return static_cast<u32>(crv_set_clock_frequency(CRV_DIV_SSI2, hz));
}
u32 crv_get_ssi2_clock_frequency_func(u32, u32, u32, u32) {
    return crv_get_clock_frequency(CRV_DIV_SSI2);
}
u32 crv_get_ssi2_clock_configuration_func(u32 out, u32, u32, u32) {
    return static_cast<u32>(crv_get_divider_configuration(CRV_DIV_SSI2, out_record(out)));
}

u32 crv_set_sd_clock_frequency_func(u32 hz, u32, u32, u32) {
    // The SD divider runs from the core PLL before its post-scaler, so the accepted range depends
    // on how that PLL is programmed.
    return static_cast<u32>(crv_set_clock_frequency(CRV_DIV_SD, hz));
}
u32 crv_get_sd_clock_frequency_func(u32, u32, u32, u32) {
    return crv_get_clock_frequency(CRV_DIV_SD);
}
u32 crv_get_sd_clock_configuration_func(u32 out, u32, u32, u32) {
    return static_cast<u32>(crv_get_divider_configuration(CRV_DIV_SD, out_record(out)));
}

// ---- PLL wrappers ---------------------------------------------------------

u32 crv_set_apb_clock_source_func(u32 source, u32 source_hz, u32, u32) {
    // source_hz matters only for the external inputs; the PLL model ignores it for the other
    // sources.
    return static_cast<u32>(crv_set_clock_source(CRV_PLL_APB, source, source_hz));
}
u32 crv_get_apb_clock_source_func(u32, u32, u32, u32) { return crv_get_clock_source(CRV_PLL_APB); }
u32 crv_set_apb_clock_frequency_func(u32 hz, u32, u32, u32) {
    // Ids 6, 7, 8 and 10 share one register row, so this also moves the core and AHB clocks.
    return static_cast<u32>(crv_set_pll_frequency(CRV_PLL_APB, hz));
}
u32 crv_get_apb_pll_configuration_func(u32 out, u32, u32, u32) {
    // The word must be the address of a whole crv_pll_configuration; it is left untouched when the
    // id has no registers.
    return static_cast<u32>(crv_get_pll_configuration(CRV_PLL_APB, out_pll_record(out)));
}
u32 crv_get_apb_clock_frequency_func(u32, u32, u32, u32) {
    return crv_get_pll_frequency(CRV_PLL_APB);
}
u32 crv_get_apb_pll_lock_status_func(u32, u32, u32, u32) {
    // Gives 0, 0xffffffff or 0xfffffffe, and an unlocked answer uses up one step of the countdown
    // kept for this id.
    return static_cast<u32>(crv_get_pll_lock_status(CRV_PLL_APB));
}
u32 crv_enable_apb_clock_observation_func(u32, u32, u32, u32) {
    return static_cast<u32>(crv_enable_pll_clock_observation(CRV_PLL_APB));
}

u32 crv_set_ahb_clock_source_func(u32 source, u32 source_hz, u32, u32) {
    return static_cast<u32>(crv_set_clock_source(CRV_PLL_AHB, source, source_hz));
}
u32 crv_get_ahb_clock_source_func(u32, u32, u32, u32) { return crv_get_clock_source(CRV_PLL_AHB); }
u32 crv_set_ahb_clock_frequency_func(u32 hz, u32, u32, u32) {
    return static_cast<u32>(crv_set_pll_frequency(CRV_PLL_AHB, hz));
}
u32 crv_get_ahb_pll_configuration_func(u32 out, u32, u32, u32) {
    return static_cast<u32>(crv_get_pll_configuration(CRV_PLL_AHB, out_pll_record(out)));
}
u32 crv_get_ahb_clock_frequency_func(u32, u32, u32, u32) {
    return crv_get_pll_frequency(CRV_PLL_AHB);
}
u32 crv_get_ahb_pll_lock_status_func(u32, u32, u32, u32) {
    return static_cast<u32>(crv_get_pll_lock_status(CRV_PLL_AHB));
}
u32 crv_enable_ahb_clock_observation_func(u32, u32, u32, u32) {
    return static_cast<u32>(crv_enable_pll_clock_observation(CRV_PLL_AHB));
}

u32 crv_set_core_clock_source_func(u32 source, u32 source_hz, u32, u32) {
    return static_cast<u32>(crv_set_clock_source(CRV_PLL_CORE, source, source_hz));
}
u32 crv_get_core_clock_source_func(u32, u32, u32, u32) {
    return crv_get_clock_source(CRV_PLL_CORE);
}
u32 crv_set_core_clock_frequency_func(u32 hz, u32, u32, u32) {
    return static_cast<u32>(crv_set_pll_frequency(CRV_PLL_CORE, hz));
}
u32 crv_get_core_pll_configuration_func(u32 out, u32, u32, u32) {
    return static_cast<u32>(crv_get_pll_configuration(CRV_PLL_CORE, out_pll_record(out)));
}
u32 crv_get_core_clock_frequency_func(u32, u32, u32, u32) {
    return crv_get_pll_frequency(CRV_PLL_CORE);
}
u32 crv_get_core_pll_lock_status_func(u32, u32, u32, u32) {
    return static_cast<u32>(crv_get_pll_lock_status(CRV_PLL_CORE));
}
u32 crv_enable_core_clock_observation_func(u32, u32, u32, u32) {
    return static_cast<u32>(crv_enable_pll_clock_observation(CRV_PLL_CORE));
}

// ---- block-reset pulses ---------------------------------------------------

u32 crv_reset_flash_func(u32 us, u32, u32, u32) {
    return reset_pulse(crv_reset_fio_mask_table[0], us);
}
u32 crv_reset_xd_func(u32 us, u32, u32, u32) {
    return reset_pulse(crv_reset_fio_mask_table[1], us);
}
u32 crv_reset_cf_func(u32 us, u32, u32, u32) {
    return reset_pulse(crv_reset_fio_mask_table[2], us);
}
u32 crv_reset_fio_func(u32 us, u32, u32, u32) {
    return reset_pulse(crv_reset_fio_mask_table[3], us);
}
u32 crv_reset_all_func(u32 us, u32, u32, u32) {
    return reset_pulse(crv_reset_fio_mask_table[4], us);
}

u32 crv_reset_fio_register(u32 index, u32 us) {
    // Checked before the table is read, so a bad index touches no register.
    if (index >= CRV_RESET_FIO_MASKS) return CRV_STATUS_FAIL;
    return reset_pulse(crv_reset_fio_mask_table[index], us);
}

// ---- system configuration -------------------------------------------------

u32 crv_get_reference_clock_frequency_func(u32, u32, u32, u32) { return CRV_REFERENCE_HZ; }

u32 crv_get_system_configuration_func(u32, u32, u32, u32) { return crv_reg_read(RCT_SYS_CONFIG); }

u32 crv_get_boot_type_func(u32, u32, u32, u32) {
    // The code -1 for no matching rule reaches the caller as 0xffffffff, so test for that word and
    // not for a negative value.
    return static_cast<u32>(boot_type(crv_reg_read(RCT_SYS_CONFIG)));
}

u32 crv_get_hif_type_func(u32, u32, u32, u32) { return hif_type(crv_reg_read(RCT_SYS_CONFIG)); }

// ---- soft chip reset and delay --------------------------------------------

u32 crv_reset_chip_func(u32, u32, u32, u32) {
    // Two plain writes in this order, assert and then release, with no delay between them.
    crv_reg_write(RCT_SOFT_RESET, SOFT_RESET_ASSERT);
    crv_reg_write(RCT_SOFT_RESET, SOFT_RESET_RELEASE);
    return CRV_STATUS_OK;
}

// Compares elapsed ticks by unsigned subtraction, which stays right when the counter wraps: from
// 0xfffffff0 to 0x00000008 is 24 ticks, or 1 us. The tick count fits 32 bits for delays up to
// 178956970 us, a little under three minutes. A delay of 0 returns after a single look at the
// counter.
u32 crv_hal_delay(u32 us) {
    u32 t0 = crv_reg_read(RCT_COUNTER);
    u32 ticks = us * TICKS_PER_US;
    while (crv_reg_read(RCT_COUNTER) - t0 < ticks) {
        // wait until the counter has advanced by the ticks, across its wrap
    }
    return CRV_STATUS_OK;
}

// ---- clock-divider rows ---------------------------------------------------

u32 crv_get_reference_clock_frequency_for_divider(u32 row) {
    if (row >= CRV_DIVIDER_ROWS) return 0;
    switch (DIVIDER_INPUT[row]) {
    case FROM_APB: return crv_get_apb_clock_frequency_func(0, 0, 0, 0);
    case FROM_SELECT:
        // The input of row 5 is chosen at run time, so it is read from the select register on each
        // call. Selections 1 and 2 give 0 Hz, which makes crv_get_clock_frequency return 0 and
        // crv_set_clock_frequency refuse any rate.
        switch (crv_reg_read(RCT_DIV5_SELECT) & DIV5_SELECT_MASK) {
        case DIV5_FROM_APB: return crv_get_apb_clock_frequency_func(0, 0, 0, 0);
        case DIV5_FROM_REFERENCE: return crv_get_reference_clock_frequency_func(0, 0, 0, 0);
        default: return 0;  // no input
        }
    // These rows tap the PLL ahead of its post-scaler, so the post-scaler is left out of the input
    // rate.
    case FROM_CORE_PLL_VCO: return crv_get_pll_frequency_without_postscaler(CRV_PLL_CORE);
    case FROM_SENSOR_VCO: return crv_get_pll_frequency_without_postscaler(CRV_PLL_SENSOR);
    case FROM_REFERENCE:
    default: return crv_get_reference_clock_frequency_func(0, 0, 0, 0);
    }
}

u32 crv_get_clock_frequency(u32 row) {
    if (row >= CRV_DIVIDER_ROWS) return 0;
    // A divider register of 0 yields 0 Hz instead of a trap, by the HAL's division rule.
    u32 q = udiv32(crv_get_reference_clock_frequency_for_divider(row), divider_value(row));
    // Row 6 divides by twice its register word: 24 MHz with a word of 12 gives 2 MHz here and 1
    // MHz after the shift.
    return row == DIV_ROW_HALVED ? q >> 1 : q;
}

// Divides the input by the wanted rate and writes the whole quotient. For UART at 115200 Hz,
// 24000000 / 115200 truncates to 208, which gives 115384 Hz. The request is remembered only after
// the write, so a refused rate leaves both the register and the table as they were.
s32 crv_set_clock_frequency(u32 row, u32 hz) {
    if (row >= CRV_DIVIDER_ROWS) return -1;
    u32 input = crv_get_reference_clock_frequency_for_divider(row);
    // Since hz may not exceed the input, an input of 0 Hz refuses everything, and the doubling for
    // row 6 below works on a value already bounded by the input.
    if (hz > input || hz == 0 || (row == DIV_ROW_SLOW && hz > DIV_SLOW_MAX_HZ)) return -1;
    u32 d = row == DIV_ROW_HALVED ? 2 * hz : hz;
    // Truncated, so the clock obtained is never below the one requested.
    u32 div = udiv32(input, d);
    // A quotient of 0 can arise on row 6, when hz fits the input but twice hz does not.
    if (div == 0 || div >= DIV_LIMIT) return -1;
    crv_reg_write(crv_divider_address_offset_table[row], div);
    crv_clock_frequency_table[row] = hz;
    return 0;
}

s32 crv_reset_clock_frequency(u32 row) {
    if (row >= CRV_DIVIDER_ROWS) return -1;
    // A row whose remembered rate is still 0 is refused by the set function and keeps its divider,
    // so calling this for unused rows changes nothing.
    return crv_set_clock_frequency(row, crv_clock_frequency_table[row]);
}

// Takes over whatever divider is already in the register, so that a later
// crv_reset_clock_frequency can restore that rate. Without it, a row that was never set through
// this code has nothing to restore.
u32 crv_init_clock_frequency_table(u32 row) {
    if (row >= CRV_DIVIDER_ROWS) return 0;
    u32 hz = crv_get_clock_frequency(row);
    crv_clock_frequency_table[row] = hz;
    return hz;
}

s32 crv_get_divider_configuration(u32 row, u32* out) {
    if (row >= CRV_DIVIDER_ROWS) return -1;
    out[0] = crv_get_reference_clock_frequency_for_divider(row);
    u32 r = crv_reg_read(crv_divider_address_offset_table[row]);
    // Doubled so that out[0] / out[1] is the output rate for row 6 as well.
    out[1] = row == DIV_ROW_HALVED ? 2 * r : r;
    return 0;
}
