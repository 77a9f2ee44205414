// The PLL model of the mini clock/reset HAL (see pll.h).
#include "hal/pll.h"

#include "bld/divide.h"
#include "hal/crvhalmini.h"

namespace {

// Computes the rates of the controller's PLLs from their registers and programs the PLLs for a
// wanted rate. A query takes the id's row of register offsets, reads a snapshot and passes it to
// crv_calculate_pll_frequency. Setting a rate searches a multiplier table for the nearest ratio,
// corrects the rest with a signed fraction, and hands a new snapshot to crv_set_pll_registers,
// which writes it in a fixed order and waits for lock. crv_pll_state_table carries the reference,
// the last request and the lock countdown of each id between calls. Ids 6, 7, 8 and 10 share one
// set of registers, so programming one of them changes all four. The multiplier tables start empty
// and must be supplied before a new rate can be programmed.
constexpr s32 NO_REGISTER = -1;

// Further registers of the controller (offsets from the base).
constexpr u32 RCT_PLL0_FROM_VOUT = 0x1d4;  // non-zero: PLL 0 takes PLL 1's output
constexpr u32 RCT_CLOCK_OBSERVE = 0x1e0;   // code of the PLL on the observation output
constexpr u32 RCT_PLL_LOCK = 0x25c;        // one bit per PLL, set while locked
constexpr u32 RCT_HDMI_CLK_DIV = 0x348;    // bits 1:0: PLL 11's post-scaler

constexpr u32 HDMI_DIV_MASK = 0x3;
constexpr u32 HDMI_DIV_BY_2 = 2;
constexpr u32 HDMI_DIV_BY_4 = 3;

constexpr u32 LOW16 = 0xffff;
constexpr u32 HIGH16 = 0xffff0000;

constexpr double TWO_POW_32 = 4294967296.0;
constexpr double TWO_POW_MINUS_32 = 1.0 / 4294967296.0;  // exact

// The pre-scaler brings the reference down to units of 25 MHz, rounded.
constexpr u32 PRESCALE_UNIT_HZ = 25000000;
// Half a unit, added before the division so that it rounds to the nearest unit instead of down.
constexpr u32 PRESCALE_HALF_UNIT_HZ = 12500000;

// Words the update sequence writes to control 2 and control 3.
constexpr u32 CTRL2_PROGRAM = 0x3F770000;
constexpr u32 CTRL2_FRACTIONAL = 0x3F710000;
constexpr u32 CTRL2_UPDATE_LOW = 0x0010;
constexpr u32 CTRL3_PLL0 = 0x00068302;
constexpr u32 CTRL3_PLL1 = 0x00068303;
constexpr u32 CTRL3_PLL2 = 0x00069302;
constexpr u32 CTRL3_FRACTIONAL = 0x00069300;
constexpr u32 CTRL3_INTEGER = 0x00068300;
constexpr u32 CTRL3_BIT3 = 1u << 3;
constexpr u32 CTRL3_BIT4 = 1u << 4;
constexpr u32 CTRL3_BIT20 = 1u << 20;

// A count of loop turns and not a time, so the wait shortens as the processor clock rises.
constexpr u32 SETTLE_LOOPS = 4095;
constexpr u32 STROBE_ROUNDS = 8;
// One above the start value, so a lock seen on the first look can be told from one that needed
// waiting.
constexpr u32 LOCK_FOUND_AT_ONCE = 0xFFFF;
constexpr u32 LOCK_COUNTDOWN_START = 0xFFFE;

// Fields of a multiplier entry's setting.
constexpr u32 SET_INTPROG_MASK = 0x7f;
constexpr u32 SET_SDIV_SHIFT = 7;
constexpr u32 SET_SOUT_SHIFT = 11;
constexpr u32 SET_POST_SHIFT = 15;
constexpr u32 SET_SDIV_MASK = 0xf;
constexpr u32 SET_SOUT_MASK = 0xf;
constexpr u32 SET_POST_MASK = 0xffff;

// Divider rows fed by the core PLL, re-applied after it changes.
constexpr u32 REAPPLIED_ROWS[] = {3, 4, 5, 7, 8, 10};

// Clock-observation code per id 0 to 16; any other id has 0.
constexpr u32 OBSERVATION_CODE[CRV_PLL_IDS] = {
    20, 17, 18, 21, 22, 0, 16, 16, 16, 19, 16, 17, 27, 27, 25, 25, 26,
};

// The bounds check for the register table: ids 12 to 16 have state, lock mask and observation code
// but no registers, and get nullptr here.
const crv_pll_register_offsets* register_row(u32 id) {
    return id < CRV_PLL_REGISTER_ROWS ? &crv_pll_address_offset_table[id] : nullptr;
}

// Offset 0 is a real register, the control word of PLL 6, which is why absence is marked by -1 and
// not by 0.
bool present(s32 off) { return off != NO_REGISTER; }
// The offset must be present; -1 would be added to the base as 0xffffffff. Use read_or where a
// register may be missing.
u32 read_at(s32 off) { return crv_reg_read(static_cast<u32>(off)); }
void write_at(s32 off, u32 v) { crv_reg_write(static_cast<u32>(off), v); }
u32 read_or(s32 off, u32 absent) { return present(off) ? read_at(off) : absent; }

u32 ctrl_intprog(u32 c) { return (c >> PLL_CTRL_INTPROG_SHIFT) & PLL_CTRL_INTPROG_MASK; }
u32 ctrl_sdiv(u32 c) { return (c >> PLL_CTRL_SDIV_SHIFT) & PLL_CTRL_SDIV_MASK; }
u32 ctrl_sout(u32 c) { return (c >> PLL_CTRL_SOUT_SHIFT) & PLL_CTRL_SOUT_MASK; }

// Truncation toward zero with explicit saturation, so that every platform
// gives the same value: negative and NaN give 0, 2^32 and above (infinity
// included) give the maximum.
u32 to_u32(double v) {
    // Written as a negated comparison so that NaN, which fails every ordering test, also gives 0.
    if (!(v > 0.0)) return 0;
    if (v >= TWO_POW_32) return 0xffffffff;
    return static_cast<u32>(v);
}

// Same idea for a signed result: converting a double outside the target's range is undefined in
// C++, so the ends are clamped first. The bound is 2^63 because INT64_MAX has no exact double.
s64 to_s64(double v) {
    constexpr double TWO_POW_63 = 9223372036854775808.0;
    if (v != v) return 0;
    if (v >= TWO_POW_63) return INT64_MAX;
    if (v <= -TWO_POW_63) return INT64_MIN;
    return static_cast<s64>(v);
}

// The post-scaler with the id's factor, kept to 16 bits.
u32 post_with_factor(u32 id, u32 post) {
    switch (id) {
    case 4: post = 2; break;
    case 6:
    case 10: post *= 2; break;
    case 7: post *= 4; break;
    case 15: post *= 3; break;
    case CRV_PLL_HDMI:
        switch (crv_reg_read(RCT_HDMI_CLK_DIV) & HDMI_DIV_MASK) {
        case HDMI_DIV_BY_2: post = 2; break;
        case HDMI_DIV_BY_4: post = 4; break;
        default: post = 1; break;
        }
        break;
    default: break;
    }
    // A product that reaches 0x10000 loses its top bit and can become 0, which the rate
    // calculation answers with 0 Hz.
    return post & LOW16;
}

// The snapshot of a PLL with a register row; raw_post receives the
// post-scaler register word as read (1 without the register).
void read_registers(u32 id, crv_pll_register_set* s, u32* raw_post) {
    const crv_pll_register_offsets& r = crv_pll_address_offset_table[id];
    s->control = read_at(r.control);
    s->control2 = read_at(r.control2);
    s->control3 = read_at(r.control3);
    s->fraction = read_at(r.fraction);
    s->prescaler = read_or(r.prescaler, 1);
    *raw_post = read_or(r.postscaler, 1);
    // The snapshot carries the value with the id's factor; code that writes the register back must
    // start from raw_post.
    s->postscaler = post_with_factor(id, *raw_post & LOW16);
}

// Ends after one step although it calls the general calculation: that calculation asks for the
// reference of PLL 1, and only id 0 can lead back here.
u32 vout_pll_output() {
    crv_pll_register_set s;
    u32 raw_post;
    read_registers(CRV_PLL_VOUT, &s, &raw_post);
    return crv_calculate_pll_frequency(CRV_PLL_VOUT, &s);
}

u32 reference_hz() { return crv_get_reference_clock_frequency_func(0, 0, 0, 0); }

// The three source registers of a PLL that has a source-enable register.
struct SourceRegs {
    u32 select;
    u32 override_;
    u32 enable;
};

// Call only for a row with a source-enable register, which is read without a test.
SourceRegs read_source(const crv_pll_register_offsets& r) {
    SourceRegs s;
    s.select = read_or(r.source_select, 0);
    s.override_ = read_or(r.source_override, 0);
    s.enable = read_at(r.source_enable);
    return s;
}

void settle() {
    // The empty asm statement with a memory clobber keeps the compiler from removing the loop.
    for (u32 i = 0; i < SETTLE_LOOPS; ++i) asm volatile("" ::: "memory");
}

// Writes the control word with bit 0 cleared, set and cleared again.
void strobe(s32 off, u32* control, bool settle_between) {
    *control &= ~PLL_CTRL_STROBE;
    write_at(off, *control);
    if (settle_between) settle();
    *control |= PLL_CTRL_STROBE;
    write_at(off, *control);
    if (settle_between) settle();
    *control &= ~PLL_CTRL_STROBE;
    write_at(off, *control);
}

// Same pattern for the update bit. It has to end cleared, because crv_calculate_pll_frequency
// reports 0 Hz while that bit is set.
void pulse_update(s32 off, u32* control) {
    *control &= ~PLL_CTRL_UPDATE;
    write_at(off, *control);
    *control |= PLL_CTRL_UPDATE;
    write_at(off, *control);
    *control &= ~PLL_CTRL_UPDATE;
    write_at(off, *control);
}

// Waits for the PLL's lock bit, counting down in its state row.
s32 wait_for_lock(u32 id) {
    u32 mask = crv_pll_lock_mask_table[id];
    u32& countdown = crv_pll_state_table[id].lock_countdown;
    if (crv_reg_read(RCT_PLL_LOCK) & mask) {
        countdown = LOCK_FOUND_AT_ONCE;
        return 0;
    }
    countdown = LOCK_COUNTDOWN_START;
    for (;;) {
        if (crv_reg_read(RCT_PLL_LOCK) & mask) return 0;
        if (countdown == 1) return -1;
        --countdown;
    }
}

void reapply_dividers() {
    // The statuses are dropped on purpose of the rule in crv_set_clock_frequency: a row with no
    // remembered rate is refused and left alone.
    for (u32 row : REAPPLIED_ROWS) crv_reset_clock_frequency(row);
}

// PLLs 1 and 2 have tables of their own and the other ids share the third. The table may be null
// with size 0, so check the search result before using an entry.
void multiplier_table_of(u32 id, const crv_pll_multiplier_entry** table, u32* n) {
    if (id == CRV_PLL_VOUT) {
        *table = crv_vout_multiplier_table;
        *n = crv_vout_multiplier_table_size;
    } else if (id == CRV_PLL_SENSOR) {
        *table = crv_sensor_multiplier_table;
        *n = crv_sensor_multiplier_table_size;
    } else {
        *table = crv_pll_multiplier_table;
        *n = crv_pll_multiplier_table_size;
    }
}

// For ids other than 0, 1 and 2 the word follows the fractional bit, so pass the new control word
// and not the one read from the PLL.
u32 control3_for(u32 id, u32 control) {
    switch (id) {
    case 0: return CTRL3_PLL0;
    case CRV_PLL_VOUT: return CTRL3_PLL1;
    case CRV_PLL_SENSOR: return CTRL3_PLL2;
    default: return (control & PLL_CTRL_FRACTIONAL) ? CTRL3_FRACTIONAL : CTRL3_INTEGER;
    }
}

}  // namespace

// ---- tables ---------------------------------------------------------------

extern const crv_pll_register_offsets crv_pll_address_offset_table[CRV_PLL_REGISTER_ROWS] = {
    // control, control 2, control 3, fraction, pre, post, enable, override, select, tenth
    {0x0c0, 0x13c, 0x140, 0x0c4, 0x0c8, 0x0cc, 0x0d8, 0x0d4, 0x0d0, 0x18c},  // 0
    {0x014, 0x130, 0x134, 0x018, 0x01c, 0x0a0, 0x0ac, 0x0b0, 0x0b8, 0x188},  // 1 video out
    {0x024, 0x11c, 0x120, 0x028, 0x04c, 0x030, -1, -1, -1, 0x180},           // 2 sensor
    {0x0e4, 0x108, 0x10c, 0x0e8, -1, 0x1f4, -1, -1, -1, 0x178},              // 3
    {0x0dc, 0x110, 0x114, 0x0e0, -1, -1, -1, -1, -1, 0x17c},                 // 4
    {0x0dc, 0x110, 0x114, 0x0e0, -1, -1, -1, -1, -1, 0x17c},                 // 5
    {0x000, 0x100, 0x104, 0x004, -1, 0x118, -1, -1, -1, 0x174},              // 6 core
    {0x000, 0x100, 0x104, 0x004, -1, 0x118, -1, -1, -1, 0x174},              // 7 APB
    {0x000, 0x100, 0x104, 0x004, -1, 0x118, -1, -1, -1, 0x174},              // 8
    {0x054, 0x124, 0x12c, 0x058, 0x060, 0x05c, 0x0a4, 0x0a8, 0x0b4, 0x184},  // 9
    {0x000, 0x100, 0x104, 0x004, -1, 0x118, -1, -1, -1, 0x174},              // 10 AHB
    {0x014, 0x130, 0x134, 0x018, 0x01c, 0x0a0, 0x0ac, 0x0b0, 0x0b8, 0x188},  // 11 HDMI
};

namespace {
// Each PLL starts on the 24 MHz reference with no request remembered. The argument decides whether
// crv_set_pll_frequency turns on the fractional bit.
constexpr crv_pll_state initial_state(u32 fractional_mode) {
    return {CRV_REFERENCE_HZ, 0, fractional_mode, {4, 64, 65535}, 0};
}
}  // namespace

// Indexed by id. Ids that share registers still have separate rows, so a request made through id 6
// is not remembered for id 7. Fractional mode is on for ids 0, 1, 2 and 9.
crv_pll_state crv_pll_state_table[CRV_PLL_IDS] = {
    initial_state(1), initial_state(1), initial_state(1), initial_state(0), initial_state(0),
    initial_state(0), initial_state(0), initial_state(0), initial_state(0), initial_state(1),
    initial_state(0), initial_state(0), initial_state(0), initial_state(0), initial_state(0),
    initial_state(0), initial_state(0),
};

// Ids on the same registers wait for the same bit: 0x40 for ids 6, 7, 8 and 10, and 0x20 for ids 4
// and 5.
extern const u32 crv_pll_lock_mask_table[CRV_PLL_IDS] = {
    0x1,  0x2,  0x8,   0x10,  0x20,  0x20, 0x40, 0x40,  0x40,
    0x80, 0x40, 0x100, 0x400, 0x400, 0x4,  0x4,  0x200,
};

const crv_pll_multiplier_entry* crv_vout_multiplier_table = nullptr;
// While the size is 0 the search returns 0 and crv_set_pll_frequency refuses to program a new
// rate.
u32 crv_vout_multiplier_table_size = 0;
const crv_pll_multiplier_entry* crv_sensor_multiplier_table = nullptr;
u32 crv_sensor_multiplier_table_size = 0;
const crv_pll_multiplier_entry* crv_pll_multiplier_table = nullptr;
u32 crv_pll_multiplier_table_size = 0;

// ---- read-out -------------------------------------------------------------

s32 crv_get_pll_registers(u32 id, crv_pll_register_set* regs) {
    if (!register_row(id)) return -1;
    u32 raw_post;
    read_registers(id, regs, &raw_post);
    return 0;
}

// The recorded reference_hz counts only when the registers show an external input: no override,
// enable set and select 0 to 2. In the other cases the answer is the 24 MHz reference, or the
// output of PLL 1 when PLL 0 is switched to it.
u32 crv_get_reference_clock_frequency_for_pll(u32 id) {
    const crv_pll_register_offsets* r = register_row(id);
    if (!r || !present(r->source_enable)) return reference_hz();
    SourceRegs src = read_source(*r);
    // Tested first because this switch outranks the three source registers of PLL 0.
    if (id == 0 && crv_reg_read(RCT_PLL0_FROM_VOUT) != 0) return vout_pll_output();
    if (src.override_ != 0 || src.enable == 0) return reference_hz();
    if (src.select <= 2) return crv_pll_state_table[id].reference_hz;
    return reference_hz();
}

// The rate is ref / pre * (intprog + 1 + fraction) * (sdiv + 1) / (post * (sout + 1)). With 24
// MHz, a pre-scaler of 1, intprog 99, sdiv 0, sout 1 and a post-scaler of 2 that is 24 MHz * 100 /
// 4 = 600 MHz. Doubles are used because the products can pass 32 bits.
u32 crv_calculate_pll_frequency(u32 id, const crv_pll_register_set* regs) {
    u32 c = regs->control;
    // A PLL that is powered down or in the middle of an update has no usable output and reads as 0
    // Hz.
    if (c & (PLL_CTRL_UPDATE | PLL_CTRL_POWER_DOWN)) return 0;
    u32 ref = crv_get_reference_clock_frequency_for_pll(id);
    u32 q = udiv32(ref, regs->prescaler & LOW16);
    // The fraction is signed, in units of 2^-32: 0x40000000 adds 0.25 to the multiplier and
    // 0xC0000000 takes 0.25 away. In integer mode the register is ignored, whatever it holds.
    s32 frac = (c & PLL_CTRL_FRACTIONAL) ? static_cast<s32>(regs->fraction) : 0;
    double m =
        static_cast<double>(ctrl_intprog(c) + 1) + static_cast<double>(frac) * TWO_POW_MINUS_32;
    // A divisor of 0 (post-scaler 0, or a factor that overflowed its 16
    // bits) reads as 0 Hz like every other bad setting.
    u32 divisor = (regs->postscaler & LOW16) * (ctrl_sout(c) + 1);
    if (divisor == 0) return 0;
    double v = static_cast<double>(q) * m;
    v = v * static_cast<double>(ctrl_sdiv(c) + 1);
    v = v / static_cast<double>(divisor);
    return to_u32(v);
}

u32 crv_get_pll_frequency(u32 id) {
    crv_pll_register_set s;
    if (crv_get_pll_registers(id, &s) != 0) return 0;
    return crv_calculate_pll_frequency(id, &s);
}

u32 crv_get_pll_frequency_without_postscaler(u32 id) {
    crv_pll_register_set s;
    if (crv_get_pll_registers(id, &s) != 0) return 0;
    // Replaces both the register value and the id's factor. The sout divider still applies, since
    // it comes from the control word.
    s.postscaler = 1;
    return crv_calculate_pll_frequency(id, &s);
}

// Must test in the same order as crv_get_reference_clock_frequency_for_pll, or the reported source
// and the rate used would disagree.
u32 crv_get_clock_source(u32 id) {
    const crv_pll_register_offsets* r = register_row(id);
    if (!r || !present(r->source_enable)) return CRV_SOURCE_REFERENCE;
    SourceRegs src = read_source(*r);
    if (id == 0 && crv_reg_read(RCT_PLL0_FROM_VOUT) != 0) return CRV_SOURCE_VOUT_PLL;
    if (src.override_ != 0) return CRV_SOURCE_OVERRIDE;
    if (src.enable == 0) return CRV_SOURCE_REFERENCE;
    if (src.select <= 2) return CRV_SOURCE_INPUT0 + src.select;
    return CRV_SOURCE_OTHER;
}

s32 crv_get_pll_configuration(u32 id, crv_pll_configuration* out) {
    crv_pll_register_set s;
    if (crv_get_pll_registers(id, &s) != 0) return -1;
    out->fractional_mode = (s.control & PLL_CTRL_FRACTIONAL) ? 1 : 0;
    out->intprog = ctrl_intprog(s.control);
    out->sdiv = ctrl_sdiv(s.control);
    out->sout = ctrl_sout(s.control);
    out->frac = s.fraction;
    out->prescaler = s.prescaler & LOW16;
    // This value includes the id's factor, so it can differ from the register word.
    out->postscaler = s.postscaler;
    out->clock_source = crv_get_clock_source(id);
    out->lock_countdown = crv_pll_state_table[id].lock_countdown;
    return 0;
}

u32 crv_init_pll_state_table(u32 id) {
    if (id >= CRV_PLL_IDS) return 0;
    crv_pll_state& st = crv_pll_state_table[id];
    // Set before the query below, which may use this field as the PLL's input rate. An id without
    // registers ends with a request of 0.
    st.reference_hz = reference_hz();
    st.requested_hz = crv_get_pll_frequency(id);
    return st.requested_hz;
}

// ---- programming ----------------------------------------------------------

s32 crv_set_clock_source(u32 id, u32 source, u32 hz) {
    const crv_pll_register_offsets* r = register_row(id);
    if (!r || id == CRV_PLL_HDMI) return -1;
    // PLL 2 is let through without source registers; for it only the recorded reference and the
    // pre-scaler change.
    if (id != CRV_PLL_SENSOR && !present(r->source_enable)) return -1;

    crv_pll_state& st = crv_pll_state_table[id];
    // The override source keeps the rate recorded earlier, as no case below replaces it.
    u32 ref = st.reference_hz;
    u32 enable = 0, override_ = 0, select = 0;
    switch (source) {
    case CRV_SOURCE_REFERENCE: ref = reference_hz(); break;
    case CRV_SOURCE_INPUT0:
        ref = hz;
        enable = 1;
        break;
    case CRV_SOURCE_INPUT1:
        ref = hz;
        enable = 1;
        select = 1;
        break;
    case CRV_SOURCE_INPUT2:
        ref = hz;
        enable = 1;
        select = 2;
        break;
    case CRV_SOURCE_OVERRIDE: override_ = 1; break;
    case CRV_SOURCE_VOUT_PLL: ref = vout_pll_output(); break;
    // Returns before the state or any register has been touched.
    default: return -1;
    }
    st.reference_hz = ref;

    // Rounds to the nearest multiple of 25 MHz: 24 MHz gives 1 and 74.25 MHz gives 3, for an input
    // of 24.75 MHz after the pre-scaler. Rates below 12.5 MHz would give 0 and are raised to 1.
    u32 pre = (ref + PRESCALE_HALF_UNIT_HZ) / PRESCALE_UNIT_HZ;
    if (pre == 0) pre = 1;
    if (present(r->prescaler) && read_at(r->prescaler) != pre) write_at(r->prescaler, pre);

    if (present(r->source_select)) write_at(r->source_select, select);
    if (present(r->source_override)) write_at(r->source_override, override_);
    if (present(r->source_enable)) write_at(r->source_enable, enable);
    // Written for every source of PLL 0, so that choosing another source also cancels an earlier
    // switch to PLL 1.
    if (id == 0) crv_reg_write(RCT_PLL0_FROM_VOUT, source == CRV_SOURCE_VOUT_PLL ? 1 : 0);
    return 0;
}

// Binary search for the entry nearest to ratio; the table must be sorted by rising ratio. Entries
// up to lo are below the ratio and entries from hi on are above it. With ratios 10, 20 and 30, a
// wanted 24 ends at lo = 2, is 4 from 20 and 6 from 30, and returns 2; a wanted 26 returns 3.
u32 crv_search_pll_multiplier_table(double ratio, u32 n, const crv_pll_multiplier_entry* table) {
    // Entries are numbered from 1: entry i is table[i - 1].
    u32 lo = 0, hi = n + 1;
    while (hi - lo >= 2) {
        u32 mid = lo + (hi - lo) / 2;
        double r = table[mid - 1].ratio;
        if (r == ratio) return mid;
        if (r > ratio)
            hi = mid;
        else
            lo = mid;
    }
    // lo entries lie below the wanted ratio.
    if (lo == n) return n;
    // Comes after the test for lo == n, so an empty table returns 0, which the caller refuses, and
    // not entry 1.
    if (lo == 0) return 1;
    double below = ratio - table[lo - 1].ratio;
    double above = table[lo].ratio - ratio;
    if (below < 0) below = -below;
    if (above < 0) above = -above;
    return below > above ? lo + 1 : lo;  // a tie goes to the lower entry
}

// The largest rate change the fraction alone can make, which is half a multiplier step since the
// signed fraction spans about -0.5 to 0.5. With 24 MHz, a pre-scaler of 1, a post-scaler of 2,
// sout 1 and sdiv 0, one step is 6 MHz and the limit is 3 MHz.
u32 crv_calculate_pll_fractional_change_limit(u32 id, const crv_pll_register_set* regs) {
    if (id >= CRV_PLL_IDS) return 0;
    u32 c = regs->control;
    u32 divisor = (regs->prescaler & LOW16) * (regs->postscaler & LOW16) * 2 * (ctrl_sout(c) + 1);
    if (divisor == 0) return 0;
    double r = static_cast<double>(ctrl_sdiv(c) + 1) / static_cast<double>(divisor);
    return to_u32(static_cast<double>(crv_pll_state_table[id].reference_hz) * r);
}

// A single look without waiting, meant to be called repeatedly. Each unlocked answer of -2 uses
// one step of the countdown, and once that stands at 1 the answer is -1 until the lock bit
// appears.
s32 crv_get_pll_lock_status(u32 id) {
    if (id >= CRV_PLL_IDS) return -1;
    if (crv_reg_read(RCT_PLL_LOCK) & crv_pll_lock_mask_table[id]) return 0;
    u32& countdown = crv_pll_state_table[id].lock_countdown;
    if (countdown == 1) return -1;
    --countdown;
    return -2;
}

s32 crv_set_pll_registers(u32 id, const crv_pll_register_set* current,
                          const crv_pll_register_set* next) {
    const crv_pll_register_offsets* row = register_row(id);
    if (!row) return -1;
    const crv_pll_register_offsets& r = *row;
    // Works on a copy, as the sequence changes the control words between writes while the caller's
    // snapshot stays as it was.
    crv_pll_register_set n = *next;
    bool powered_down = (current->control & PLL_CTRL_POWER_DOWN) != 0;

    // Opens the update: with an integer word of 0x00068300, control 3 goes to 0x00168308 here, to
    // 0x00068308 once bit 20 is dropped, and back to 0x00068300 near the end. Control 2 has 0x0010
    // in its low half for the first part of that time.
    n.control3 = (n.control3 & ~CTRL3_BIT4) | CTRL3_BIT3 | CTRL3_BIT20;
    write_at(r.control3, n.control3);
    n.control2 = (n.control2 & HIGH16) | CTRL2_UPDATE_LOW;
    write_at(r.control2, n.control2);

    // A stopped PLL is brought up first, with a pause after each of the first two writes. A
    // running PLL skips this and also the pauses in the strobe that follows.
    if (powered_down) {
        // The new control word was built from the old one and still carries the power-down bit, so
        // it has to be cleared here.
        n.control &= ~(PLL_CTRL_POWER_DOWN | PLL_CTRL_UPDATE);
        write_at(r.control, n.control);
        settle();
        n.control |= PLL_CTRL_UPDATE;
        write_at(r.control, n.control);
        settle();
        n.control &= ~PLL_CTRL_UPDATE;
        write_at(r.control, n.control);
    }

    // The fraction and scalers are written before the strobes, which come after all values are in
    // place.
    if (present(r.fraction)) write_at(r.fraction, n.fraction);
    if (present(r.prescaler)) write_at(r.prescaler, n.prescaler);
    if (present(r.postscaler)) write_at(r.postscaler, n.postscaler);

    strobe(r.control, &n.control, powered_down);

    n.control3 &= ~CTRL3_BIT20;
    write_at(r.control3, n.control3);
    n.control2 &= HIGH16;
    write_at(r.control2, n.control2);
    pulse_update(r.control, &n.control);
    n.control3 &= ~(CTRL3_BIT3 | CTRL3_BIT4);
    write_at(r.control3, n.control3);
    for (u32 i = 0; i < STROBE_ROUNDS; ++i) strobe(r.control, &n.control, false);

    // Has to follow the earlier writes to control 2, which would otherwise replace this word.
    if (n.control & PLL_CTRL_FRACTIONAL) write_at(r.control2, CTRL2_FRACTIONAL);

    return wait_for_lock(id);
}

s32 crv_set_pll_frequency(u32 id, u32 hz) {
    const crv_pll_register_offsets* r = register_row(id);
    if (!r || id == CRV_PLL_HDMI) return -1;

    if (hz == 0) {
        // Only the power-down bit changes and the remembered request stays, so
        // crv_reset_pll_clock_frequency can bring the old rate back. On ids 6, 7, 8 and 10 this
        // stops the clock for all four.
        write_at(r->control, read_at(r->control) | PLL_CTRL_POWER_DOWN);
        return 0;
    }

    // With neither override nor enable set, PLL 1 runs from the reference; selecting it again
    // makes the pre-scaler fit 24 MHz. This must happen before the snapshot below, which would
    // otherwise hold the old pre-scaler.
    if (id == CRV_PLL_VOUT && read_at(r->source_override) == 0 && read_at(r->source_enable) == 0) {
        crv_set_clock_source(CRV_PLL_VOUT, CRV_SOURCE_REFERENCE, 0);
    }

    crv_pll_register_set s;
    u32 raw_post;
    read_registers(id, &s, &raw_post);
    u32 cur = crv_calculate_pll_frequency(id, &s);

    // Within 1 Hz (as a signed difference) of a programmed PLL: keep it.
    if (hz - cur + 1 <= 2 && (s.control & PLL_CTRL_PROGRAMMED)) {
        if (id == CRV_PLL_VOUT) crv_set_hdmi_clk_div();
        return 0;
    }

    u32 refdiv = udiv32(crv_get_reference_clock_frequency_for_pll(id), s.prescaler & LOW16);
    double ratio = static_cast<double>(hz) / static_cast<double>(refdiv);

    const crv_pll_multiplier_entry* table;
    u32 n;
    multiplier_table_of(id, &table, &n);
    u32 k = crv_search_pll_multiplier_table(ratio, n, table);
    // 0 means that the table is empty; nothing has been written for the new rate at this point.
    if (k == 0 || k > n) return -1;

    // The setting packs intprog in bits 6:0, sdiv in 10:7, sout in 14:11 and the post-scaler from
    // bit 15 up. For example 67683 is intprog 99, sdiv 0, sout 1 and post-scaler 2.
    u32 setting = table[k - 1].setting;
    u32 intprog = setting & SET_INTPROG_MASK;
    u32 sdiv = (setting >> SET_SDIV_SHIFT) & SET_SDIV_MASK;
    u32 sout = (setting >> SET_SOUT_SHIFT) & SET_SOUT_MASK;
    u32 post = (setting >> SET_POST_SHIFT) & SET_POST_MASK;

    u32 achieved = udiv32(refdiv * (intprog + 1) * (sdiv + 1), post * (sout + 1));
    u32 fraction = 0;
    u32 fdivisor = refdiv * (sdiv + 1);
    // The correction is left at 0 where its divisor is 0.
    if (achieved != hz && fdivisor != 0) {
        // Turns the remaining error into multiplier units of 2^-32. With a 24 MHz input, sdiv 0,
        // sout 1, post-scaler 2 and 600 MHz achieved, a request for 601.5 MHz gives 1.5 MHz * 4 /
        // 24 MHz = 0.25, or 0x40000000.
        double f = static_cast<double>(static_cast<s32>(hz - achieved));
        f = f * static_cast<double>(sout + 1);
        f = f * static_cast<double>(post);
        f = f / static_cast<double>(fdivisor);
        f = f * TWO_POW_32;
        // Goes through a signed 64-bit value because a negative correction cannot be converted
        // straight to unsigned; -0.25 becomes 0xC0000000.
        fraction = static_cast<u32>(static_cast<u64>(to_s64(f)));
    }

    crv_pll_register_set next = s;
    u32 c = s.control;
    c = (c & ~(PLL_CTRL_SOUT_MASK << PLL_CTRL_SOUT_SHIFT)) | (sout << PLL_CTRL_SOUT_SHIFT);
    c |= PLL_CTRL_PROGRAMMED;
    c = (c & ~PLL_CTRL_FRACTIONAL) |
        ((crv_pll_state_table[id].fractional_mode & 1) ? PLL_CTRL_FRACTIONAL : 0);
    c = (c & ~(PLL_CTRL_SDIV_MASK << PLL_CTRL_SDIV_SHIFT)) | (sdiv << PLL_CTRL_SDIV_SHIFT);
    c = (c & ~(PLL_CTRL_INTPROG_MASK << PLL_CTRL_INTPROG_SHIFT)) |
        (intprog << PLL_CTRL_INTPROG_SHIFT);
    next.control = c;
    next.control2 = CTRL2_PROGRAM;
    // Uses c after the fractional bit has been settled above.
    next.control3 = control3_for(id, c);
    next.fraction = fraction;
    // Only the low half is the post-scaler; the high half is kept from the register as read.
    next.postscaler = (raw_post & HIGH16) | post;

    // On a lock time-out the new words are already in the registers, but the request is not
    // remembered and the dividers are not re-applied.
    if (crv_set_pll_registers(id, &s, &next) != 0) return -1;

    // These ids share the registers behind the core and APB clocks, so the divider rows must be
    // recomputed from the new rate, and only after lock.
    if (id == 6 || id == 7 || id == 8 || id == 10) reapply_dividers();
    crv_pll_state_table[id].requested_hz = hz;
    if (id == CRV_PLL_VOUT) crv_set_hdmi_clk_div();
    return 0;
}

s32 crv_reset_pll_clock_frequency(u32 id) {
    if (id >= CRV_PLL_IDS) return -1;
    // A remembered 0 is a power-down request, so the id needs an earlier crv_init_pll_state_table
    // or a successful set.
    return crv_set_pll_frequency(id, crv_pll_state_table[id].requested_hz);
}

s32 crv_reset_all_clock_dividers() {
    s32 status = 0;
    for (u32 row : REAPPLIED_ROWS) status = crv_reset_clock_frequency(row);
    return status;
}

// Keeps the HDMI divider in step with the post-scaling of PLL 1, so it runs after each successful
// rate request for that PLL other than a power-down. A post-scaler of 10 with sout 1 makes 20 and
// selects code 2, which post_with_factor reads as a division by 2. Other products leave the
// divider alone.
u32 crv_set_hdmi_clk_div() {
    const crv_pll_register_offsets& r = crv_pll_address_offset_table[CRV_PLL_VOUT];
    u32 c = read_at(r.control);
    u32 post = read_at(r.postscaler) & LOW16;
    // The post-scaler product 10, 20 or 40 selects divider code 0, 2 or 3.
    switch (post * (ctrl_sout(c) + 1)) {
    case 10: crv_reg_write(RCT_HDMI_CLK_DIV, 0); break;
    case 20: crv_reg_write(RCT_HDMI_CLK_DIV, 2); break;
    case 40: crv_reg_write(RCT_HDMI_CLK_DIV, 3); break;
    default: break;
    }
    return post;
}

s32 crv_enable_pll_clock_observation(u32 id) {
    // An id outside the table writes 0, the same word that crv_disable_clock_observation_func
    // uses.
    crv_reg_write(RCT_CLOCK_OBSERVE, id < CRV_PLL_IDS ? OBSERVATION_CODE[id] : 0);
    return 0;
}

u32 crv_disable_clock_observation_func(u32, u32, u32, u32) {
    crv_reg_write(RCT_CLOCK_OBSERVE, 0);
    return 0;
}

// Writes the raw register word, without the id's factor, and skips the write when nothing changes.
// It neither waits for lock nor re-applies divider rows.
void crv_set_post_scaler(u32 id, u32 v) {
    const crv_pll_register_offsets* r = register_row(id);
    if (!r || !present(r->postscaler)) return;
    if (read_at(r->postscaler) != v) write_at(r->postscaler, v);
}
