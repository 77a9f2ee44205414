// I2C master: polled driver of the two I2C controllers (0 at 0x70003000, 1
// at 0x70007000). Transactions run on controller 0 only, from the start
// condition to the stop in one call; every wait for a step is bounded by
// 24,000 polls, and neither a missing acknowledge nor a time-out is
// reported.
//
// Transfer modes 0 to 11: bit 0 chooses bytes (0) or 16-bit words sent high
// byte first (1); modes above 5 use a 10-bit slave address; (mode >> 1) % 3
// is the sub-address length (0, 1 or 2 bytes, high byte first).
//
// Slave addresses are in bus form with the read/write bit: a 7-bit address
// is its first bus byte (read form bit 0 set); a 10-bit address's bits 8-10
// are the low three bits of the first byte 0xf0 | ..., bit 8 being the
// read/write bit, and its bits 0-7 are the second byte.
#pragma once

#include "bld/types.h"

// Sets up both controllers for the 100 kHz rate (type 1) and enables them.
void idc_init();
// Writes the prescaler for rate type 1 (100 kHz), 2 (10 kHz) or any other
// (400 kHz) to controller 0 or 1 and returns its low byte; for a controller
// above 1 writes nothing and returns 0.
u8 idc_dclk_config(u8 idc, u32 type);

// Transactions. Controller numbers other than 0 stop the program; a count of
// 0 returns at once with no bus activity and nothing stored.
//
// Write with sub-address: address, sub-address, the elements, stop. 0.
int idc_master_write(u8 idc, u16 mode, u16 addr, u16 subaddr, const u16* data, u16 count);
// Read with sub-address; addr in read form: the address in write form, the
// sub-address, a repeated start with the read form (for a 10-bit address
// its first byte only), the elements (the last without acknowledge), stop.
void idc_master_read(u8 idc, u16 mode, u16 addr, u16 subaddr, u16* data, u16 count);
// Read without sub-address, addr in read form (a 10-bit address first goes
// out in write form, then a repeated start with the read form's first byte).
// 0.
int idc_master_direct_read(u8 idc, u16 mode, u16 addr, u16* data, u16 count);
// Write through the controller's FIFO in chunks of up to 62 bytes, the last
// ending with the stop.
void idc_master_burst_write(u8 idc, u16 mode, u16 addr, u16 subaddr, const u16* data, u16 count);
