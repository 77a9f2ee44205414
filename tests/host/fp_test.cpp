/*
 * Checks the front panel's drawing code against expectations worked out from the BMP files
 * themselves. decode() reads a file independently of the drawing code, and compose() lays such
 * pictures over each other to give the wanted screen. The result is read back from the frame
 * buffer fb, through from_fb() or fb_dark(), and from the simulated LCD. fp_update() draws into fb
 * alone, while fp_display() draws and then sends fb, so the tests can tell a drawing error from a
 * sending error. Several tests write to the shared picture records or to fb, so each sets up the
 * state it depends on.
 */
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "panel_fixture.h"

namespace {

using Screen = sim::St7585::Screen;

// Little-endian. The top byte is widened to unsigned first, because shifting a value of 0x80 or
// more left by 24 would not fit an int.
u32 get32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }
u16 get16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }

// A picture read from its BMP file on its own terms (header, palette, rows
// bottom-up): dark[r][c] for the picture's own rows and columns.
struct Picture {
    u32 width = 0, height = 0;
    std::vector<std::vector<bool>> dark;
};

Picture decode(const u8* file, u32 len) {
    Picture p;
    EXPECT_GE(len, 62u);
    u32 offset = get32(file + 10);
    p.width = get32(file + 18);
    p.height = get32(file + 22);
    // BMP rows are padded to whole 32-bit words: 60 columns give (60 + 31) / 32 = 2 words, so 8
    // bytes.
    u32 row = (p.width + 31) / 32 * 4;
    EXPECT_EQ(offset + row * p.height, len);
    // The palette follows the 14-byte file header and the 40-byte information header, with 4 bytes
    // per entry.
    const u8* palette = file + 54;
    p.dark.assign(p.height, std::vector<bool>(p.width));
    for (u32 fr = 0; fr < p.height; ++fr) {
        for (u32 c = 0; c < p.width; ++c) {
            // The leftmost pixel is the top bit: column 10 is in byte 1, shifted down by 7 - 2 =
            // 5.
            unsigned index = (file[offset + fr * row + c / 8] >> (7 - c % 8)) & 1;
            // A palette entry of all zeros is black.
            const u8* e = palette + 4 * index;
            p.dark[p.height - 1 - fr][c] = e[0] == 0 && e[1] == 0 && e[2] == 0;
        }
    }
    return p;
}

Picture picture(int screen) { return decode(buf_ptr[screen], buf_len[screen]); }

// The 60 x 75 picture the panel should show: a white frame with the
// screens' pictures placed at their records' positions, in order.
Screen compose(const std::vector<int>& screens) {
    Screen s;
    for (int i : screens) {
        const fp_bitmap& rec = *fp_60x75_table[i];
        Picture p = picture(i);
        for (u32 r = 0; r < p.height; ++r) {
            for (u32 c = 0; c < p.width; ++c) {
                // Light pixels overwrite too, so a later picture hides what lies under it. Nothing
                // is clipped here: a record reaching past column 59 would spill into the next row.
                s.px[(rec.y + r) * 60 + rec.x + c] = p.dark[r][c];
            }
        }
    }
    return s;
}

// A row of fb is 8 bytes, or 64 columns, with a set bit meaning dark. The last four columns are
// not part of the visible screen and are left out.
Screen from_fb() {
    Screen s;
    for (u32 r = 0; r < 75; ++r) {
        for (u32 c = 0; c < 60; ++c) s.px[r * 60 + c] = (fb[r * 8 + c / 8] >> (7 - c % 8)) & 1;
    }
    return s;
}

// Takes the column before the row, and accepts columns 60 to 63, which from_fb() drops.
bool fb_dark(u32 c, u32 r) { return (fb[r * 8 + c / 8] >> (7 - c % 8)) & 1; }

class FpTest : public PanelTest {};

// ---- pictures --------------------------------------------------------------

TEST_F(FpTest, EveryPictureIsAOneBitBmpOfItsRecordsSize) {
    for (int i = 1; i <= 11; ++i) {
        const u8* f = buf_ptr[i];
        const fp_bitmap& rec = *fp_60x75_table[i];
        const u32 row = (rec.width + 31u) / 32 * 4;
        const bool full = rec.width == 60;
        SCOPED_TRACE(rec.path);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(f), 2), "BM");
        EXPECT_EQ(get32(f + 2), buf_len[i]);
        // 62 is 14 + 40 bytes of headers plus two 4-byte palette entries. A 60 x 75 picture
        // therefore has 62 + 8 * 75 = 662 bytes.
        EXPECT_EQ(buf_len[i], 62 + row * rec.height);
        EXPECT_EQ(get32(f + 10), 62u);
        EXPECT_EQ(get32(f + 14), 40u);
        EXPECT_EQ(get32(f + 18), rec.width);
        EXPECT_EQ(get32(f + 22), rec.height);
        EXPECT_EQ(get16(f + 26), 1);
        EXPECT_EQ(get16(f + 28), 1);
        EXPECT_EQ(get32(f + 30), 0u);
        EXPECT_EQ(get32(f + 34), row * rec.height);
        EXPECT_EQ(get32(f + 38), 2834u);
        EXPECT_EQ(get32(f + 42), 2834u);
        // A colour count of 0 stands for the full palette of the bit depth, so both forms describe
        // two entries.
        EXPECT_EQ(get32(f + 46), full ? 0u : 2u);
        EXPECT_EQ(get32(f + 50), full ? 0u : 2u);
        EXPECT_EQ(get32(f + 54), 0x00000000u);
        EXPECT_EQ(get32(f + 58), 0x00ffffffu);
        // Row padding: set in the full-frame pictures, clear in the others.
        for (u32 fr = 0; fr < rec.height; ++fr) {
            for (u32 c = rec.width; c < row * 8; ++c) {
                unsigned bit = (f[62 + fr * row + c / 8] >> (7 - c % 8)) & 1;
                ASSERT_EQ(bit, full ? 1u : 0u) << "row " << fr << " bit " << c;
            }
        }
    }
}

TEST_F(FpTest, ProgressBarsGrowStepByStep) {
    size_t previous = 0;
    for (int i = 6; i <= 11; ++i) {
        Picture p = picture(i);
        size_t dark = 0;
        for (const auto& row : p.dark) dark += std::count(row.begin(), row.end(), true);
        // The comparison is strict and starts from 0, so the first bar needs at least one dark
        // pixel and no two steps may look equally full.
        EXPECT_GT(dark, previous) << fp_60x75_table[i]->path;
        previous = dark;
    }
}

// ---- the LCD start-up and the screens ----------------------------------------

TEST_F(FpTest, InitSetsContrastAndWindowAndDisplaySendsTheFrameBufferColumnByColumn) {
    fp_init();
    EXPECT_EQ(lcd_transfers(), (std::vector<std::vector<uint16_t>>{{0x23}, {0xa8}, {0x22}}));
    EXPECT_EQ(board.uart.tx, "front panel configured\r\n");

    // As 13 is odd, the values repeat only after 256 bytes, so swapped bytes within a row or
    // mixed-up neighbouring rows are noticed.
    for (u32 i = 0; i < 600; ++i) fb[i] = static_cast<u8>(i * 13 + 1);
    board.spi.transfers.clear();
    fp_flush();
    auto t = lcd_transfers();
    ASSERT_EQ(t.size(), 3u * 75);
    for (u32 r = 0; r < 75; ++r) {
        EXPECT_EQ(t[3 * r], std::vector<uint16_t>{0x40});
        // The row number is offset by 13 and runs from 13 to 87. It stays below 0x80, so the OR
        // never disturbs it: row 0 gives 0x8d, row 74 gives 0xd7.
        EXPECT_EQ(t[3 * r + 1], std::vector<uint16_t>{static_cast<uint16_t>(0x80 | (13 + r))});
        std::vector<uint16_t> data;
        // Frame buffer bytes go out with bit 8 set, unlike the two words sent before them.
        for (u32 k = 0; k < 8; ++k) data.push_back(static_cast<uint16_t>(0x100 | fb[8 * r + k]));
        EXPECT_EQ(t[3 * r + 2], data) << "row " << r;
    }
    EXPECT_TRUE(board.violations.empty());
}

TEST_F(FpTest, ScreensShownOnTheLcdAreTheirPicturesComposed) {
    const struct {
        const char* name;
        std::vector<int> updates;
        int display;
    } cases[] = {
        {"start", {2, 3, 1}, 4},
        {"blink", {2}, 1},
        {"success", {2, 11}, 1},
        {"failure", {2}, 5},
        {"progress 40 %", {2}, 8},
    };
    // A screen the program never drew shows the marker pattern.
    Screen marker;
    for (u32 r = 0; r < 75; ++r) {
        for (u32 c = 0; c < 60; ++c) marker.px[r * 60 + c] = sim::St7585::marker(c, r);
    }
    EXPECT_EQ(board.lcd.visible(), marker);

    fp_init();
    for (const auto& c : cases) {
        // Each case begins with screen 2, a full-frame picture, so nothing drawn earlier can
        // remain in the 60 visible columns.
        reset_panel();
        fp_init();
        board.lcd.screens.clear();
        for (int s : c.updates) fp_update(s);
        EXPECT_TRUE(board.lcd.screens.empty()) << "fp_update leaves the LCD alone";
        fp_display(c.display);

        std::vector<int> all = c.updates;
        // fp_display() draws its own screen on top before sending, so that screen comes last in
        // the expected composition.
        all.push_back(c.display);
        Screen want = compose(all);
        ASSERT_EQ(board.lcd.screens.size(), 1u) << c.name;
        EXPECT_EQ(board.lcd.screens[0], want) << c.name << ": shown\n"
                                              << board.lcd.screens[0].art() << "wanted\n"
                                              << want.art();
        EXPECT_EQ(from_fb(), want) << c.name;
    }
    EXPECT_TRUE(board.violations.empty());
}

// ---- drawing -----------------------------------------------------------------

TEST_F(FpTest, FullFramePicturesLeaveTheColumnsPastThePictureLight) {
    for (int screen : {2, 5}) {
        std::memset(fb, 0xff, sizeof fb);
        fp_update(screen);
        for (u32 r = 0; r < 75; ++r) {
            // Byte 7 holds columns 56 to 63, and the mask picks 60 to 63. The file's padding bits
            // there are 1, the index of white, and have to arrive as 0 because fb uses 1 for dark.
            EXPECT_EQ(fb[r * 8 + 7] & 0x0f, 0) << "screen " << screen << " row " << r;
        }
    }
}

TEST_F(FpTest, SmallPicturesChangeOnlyTheirOwnPixels) {
    // With a single fill, a stray write of that same value would go unseen.
    for (u8 fill : {u8{0x00}, u8{0xff}}) {
        for (int screen : {1, 3, 4, 6, 11}) {
            std::memset(fb, fill, sizeof fb);
            fp_update(screen);
            const fp_bitmap& rec = *fp_60x75_table[screen];
            Picture p = picture(screen);
            for (u32 r = 0; r < 75; ++r) {
                for (u32 c = 0; c < 64; ++c) {
                    bool inside = c >= rec.x && c < rec.x + rec.width && r >= rec.y &&
                                  r < rec.y + rec.height;
                    bool want = inside ? p.dark[r - rec.y][c - rec.x] : fill != 0;
                    ASSERT_EQ(fb_dark(c, r), want) << rec.path << " at column " << c << " row " << r;
                }
            }
        }
    }
}

TEST_F(FpTest, PictureIsLoadedOnceAndASizeMismatchWarnedOnce) {
    fp_bitmap& arrow = *fp_60x75_table[3];
    fp_bitmap& logo = *fp_60x75_table[1];
    // A wrong size in the record draws a warning but does not stop the load. Each picture is drawn
    // twice below, so a second load would repeat its message.
    arrow.width = 27;
    logo.height = 18;
    fp_update(3);
    fp_update(3);
    fp_update(1);
    fp_display(1);
    EXPECT_EQ(board.uart.tx, "load: width doesn't match\nload: height doesn't match\n");
    EXPECT_EQ(arrow.bmp, reinterpret_cast<u32>(buf_ptr[3]));
    EXPECT_EQ(arrow.pixel_offset, 62u);
}

TEST_F(FpTest, ScreenIndexOutsideTheTableOrEmptyDrawsNothingAndDisplayStillSends) {
    fp_init();
    board.uart.tx.clear();
    std::memset(fb, 0x5a, sizeof fb);
    // Indexes 0 and 12 are refused like those far outside, and the two int limits catch index
    // arithmetic that would overflow.
    for (int screen : {0, 12, 13, -1, 1000, INT_MIN, INT_MAX}) fp_update(screen);
    for (u8 b : fb) ASSERT_EQ(b, 0x5a);
    fp_display(13);
    EXPECT_TRUE(board.uart.tx.empty());
    ASSERT_EQ(board.lcd.screens.size(), 1u);
    EXPECT_EQ(board.lcd.screens[0], from_fb());
}

TEST_F(FpTest, DrawingAtAPositionClipsToTheFrameBufferAndKeepsTheRecord) {
    const struct {
        int screen;
        u16 x, y;
    } cases[] = {
        {1, 0, 0},    // the logo at the top-left corner
        {2, 8, 0},    // full frame pushed right: no whole-byte copy past the row
        {5, 0, 10},   // full frame pushed down: rows past 74 are dropped
        {1, 50, 70},  // small picture over the bottom-right corner
        {4, 60, 0},   // entirely in the columns past the picture area
        {3, 0, 80},   // entirely below the frame buffer
    };
    for (const auto& c : cases) {
        // A mixed pattern shows stray writes of either value.
        std::memset(fb, 0xa5, sizeof fb);
        u8 before[600];
        std::memcpy(before, fb, sizeof fb);
        const fp_bitmap& rec = *fp_60x75_table[c.screen];
        const u16 x0 = rec.x, y0 = rec.y;
        fp_update_at_position(c.screen, c.x, c.y);
        EXPECT_EQ(rec.x, x0);
        EXPECT_EQ(rec.y, y0);

        Picture p = picture(c.screen);
        for (u32 r = 0; r < 75; ++r) {
            for (u32 col = 0; col < 64; ++col) {
                bool want = (before[r * 8 + col / 8] >> (7 - col % 8)) & 1;
                // Clipping is at column 63, not 59: a 60-column picture at x = 8 keeps 56 columns,
                // and one at x = 60 still reaches the hidden columns of fb.
                if (col >= c.x && col < c.x + p.width && r >= c.y && r < c.y + p.height) {
                    want = p.dark[r - c.y][col - c.x];
                }
                ASSERT_EQ(fb_dark(col, r), want) << "screen " << c.screen << " at (" << c.x << ", "
                                                 << c.y << "): column " << col << " row " << r;
            }
        }
    }
}

TEST_F(FpTest, PictureWhosePixelDataWouldLeaveItsFileIsNotDrawn) {
    fp_bitmap& blank = *fp_60x75_table[2];
    const struct {
        u32 offset;
        bool drawn;
    } cases[] = {{62, true}, {63, false}, {53, false}, {0, false}, {0xfffffff0, false}};
    // Offset 62 ends exactly at the file's 662 bytes and 63 ends one past it. 53 and 0 would fit
    // but start inside the headers. 0xfffffff0 + 600 wraps to 584 in 32 bits, so a plain check of
    // the sum would let it pass.
    for (const auto& c : cases) {
        std::memset(fb, 0xff, sizeof fb);
        // With bmp already set the picture counts as loaded; a fresh load would put 62 back into
        // pixel_offset.
        blank.bmp = reinterpret_cast<u32>(buf_ptr[2]);
        blank.pixel_offset = c.offset;
        fp_update(2);
        // The picture's first eight pixels are light, so a cleared first byte shows that it was
        // drawn over the dark fill.
        EXPECT_EQ(fb[0] == 0, c.drawn) << "pixel offset " << c.offset;
        if (!c.drawn) {
            for (u8 b : fb) ASSERT_EQ(b, 0xff);
        }
    }
}

}  // namespace
