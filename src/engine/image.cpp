// Image validation and the header print.
#include "bld/uart.h"
#include "engine/bytes.h"
#include "engine/crc32.h"
#include "engine/firmfl.h"

namespace {

void put_hex_field(const char* label, u32 v) {
    uart_putstr(label);
    uart_puthex(v);
    uart_putstr("\r\n");
}

}  // namespace

// Tests run in a fixed order and the first failure is printed and returned, so the CRC pass over
// the whole body starts only once magic, version, date and length have been accepted.
int flprog_validate_image(const u8* header, u32 embedded_len) {
    // No field is read from a header that the embedded image does not hold
    // whole.
    if (embedded_len < IMAGE_HEADER_SIZE) {
        uart_putstr("embedded image of ");
        uart_putdec(embedded_len);
        uart_putstr(" bytes holds no whole header!\r\n");
        return FLPROG_ERR_LENGTH;
    }
    if (le32_get(header + IH_MAGIC) != IMAGE_MAGIC) {
        uart_putstr("wrong magic!\r\n");
        return FLPROG_ERR_MAGIC;
    }
    if (le32_get(header + IH_VER_NUM) == 0) {
        uart_putstr("invalid version!\r\n");
        return FLPROG_ERR_VER_NUM;
    }
    if (le32_get(header + IH_VER_DATE) == 0) {
        uart_putstr("invalid date!\r\n");
        return FLPROG_ERR_VER_DATE;
    }
    // The body length comes from the header; the CRC must not run past the
    // image it was embedded with.
    u32 img_len = le32_get(header + IH_IMG_LEN);
    // The subtraction cannot wrap, since embedded_len is at least 256 here, whereas adding 256 to
    // a huge img_len could. With embedded_len 1256, an img_len of 1000 passes and 1001 is refused;
    // a shorter body passes too, and the bytes behind it stay outside the CRC.
    if (img_len > embedded_len - IMAGE_HEADER_SIZE) {
        uart_putstr("image length ");
        uart_putdec(img_len);
        uart_putstr(" exceeds the embedded image!\r\n");
        return FLPROG_ERR_LENGTH;
    }

    // No line end here: the verdict below completes the line.
    uart_putstr("verifying image crc ... ");
    u32 computed = crc32(header + IMAGE_HEADER_SIZE, static_cast<int>(img_len));
    u32 stored = le32_get(header + IH_CRC32);
    if (computed == stored) {
        uart_putstr("done\r\n");
        return FLPROG_OK;
    }
    uart_putstr("0x");
    uart_puthex(computed);
    uart_putstr(" != 0x");
    uart_puthex(stored);
    uart_putstr(" failed!\r\n");
    return FLPROG_ERR_CRC;
}

// Checks nothing itself; main calls it before flprog_prog, so the values may come from a bad
// image. The caller must ensure that the whole header is readable, as main does through slot.fits.
void output_header(const u8* header, int /*len*/) {
    u32 ver_num = le32_get(header + IH_VER_NUM);
    u32 ver_date = le32_get(header + IH_VER_DATE);

    put_hex_field("\tcrc32:\t\t0x", le32_get(header + IH_CRC32));

    uart_putstr("\tver_num:\t");
    // Major is the high half, minor the low: 0x00010002 prints as 1.2.
    uart_putdec(ver_num >> 16);
    uart_putstr(".");
    uart_putdec(ver_num & 0xffff);
    uart_putstr("\r\n");

    uart_putstr("\tver_date:\t");
    // Year, month, day: 0x07e5030a gives 2021, 3 and 10.
    uart_putdec(ver_date >> 16);
    uart_putstr("/");
    uart_putdec((ver_date >> 8) & 0xff);
    uart_putstr("/");
    uart_putdec(ver_date & 0xff);
    uart_putstr("\r\n");

    uart_putstr("\timg_len:\t");
    uart_putdec(le32_get(header + IH_IMG_LEN));
    uart_putstr("\r\n");

    put_hex_field("\tmem_addr:\t0x", le32_get(header + IH_MEM_ADDR));
    put_hex_field("\tflag:\t\t0x", le32_get(header + IH_FLAG));
    put_hex_field("\tmagic:\t\t0x", le32_get(header + IH_MAGIC));
}
