// Result codes' texts and the console reporters shared by the engine.
#include "bld/uart.h"
#include "engine/firmfl.h"

namespace {

// Codes outside FLPROG_ERR_STR that the engine can produce, with a short
// name for the result line.
struct code_name {
    int code;
    const char* name;
};

constexpr code_name TEXTLESS_CODES[] = {
    {FLPROG_ERR_NOT_WRITTEN, "not written on this boot medium"},
    {FLPROG_ERR_SET_META, "set meta failed"},
    {FLPROG_ERR_GET_META, "get meta failed"},
    {FLPROG_ERR_SET_LOG, "set log failed"},
    {FLPROG_ERR_GET_LOG, "get log failed"},
    {FLPROG_ERR_RAW_SPACE, "raw short of space"},
    {FLPROG_ERR_PRF_SPACE, "prf short of space"},
    {FLPROG_ERR_CAL_SPACE, "cal short of space"},
};

const char* textless_name(int code) {
    for (const code_name& c : TEXTLESS_CODES) {
        if (c.code == code) return c.name;
    }
    return nullptr;
}

// A code in signed decimal, every digit (the console's decimal output stops
// at a billion).
void put_signed(int v) {
    char text[12];
    u32 magnitude = v < 0 ? 0u - static_cast<u32>(v) : static_cast<u32>(v);
    int at = sizeof text - 1;
    text[at] = 0;
    do {
        text[--at] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (v < 0) text[--at] = '-';
    uart_putstr(text + at);
}

}  // namespace

const char* const FLPROG_ERR_STR[FLPROG_ERR_TEXTS] = {
    "program ok",
    "wrong magic number",
    "invalid length",
    "invalid CRC32 code",
    "invalid version number",
    "invalid version date",
    "program image failed",
    "get ptb failed",
    "set ptb failed",
};

void output_failure(int code) {
    if (code == FLPROG_OK) {
        uart_putstr("\r\n");
        uart_putstr(FLPROG_ERR_STR[0]);
        uart_putstr("\r\n");
        return;
    }
    uart_putstr("\r\nfailed: (");
    if (code < 0 && code > -FLPROG_ERR_TEXTS) {
        uart_putstr(FLPROG_ERR_STR[-code]);
    } else {
        // No text in the table: name the code by its number.
        uart_putstr("code ");
        put_signed(code);
        if (const char* name = textless_name(code)) {
            uart_putstr(", ");
            uart_putstr(name);
        }
    }
    uart_putstr(")!\r\n");
}

void output_report(const char* name, u32 status) {
    if ((status & STATUS_LENGTH_MASK) == 0) return;
    uart_putstr(name);
    uart_putstr(":\t");
    uart_putstr((status >> STATUS_CODE_SHIFT) != 0 ? "*** FAILED! ***\r\n" : "success\r\n");
}

void output_bad_block(u32 block, u32 kind) {
    if (kind & 1) {
        uart_putstr("initial bad block. <block ");
    } else if (kind & 2) {
        uart_putstr("late developed bad block. <block ");
    } else {
        uart_putstr("other bad block. <block ");
    }
    uart_putdec(block);
    uart_putstr(">\r\n");
    uart_putstr("Try next block...\r\n");
}

int output_progress(int percent, int /*unused*/) {
    uart_putstr("progress: ");
    uart_putdec(static_cast<u32>(percent));
    uart_putstr("%\r");
    return 0;
}
