// The form of the front panel's picture files, built at compile time: a
// 1-bit Windows bitmap with the 14-byte file header and the 40-byte
// information header, a two-entry palette (0 black, 1 white) and the pixel
// rows bottom-up, each padded to a multiple of 4 bytes, bit 7 of a byte the
// leftmost pixel. A BMP bit of 0 is a dark pixel.
#pragma once

#include "bld/types.h"

namespace fp_bmp {

constexpr u32 FILE_HEADER_BYTES = 14;
constexpr u32 INFO_HEADER_BYTES = 40;
constexpr u32 HEADER_BYTES = FILE_HEADER_BYTES + INFO_HEADER_BYTES;
constexpr u32 PIXEL_OFFSET = HEADER_BYTES + 8;  // behind the palette

// Header fields (byte offsets in the file, little-endian).
constexpr u32 OFF_FILE_SIZE = 2;
constexpr u32 OFF_PIXEL_OFFSET = 10;
constexpr u32 OFF_INFO_SIZE = 14;
constexpr u32 OFF_WIDTH = 18;
constexpr u32 OFF_HEIGHT = 22;
constexpr u32 OFF_PLANES = 26;
constexpr u32 OFF_BITS = 28;
constexpr u32 OFF_IMAGE_SIZE = 34;
constexpr u32 OFF_X_PPM = 38;
constexpr u32 OFF_Y_PPM = 42;
constexpr u32 OFF_COLOURS = 46;
constexpr u32 OFF_IMPORTANT = 50;
constexpr u32 OFF_PALETTE = 54;

constexpr u32 PIXELS_PER_METRE = 2834;

constexpr u32 row_bytes(u32 width) { return (width + 31) / 32 * 4; }
constexpr u32 file_bytes(u32 width, u32 height) { return PIXEL_OFFSET + row_bytes(width) * height; }

template <u32 W, u32 H>
struct File {
    u8 bytes[file_bytes(W, H)];
};

// Called only when a picture's art is malformed: a constant evaluation that
// reaches it fails to compile.
void art_is_malformed();

constexpr void put32(u8* p, u32 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
    p[3] = static_cast<u8>(v >> 24);
}

// The file of a W x H picture whose pixel (c, r) (r = 0 the top row) is
// dark when dark(c, r). pad_white sets the padding bits of every row (a
// blit that complements whole bytes then leaves the columns past the
// picture light); colours is the count written as colours used and
// important.
template <u32 W, u32 H, typename Dark>
constexpr File<W, H> make(const Dark& dark, bool pad_white, u32 colours) {
    File<W, H> f{};
    u8* b = f.bytes;
    b[0] = 'B';
    b[1] = 'M';
    put32(b + OFF_FILE_SIZE, file_bytes(W, H));
    put32(b + OFF_PIXEL_OFFSET, PIXEL_OFFSET);
    put32(b + OFF_INFO_SIZE, INFO_HEADER_BYTES);
    put32(b + OFF_WIDTH, W);
    put32(b + OFF_HEIGHT, H);
    b[OFF_PLANES] = 1;
    b[OFF_BITS] = 1;
    put32(b + OFF_IMAGE_SIZE, row_bytes(W) * H);
    put32(b + OFF_X_PPM, PIXELS_PER_METRE);
    put32(b + OFF_Y_PPM, PIXELS_PER_METRE);
    put32(b + OFF_COLOURS, colours);
    put32(b + OFF_IMPORTANT, colours);
    // Palette entry 0 black (all zero), entry 1 white.
    b[OFF_PALETTE + 4] = 0xff;
    b[OFF_PALETTE + 5] = 0xff;
    b[OFF_PALETTE + 6] = 0xff;
    for (u32 fr = 0; fr < H; ++fr) {
        u32 r = H - 1 - fr;  // the file's first row is the bottom row
        u8* row = b + PIXEL_OFFSET + fr * row_bytes(W);
        for (u32 c = 0; c < row_bytes(W) * 8; ++c) {
            bool white = c < W ? !dark(c, r) : pad_white;
            if (white) row[c / 8] = static_cast<u8>(row[c / 8] | (0x80u >> (c % 8)));
        }
    }
    return f;
}

// A picture drawn as H lines of W characters: '#' dark, '.' light.
template <u32 W, u32 H>
struct Art {
    const char* const (&lines)[H];
    constexpr bool operator()(u32 c, u32 r) const {
        const char* line = lines[r];
        if (c == 0) {  // each line checked once, at its first pixel
            for (u32 i = 0; i < W; ++i) {
                if (line[i] != '#' && line[i] != '.') art_is_malformed();
            }
            if (line[W] != '\0') art_is_malformed();
        }
        return line[c] == '#';
    }
};

}  // namespace fp_bmp
