// I2C master driver (see idc.h).
#include "bus/idc.h"

#include "bld/cpu.h"
#include "bld/divide.h"
#include "bld/reg.h"
#include "hal/rct.h"

namespace {

constexpr u32 IDC_BASE[2] = {0x70003000, 0x70007000};
constexpr u32 IDC_CONTROLLERS = 2;

constexpr u32 IDC_ENR = 0x00;
constexpr u32 IDC_CTRL = 0x04;  // step to run; reads bit 1 when it has finished
constexpr u32 IDC_DATA = 0x08;
constexpr u32 IDC_PSLL = 0x10;  // prescaler bits 0-7
constexpr u32 IDC_PSLH = 0x14;  // prescaler bits 8-15
constexpr u32 IDC_FMCTRL = 0x18;
constexpr u32 IDC_FMDATA = 0x1c;

// Control/status steps.
constexpr u32 CTRL_ACK = 0x0;    // next byte: send it, or receive it with acknowledge
constexpr u32 CTRL_NACK = 0x1;   // receive the last byte without acknowledge
constexpr u32 CTRL_START = 0x4;  // (repeated) start with the data register's byte
constexpr u32 CTRL_STOP = 0x8;
constexpr u32 STATUS_DONE = 1u << 1;

// FIFO control.
constexpr u32 FIFO_OPEN = 0x4;
constexpr u32 FIFO_SEND = 0x2;       // a chunk, more to follow
constexpr u32 FIFO_SEND_STOP = 0xa;  // the last chunk, then the stop

constexpr u32 WAIT_POLLS = 24000;

constexpr u32 TEN_BIT_PREFIX = 0xf0;
constexpr u16 TEN_BIT_RW = 0x100;
constexpr u16 SEVEN_BIT_RW = 0x1;

constexpr u32 FIFO_CHUNK_BYTES = 62;
constexpr u32 FIFO_CHUNK_WORDS = 31;

struct Mode {
    bool words;
    bool ten_bit;
    u32 sub_len;  // 0, 1 or 2
};

Mode decode(u16 mode) { return {(mode & 1) != 0, mode > 5, (mode >> 1) % 3u}; }

u32 reg(u32 off) { return IDC_BASE[0] + off; }

// Waits until the step in progress has finished, at most WAIT_POLLS reads.
void wait_done() {
    for (u32 i = 0; i < WAIT_POLLS; ++i) {
        if (reg_read32(reg(IDC_CTRL)) & STATUS_DONE) return;
    }
}

void step(u32 ctrl) {
    reg_write32(reg(IDC_CTRL), ctrl);
    wait_done();
}

void start_with(u32 byte) {
    reg_write32(reg(IDC_DATA), byte & 0xff);
    step(CTRL_START);
}

void send(u32 byte) {
    reg_write32(reg(IDC_DATA), byte & 0xff);
    step(CTRL_ACK);
}

void stop() { reg_write32(reg(IDC_CTRL), CTRL_STOP); }

u32 ten_bit_first(u16 addr) { return TEN_BIT_PREFIX | ((addr >> 8) & 7); }

void address_phase(const Mode& m, u16 addr) {
    if (m.ten_bit) {
        start_with(ten_bit_first(addr));
        send(addr);
    } else {
        start_with(addr);
    }
}

u16 write_form(const Mode& m, u16 addr) {
    return static_cast<u16>(addr & ~(m.ten_bit ? TEN_BIT_RW : SEVEN_BIT_RW));
}

// The repeated start of a read: a 10-bit slave addressed in write form just
// before needs only the first byte again, in read form.
void restart_read(const Mode& m, u16 addr) {
    start_with(m.ten_bit ? ten_bit_first(addr) : addr);
}

void send_subaddr(const Mode& m, u16 subaddr) {
    if (m.sub_len == 2) send(subaddr >> 8);
    if (m.sub_len >= 1) send(subaddr);
}

// Sends count words, high byte first.
void idc_writew(const u16* data, u16 count) {
    for (u32 i = 0; i < count; ++i) {
        send(data[i] >> 8);
        send(data[i]);
    }
}

// The data phase of a read in bytes: the last byte without acknowledge.
void idc_readb(u16* data, u16 count) {
    for (u32 i = 0; i < count; ++i) {
        step(i + 1 < count ? CTRL_ACK : CTRL_NACK);
        data[i] = static_cast<u16>(reg_read32(reg(IDC_DATA)));
    }
}

// The data phase of a read in words, high byte first; the last low byte
// without acknowledge.
void idc_readw(u16* data, u16 count) {
    for (u32 i = 0; i < count; ++i) {
        step(CTRL_ACK);
        u32 hi = reg_read32(reg(IDC_DATA));
        step(i + 1 < count ? CTRL_ACK : CTRL_NACK);
        u32 lo = reg_read32(reg(IDC_DATA));
        data[i] = static_cast<u16>((hi << 8) + lo);
    }
}

void read_data(const Mode& m, u16* data, u16 count) {
    if (m.words) {
        idc_readw(data, count);
    } else {
        idc_readb(data, count);
    }
}

// The transaction with a sub-address; addr is in read form for a read.
void idc_access_seq(bool read, const Mode& m, u16 addr, u16 subaddr, u16* rx, const u16* tx,
                    u16 count) {
    address_phase(m, read ? write_form(m, addr) : addr);
    send_subaddr(m, subaddr);
    if (read) {
        restart_read(m, addr);
        read_data(m, rx, count);
    } else if (m.words) {
        idc_writew(tx, count);
    } else {
        for (u32 i = 0; i < count; ++i) send(tx[i]);
    }
    stop();
}

int idc_read_only_seq(const Mode& m, u16 addr, u16* data, u16 count) {
    if (m.ten_bit) {
        address_phase(m, write_form(m, addr));
        restart_read(m, addr);
    } else {
        start_with(addr);
    }
    read_data(m, data, count);
    stop();
    return 0;
}

void only_controller_0(u8 idc) {
    if (idc != 0) cpu_hang();
}

u16 prescaler(u32 type) {
    u32 apb = get_apb_bus_freq_hz();
    switch (type) {
    case 1: return static_cast<u16>(udiv32(apb, 400000) - 1);
    case 2: return static_cast<u16>(static_cast<u16>(udiv32(apb, 40000)) - 1);
    default: return static_cast<u16>(udiv32(apb, 1600000) - 1);
    }
}

void write_prescaler(u32 base, u16 p) {
    reg_write32(base + IDC_PSLL, p & 0xff);
    reg_write32(base + IDC_PSLH, p >> 8);
}

void fifo_queue(u32 byte) { reg_write32(reg(IDC_FMDATA), byte & 0xff); }

void fifo_send(u32 how) {
    reg_write32(reg(IDC_CTRL), CTRL_ACK);
    reg_write32(reg(IDC_FMCTRL), how);
    wait_done();
    reg_write32(reg(IDC_CTRL), CTRL_NACK);
}

}  // namespace

void idc_init() {
    for (u32 base : IDC_BASE) {
        reg_write32(base + IDC_ENR, 0);
        write_prescaler(base, prescaler(1));
        reg_write32(base + IDC_ENR, 1);
    }
}

u8 idc_dclk_config(u8 idc, u32 type) {
    if (idc >= IDC_CONTROLLERS) return 0;
    u16 p = prescaler(type);
    write_prescaler(IDC_BASE[idc], p);
    return static_cast<u8>(p);
}

int idc_master_write(u8 idc, u16 mode, u16 addr, u16 subaddr, const u16* data, u16 count) {
    only_controller_0(idc);
    if (count == 0) return 0;
    idc_access_seq(false, decode(mode), addr, subaddr, nullptr, data, count);
    return 0;
}

void idc_master_read(u8 idc, u16 mode, u16 addr, u16 subaddr, u16* data, u16 count) {
    only_controller_0(idc);
    if (count == 0) return;
    idc_access_seq(true, decode(mode), addr, subaddr, data, nullptr, count);
}

int idc_master_direct_read(u8 idc, u16 mode, u16 addr, u16* data, u16 count) {
    only_controller_0(idc);
    if (count == 0) return 0;
    return idc_read_only_seq(decode(mode), addr, data, count);
}

void idc_master_burst_write(u8 idc, u16 mode, u16 addr, u16 subaddr, const u16* data, u16 count) {
    only_controller_0(idc);
    if (count == 0) return;
    Mode m = decode(mode);
    reg_write32(reg(IDC_FMCTRL), FIFO_OPEN);
    u32 queued = 0;
    if (m.ten_bit) {
        fifo_queue(ten_bit_first(addr));
        ++queued;
    }
    fifo_queue(addr);
    ++queued;
    if (m.sub_len == 2) {
        fifo_queue(subaddr >> 8);
        ++queued;
    }
    if (m.sub_len >= 1) {
        fifo_queue(subaddr);
        ++queued;
    }
    u32 u = 1 + queued;
    u32 chunk = m.words ? (63 - u) / 2 : FIFO_CHUNK_BYTES - u;
    u32 next = 0;
    auto queue_items = [&](u32 n) {
        for (u32 i = 0; i < n; ++i, ++next) {
            if (m.words) fifo_queue(data[next] >> 8);
            fifo_queue(data[next]);
        }
    };
    while (count - next > chunk) {
        queue_items(chunk);
        fifo_send(FIFO_SEND);
        chunk = m.words ? FIFO_CHUNK_WORDS : FIFO_CHUNK_BYTES;
    }
    queue_items(count - next);
    fifo_send(FIFO_SEND_STOP);
}
