// The bootstrap's board variants: a bootstrap image, header with its variant
// count and records and the bodies behind it, in a slot of its own (a heap
// block of exactly the slot's length, so that AddressSanitizer sees any read
// or write outside it), on a board whose ADC channel 3 reads what the input
// says; then the variant choice. Besides the slot only the scratch area may
// be written: guard bands on both sides of it in the DRAM window must stay
// as filled. A chosen variant must leave a header whose length lies inside
// the slot unless the header was left as embedded.
//
// Input: the ADC reading (two bytes, 12 bits used), the slot's zero padding
// behind the input's bytes in KiB (one byte; so that variants as large as
// the scratch area are reached), then the image from its header on. A slot
// shorter than the header is filled up to it with zeros.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "bld/hugebuf.h"
#include "bus/adc.h"
#include "engine/bytes.h"
#include "engine/firmfl.h"
#include "engine/quillon.h"
#include "fuzz_board.h"

namespace {

constexpr unsigned BOARD_CHANNEL = 3;
constexpr u32 GUARD = 4096;
constexpr u8 GUARD_FILL = 0xa5;

bool guard_intact(const u8* p) {
    for (u32 i = 0; i < GUARD; ++i) {
        if (p[i] != GUARD_FILL) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::BoardRun run;
    fuzz::Bytes in(data, size, 0);
    u32 reading = in.byte();
    reading |= static_cast<u32>(in.byte()) << 8;
    reading &= 0xfff;
    const u32 pad = static_cast<u32>(in.byte()) * 1024;

    // The board is identified afresh for each input.
    board_rev = BOARD_REV_UNDEFINED;
    G_adc_init = 0;
    G_adc_obj = adc_object{};
    run.board().adc.set_channel(BOARD_CHANNEL, reading);

    const size_t given = in.left() + pad;
    const size_t slot = given < IMAGE_HEADER_SIZE ? IMAGE_HEADER_SIZE : given;
    std::unique_ptr<u8[]> image(new u8[slot]());
    std::memcpy(image.get(), in.rest(), in.left());
    const u32 embedded_len = le32_get(image.get() + IH_IMG_LEN);
    const u32 embedded_crc = le32_get(image.get() + IH_CRC32);

    u8* below = g_hugebuf_addr - GUARD;
    u8* above = g_hugebuf_addr + HUGEBUF_SIZE;
    std::memset(below, GUARD_FILL, GUARD);
    std::memset(above, GUARD_FILL, GUARD);

    const int r = bst_choose_variant(image.get(), static_cast<u32>(slot));
    fuzz::check(r == 0 || r == -1, "bst_choose_variant gave neither 0 nor -1");
    fuzz::check(guard_intact(below) && guard_intact(above),
                "written outside the scratch area");
    if (r != 0) return 0;
    const u32 len = le32_get(image.get() + IH_IMG_LEN);
    const bool unchanged = len == embedded_len && le32_get(image.get() + IH_CRC32) == embedded_crc;
    fuzz::check(unchanged || len <= slot - IMAGE_HEADER_SIZE,
                "the chosen variant's length reaches past the slot");
    return 0;
}
