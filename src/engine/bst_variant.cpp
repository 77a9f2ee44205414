// Board identification and the bootstrap variant choice.
//
// The board tells its revision by the voltage on ADC channel 3. One
// bootstrap image can carry a body per board class back to back; before it
// is programmed, the variant for this board is made to look like an
// ordinary single bootstrap: its CRC-32 and length go into the header and
// its bytes to the start of the body.
//
// The variant records come with the image, so they are checked against the
// slot that holds it: a record whose bytes would lie outside the slot, or
// that would not fit the scratch area it is moved through, is refused like a
// missing variant.
//
// Kept apart from the rest of the unit: the update sequence's tests put a
// scripted variant choice in its place.
#include "bld/hugebuf.h"
#include "bld/uart.h"
#include "bus/adc.h"
#include "engine/bytes.h"
#include "engine/crc32.h"
#include "engine/firmfl.h"
#include "engine/quillon.h"

const board_id_entry brenmoor_boards[BOARD_ID_ROWS] = {
    {0, 0, "Brenmoor_q5t_ref"},
    {1, 34, "Brenmoor_EDB1"},
    {2, 85, "Brenmoor_EDB2"},
    {3, 127, "Brenmoor_EDB3"},
    {4, 406, "Brenmoor_EVT1"},
    {5, 814, "Brenmoor_EVT2"},
    {6, 1233, "Brenmoor_DVT"},
    {7, 1645, "Brenmoor_PVT"},
    {8, 2048, "Brenmoor_MP"},
    {9, 4095, "Brenmoor_undefined"},
};

u32 board_rev = BOARD_REV_UNDEFINED;

namespace {

constexpr u32 BOARD_ADC_CHANNEL = 3;
// A row matches readings strictly between nominal - 30 (0 at the least) and
// nominal + 15.
constexpr u32 WINDOW_BELOW = 30;
constexpr u32 WINDOW_ABOVE = 15;

int is_rev(u32 rev) {
    board_identify();
    return board_rev == rev ? 1 : 0;
}

void copy_bytes(u8* dst, const u8* src, u32 n) {
    for (u32 i = 0; i < n; ++i) dst[i] = src[i];
}

int no_valid_variant() {
    uart_putstr("choose invalid bst image\r\n");
    return -1;
}

}  // namespace

void board_identify() {
    if (board_rev != BOARD_REV_UNDEFINED) return;
    adc_init();
    adc_enable();
    // A reading that never arrives leaves 0, which matches no row.
    u32 reading = 0;
    adc_sense_chan(BOARD_ADC_CHANNEL, &reading);
    for (const board_id_entry& row : brenmoor_boards) {
        if (row.adc_value == 0) continue;
        u32 low = row.adc_value > WINDOW_BELOW ? row.adc_value - WINDOW_BELOW : 0;
        u32 high = row.adc_value + WINDOW_ABOVE;
        if (low < reading && reading < high) {
            board_rev = row.rev;
            return;
        }
    }
}

int board_is_evt1() { return is_rev(BOARD_REV_EVT1); }
int board_is_edb2() { return is_rev(BOARD_REV_EDB2); }
int board_is_edb1() { return is_rev(BOARD_REV_EDB1); }
int board_is_q5t_ref() { return is_rev(BOARD_REV_Q5T_REF); }

int bst_choose_variant(u8* image, u32 embedded_len) {
    // Room for the body in the slot.
    u32 room = embedded_len > IMAGE_HEADER_SIZE ? embedded_len - IMAGE_HEADER_SIZE : 0;
    u8* body = image + IMAGE_HEADER_SIZE;
    s32 count = static_cast<s32>(le32_get(image + IH_VARIANT_COUNT));
    const u8* record0 = image + IH_VARIANTS;
    const u8* record1 = record0 + sizeof(bst_variant);
    u32 len0 = le32_get(record0 + 4);

    // An unidentified board is read again for the second question.
    u32 variant = board_is_edb1() || board_is_evt1() ? 1 : 0;
    if (variant == 1 && count < 2) return no_valid_variant();

    const u8* record = variant == 1 ? record1 : record0;
    u32 crc = le32_get(record);
    u32 len = le32_get(record + 4);
    // Variant 0 is the body's first len0 bytes; variant 1 follows it and
    // passes through the scratch area.
    if (len0 > room) return no_valid_variant();
    if (variant == 1 && (len > room - len0 || len > HUGEBUF_SIZE)) return no_valid_variant();

    // A record without a CRC or a length leaves the image as it is: its
    // length then still covers every variant.
    if (crc != 0 && len != 0) {
        le32_put(image + IH_CRC32, crc);
        le32_put(image + IH_IMG_LEN, len);
        if (variant == 1) {
            copy_bytes(g_hugebuf_addr, body + len0, len);
            copy_bytes(body, g_hugebuf_addr, len);
        }
    }

    uart_putstr("choose target bst image ");
    uart_putdec(variant);
    uart_putstr(" in ");
    // The count as the header holds it, unsigned like every decimal the
    // console prints ("?" when it is above the printer's range).
    uart_putdec(static_cast<u32>(count));
    uart_putstr("\r\n");
    // An unchanged header's length may reach past the slot; the CRC stops
    // at the slot's end.
    u32 img_len = le32_get(image + IH_IMG_LEN);
    u32 covered = img_len < room ? img_len : room;
    uart_putstr("\tcrc32:\t\t0x");
    uart_puthex(crc32(body, static_cast<int>(covered)));
    uart_putstr("\r\n");
    uart_putstr("\timg_len:\t");
    uart_putdec(img_len);
    uart_putstr("\r\n");
    return 0;
}
