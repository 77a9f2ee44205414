// The real program image on the emulated board, as the front panel shows
// it: the LCD gets its contrast first, then one whole screen per display:
// the start screen, the blink of the logo once per attempted partition, and
// the end screen (a screen counts once every byte of the window has been
// written, so none leaves any of the power-up marker showing).
#include <gtest/gtest.h>

#include <string>

#include "emu/agent.h"
#include "board_file.h"

namespace {

using Screen = sim::St7585::Screen;

// Every dark pixel of a is dark in b.
bool inside(const Screen& a, const Screen& b) {
    for (size_t i = 0; i < a.px.size(); ++i) {
        if (a.px[i] && !b.px[i]) return false;
    }
    return true;
}

TEST(PanelOnTheBoard, ProgramShowsStartBlinkAndEndScreens) {
    emu::Agent agent;
    agent.load_file(board_file("flprog.bin"));
    emu::Stop stop = agent.run();
    ASSERT_EQ(stop.kind, emu::StopKind::Done) << emu::describe(stop);
    const sim::Board& board = agent.board();
    EXPECT_TRUE(board.violations.empty()) << board.violations.front();

    // Contrast first: extended set, voltage 10 << 2, basic set.
    ASSERT_GE(board.spi.transfers.size(), 3u);
    EXPECT_EQ(board.spi.transfers[0].frames, std::vector<uint16_t>{0x23});
    EXPECT_EQ(board.spi.transfers[1].frames, std::vector<uint16_t>{0xa8});
    EXPECT_EQ(board.spi.transfers[2].frames, std::vector<uint16_t>{0x22});

    const std::vector<Screen>& screens = board.lcd.screens;
    ASSERT_GE(screens.size(), 3u);
    const Screen& start = screens[0];
    const Screen& logo = screens[1];
    const Screen& end = screens.back();
    EXPECT_NE(start, logo);
    EXPECT_TRUE(inside(logo, start)) << "the blink leaves only the logo of the start screen";
    for (size_t i = 1; i + 1 < screens.size(); ++i) {
        EXPECT_EQ(screens[i], i % 2 ? logo : start) << "screen " << i;
    }
    EXPECT_NE(end, start);
    EXPECT_NE(end, logo);
    EXPECT_EQ(board.lcd.visible(), end);
}

}  // namespace
