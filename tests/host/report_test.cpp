// Result lines, report lines, the bad-block notice and the progress line.
#include <gtest/gtest.h>

#include <string>

#include "board_fixture.h"
#include "engine/firmfl.h"

namespace {

// Prints through the output functions into the simulated UART and compares the exact text, line
// endings included. Each test walks a table or makes one call, and take() hands over the captured
// text and empties the buffer, so a case sees nothing of what the case before it printed.
class Report : public BoardTest {
protected:
    std::string take() {
        std::string s = board.uart.tx;
        board.uart.tx.clear();
        return s;
    }
};

TEST_F(Report, ResultLineForEveryKindOfCode) {
    // A code may print as text alone (-1), as number and text (-9) or as number alone (-24). The
    // last entry is the smallest int, whose magnitude no int can hold; 2147483648 is no int
    // literal either, hence the subtraction.
    const std::pair<int, const char*> cases[] = {
        {0, "\r\nprogram ok\r\n"},
        {-1, "\r\nfailed: (wrong magic number)!\r\n"},
        {-6, "\r\nfailed: (program image failed)!\r\n"},
        {-8, "\r\nfailed: (set ptb failed)!\r\n"},
        {-9, "\r\nfailed: (code -9, not written on this boot medium)!\r\n"},
        {-19, "\r\nfailed: (code -19, set meta failed)!\r\n"},
        {-26, "\r\nfailed: (code -26, cal short of space)!\r\n"},
        {-24, "\r\nfailed: (code -24)!\r\n"},
        {3, "\r\nfailed: (code 3)!\r\n"},
        {-2147483647 - 1, "\r\nfailed: (code -2147483648)!\r\n"},
    };
    for (const auto& [code, line] : cases) {
        output_failure(code);
        EXPECT_EQ(take(), line) << "code " << code;
    }
}

TEST_F(Report, ReportLineOnlyForANonZeroLengthField) {
    // The length field is the low 24 bits: 0x0b040000 leaves 0x040000 and prints, while 16 MiB is
    // 0x01000000 and leaves 0.
    const std::pair<u32, const char*> cases[] = {
        {0x00000100, "bld:\tsuccess\r\n"},
        {0x06001100, "bld:\t*** FAILED! ***\r\n"},
        {0x0b040000, "bld:\t*** FAILED! ***\r\n"},
        {0x06000000, ""},  // code set, length field 0
        {0x01000000, ""},  // an image of exactly 16 MiB
        {0, ""},
    };
    for (const auto& [status, line] : cases) {
        output_report("bld", status);
        EXPECT_EQ(take(), line) << std::hex << status;
    }
}

TEST_F(Report, BadBlockNoticeNamesTheClass) {
    // Kind 3 has the bits of both 1 and 2, and the initial class wins.
    const std::pair<u32, const char*> cases[] = {
        {1, "initial bad block. <block 17>\r\nTry next block...\r\n"},
        {3, "initial bad block. <block 17>\r\nTry next block...\r\n"},
        {2, "late developed bad block. <block 17>\r\nTry next block...\r\n"},
        {0, "other bad block. <block 17>\r\nTry next block...\r\n"},
    };
    for (const auto& [kind, line] : cases) {
        output_bad_block(17, kind);
        EXPECT_EQ(take(), line) << "kind " << kind;
    }
}

TEST_F(Report, ProgressLineEndsInACarriageReturnAlone) {
    EXPECT_EQ(output_progress(42, 7), 0);
    EXPECT_EQ(take(), "progress: 42%\r");
}

}  // namespace
