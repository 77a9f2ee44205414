/*
 * Exercises the UART driver's output, line settings, byte input, block and line readers and escape
 * wait against a simulated board. Tests inject bytes into the model's receive queue, call the
 * driver and compare its results with the text, access widths or register writes the model
 * recorded. Timer ticks, late bytes and vanishing bytes come from a hook run at line status reads,
 * so a wait ends after a known number of polls. A hook stays in place until another is assigned,
 * and sent text and waiting bytes persist too, so tests with several cases clear or replace them
 * between steps.
 */
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bld/timer.h"
#include "bld/uart.h"
#include "board_fixture.h"

namespace {

using sim::Uart;

// The tests compare the whole mask for equality, so an access of the other width fails them even
// if the right one was used as well.
constexpr unsigned BYTE = 1u << 1;  // access-width bits of the UART model
constexpr unsigned WORD = 1u << 4;

class UartTest : public BoardTest {
protected:
    // The tick counts belong to the driver, not to the fixture object, so ticks left by an earlier
    // test would otherwise shorten the time limits here.
    UartTest() {
        for (u32 id = 1; id <= 3; ++id) timer_reset_count(id);
    }

    // Lets one tick of timer `id` pass at every line status read.
    void tick_while_polling(u32 id) {
        // The handler is called directly, with no interrupt raised. A driver loop that polls the
        // status therefore sees its count rise by one per poll.
        board.uart.on_status_read = [id] {
            if (id == 1) timer1_handler();
            else timer2_handler();
        };
    }

    // Makes the waiting bytes vanish at line status read number `read`,
    // counting only the reads made once the console shows `sent`: the second
    // such read falls between the driver's "a byte waits" and its read.
    void drop_bytes_at_status_read(int read, std::string sent = "") {
        // The lambda is mutable so that its read count survives between calls. The bytes are
        // dropped on exactly one read, and reads made while the console shows anything other than
        // `sent` are not counted.
        board.uart.on_status_read = [this, read, sent, reads = 0]() mutable {
            if (board.uart.tx == sent && ++reads == read) board.uart.rx.clear();
        };
    }
    // This fits only while nothing has been sent, because the default `sent` is the empty string.
    void drop_byte_after_first_status() { drop_bytes_at_status_read(2); }
};

// ---- output ----------------------------------------------------------------

TEST_F(UartTest, PutdecPrintsDecimalOrQuestionMarkAboveOneBillion) {
    // One billion is the last value printed in digits. 1020304 checks that inner zeros are kept
    // although leading ones are not printed.
    const std::pair<u32, const char*> cases[] = {
        {0, "0"},
        {7, "7"},
        {100, "100"},
        {1020304, "1020304"},
        {999999999, "999999999"},
        {1000000000, "1000000000"},
        {1000000001, "?"},
        {0xffffffff, "?"},
    };
    for (const auto& [v, text] : cases) {
        board.uart.tx.clear();
        uart_putdec(v);
        EXPECT_EQ(board.uart.tx, text) << "uart_putdec(" << v << ")";
    }
}

// Wider arguments are cut to their low byte: 0x1234ff0a prints as "0a", and 0x141 goes out as
// 0x41, which is "A".
TEST_F(UartTest, HexOutputHasFixedWidthLowercaseDigits) {
    uart_puthex(0);
    EXPECT_EQ(board.uart.tx, "00000000");
    board.uart.tx.clear();
    uart_puthex(0xabcdef01);
    EXPECT_EQ(board.uart.tx, "abcdef01");
    board.uart.tx.clear();
    uart_putbyte(0x1234ff0a);
    EXPECT_EQ(board.uart.tx, "0a");
    board.uart.tx.clear();
    uart_putchar(0x141);
    EXPECT_EQ(board.uart.tx, "A");
}

// Null and empty strings both return 0 without a single register write. A newline goes out alone,
// with no carriage return added, so the count equals the string's length.
TEST_F(UartTest, PutstrSendsBytesUnchangedAndReturnsTheCount) {
    EXPECT_EQ(uart_putstr(nullptr), 0);
    EXPECT_EQ(uart_putstr(""), 0);
    EXPECT_EQ(board.uart.tx, "");
    EXPECT_TRUE(board.uart.writes.empty());

    EXPECT_EQ(uart_putstr("a\nb"), 3);
    EXPECT_EQ(board.uart.tx, "a\nb");
}

TEST_F(UartTest, OutputWaitsForTheTransmitterBeforeEachByte) {
    uart_putstr("hello");
    uart_puthex(0x12);
    uart_putdec(42);
    EXPECT_EQ(board.uart.tx, "hello0000001242");
    EXPECT_TRUE(board.violations.empty()) << board.violations.front();
    // The text has 5 + 8 + 2 = 15 characters. The driver waits before a byte and not after the
    // last one, so only 14 character times must have passed.
    EXPECT_GE(board.time.now_ns(), 14 * Uart::CHAR_NS);
    EXPECT_EQ(board.uart.data_widths, BYTE);
    EXPECT_EQ(board.uart.status_widths, BYTE);
}

// ---- line settings ---------------------------------------------------------

TEST(UartDivisor, RoundsHalfUp) {
    // One divisor step is 1843200 Hz, as the fourth row shows. 24883200 / 1843200 is exactly 13.5
    // and goes up to 14, while one hertz less stays at 13.
    const std::pair<u32, u32> cases[] = {
        {24000000, 13},  // 13.02
        {24883200, 14},  // exactly 13.5
        {24883199, 13},  // just below 13.5
        {1843200, 1},
        {921600, 1},     // 0.5
        {0, 0},
    };
    for (const auto& [hz, divisor] : cases) EXPECT_EQ(uart_divisor(hz), divisor) << hz << " Hz";
}

TEST_F(UartTest, InitProgramsDivisorThenEightNoneOne) {
    uart_init();
    EXPECT_EQ(board.rct.uart_hz(), 24000000u);  // set by uart_init, not the board's reset value
    std::vector<std::pair<u32, u32>> writes;
    for (const auto& w : board.uart.writes) writes.push_back({w.off, w.value});
    const u32 divisor = 13;
    // Order matters: 0x80 in LCR opens the divisor latch, so the next two writes load the
    // divisor's low and high bytes. The final 0x03 closes the latch and selects the 8N1 format.
    // Were DATA written with the latch closed, 13 would be sent as a character.
    const std::vector<std::pair<u32, u32>> expected = {
        {Uart::LCR, 0x80}, {Uart::DATA, divisor}, {Uart::DLH, 0}, {Uart::LCR, 0x03}};
    EXPECT_EQ(writes, expected);

    // The latch is closed again: output goes to the line, not the divisor.
    uart_putstr("ok");
    EXPECT_EQ(board.uart.tx, "ok");
    EXPECT_EQ(board.uart.dll, divisor);
}

// ---- byte input ------------------------------------------------------------

TEST_F(UartTest, ReadReportsEachByteAsUnsignedAndMinusOneWhenNoneWaits) {
    EXPECT_EQ(uart_poll(), 0);
    EXPECT_EQ(uart_read(), -1);
    // The length is given because the string holds a NUL. 0xff must not come back as -1, nor may a
    // zero byte be mistaken for an empty queue.
    board.uart.inject(std::string("\xff\x00", 2));
    EXPECT_EQ(uart_poll(), 1);
    EXPECT_EQ(board.uart.rx.size(), 2u);  // poll leaves the byte waiting
    EXPECT_EQ(uart_read(), 0xff);
    EXPECT_EQ(uart_read(), 0);
    EXPECT_EQ(uart_read(), -1);
}

TEST_F(UartTest, FlushInputDropsEveryWaitingByte) {
    board.uart.inject("abc");
    uart_flush_input();
    EXPECT_TRUE(board.uart.rx.empty());
    EXPECT_EQ(uart_poll(), 0);
}

TEST_F(UartTest, GetcharWaitsForALateByteUsingByteAccesses) {
    board.uart.on_status_read = [this, reads = 0]() mutable {
        // The byte turns up only at the 50th status read, so uart_getchar has to keep polling to
        // get it.
        if (++reads == 50) board.uart.inject("q");
    };
    u8 c = 0;
    uart_getchar(&c);
    EXPECT_EQ(c, 'q');
    EXPECT_EQ(board.uart.data_widths, BYTE);
    EXPECT_EQ(board.uart.status_widths, BYTE);
}

TEST_F(UartTest, PollingInputRoutinesUseWordAccesses) {
    board.uart.inject("abcd");
    uart_poll();
    uart_read();
    // Room for one byte makes the block reader return after taking "b". The flush then still has
    // "c" and "d" to read.
    u8 buf[1];
    uart_getblock(buf, 1, 0);
    uart_flush_input();
    EXPECT_EQ(board.uart.data_widths, WORD);
    EXPECT_EQ(board.uart.status_widths, WORD);
}

// ---- block reader ----------------------------------------------------------

TEST_F(UartTest, GetblockStoresEveryByteUnchanged) {
    // These are bytes that a line reader could treat specially, with a NUL among them, hence the
    // explicit length. The block reader must neither interpret nor echo them.
    const std::string input("\r\0\n\x1b\b\xff", 6);
    board.uart.inject(input);
    u8 buf[6] = {};
    EXPECT_EQ(uart_getblock(buf, 6, 0), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), input);
    EXPECT_EQ(board.uart.tx, "");
}

TEST_F(UartTest, GetblockWithNoRoomReturnsZeroAndReadsNothing) {
    board.uart.inject("x");
    u8 buf[1] = {0x55};
    EXPECT_EQ(uart_getblock(buf, 0, 0), 0);
    // A negative length counts as no room, just like zero.
    EXPECT_EQ(uart_getblock(buf, -3, 0), 0);
    EXPECT_EQ(buf[0], 0x55);
    EXPECT_EQ(board.uart.rx.size(), 1u);
}

TEST_F(UartTest, GetblockTimeOutEndsOnceTheTicksExceedTheLimit) {
    board.uart.inject("ab");
    tick_while_polling(1);
    u8 buf[5] = {};
    // A time-out is not an error: the call returns the number of bytes stored so far. Ticks also
    // pass during the polls that fetch "a" and "b".
    EXPECT_EQ(uart_getblock(buf, 5, 1), 2);
    EXPECT_EQ(std::memcmp(buf, "ab", 2), 0);
    EXPECT_EQ(timer_get_count(1), 11u);  // a limit of 10 ticks, exceeded
}

TEST_F(UartTest, GetblockWithoutTimeLimitWaitsPastAnyTickCount) {
    // A limit of 0 means no limit. By the time the byte arrives 500 ticks have passed, against the
    // 10 that a limit of 1 allows.
    board.uart.on_status_read = [this, reads = 0]() mutable {
        timer1_handler();
        if (++reads == 500) board.uart.inject("z");
    };
    u8 buf[1] = {};
    EXPECT_EQ(uart_getblock(buf, 1, 0), 1);
    EXPECT_EQ(buf[0], 'z');
}

TEST_F(UartTest, GetblockReportsAVanishedByte) {
    board.uart.inject("a");
    drop_byte_after_first_status();
    u8 buf[2] = {};
    // The status reported a byte but the read found none. This gives -1, unlike a time-out, which
    // returns the count.
    EXPECT_EQ(uart_getblock(buf, 2, 0), -1);
}

// ---- line editor -----------------------------------------------------------

struct LineCase {
    const char* name;
    std::string input;
    // The length includes the place for the NUL, so 4 leaves room for three characters.
    int len;
    int result;
    std::string line;  // buffer contents up to and including the NUL
    std::string echo;
};

// In "ab\bc\r" the backspace removes "b" and echoes "\b \b" to wipe it from the screen, then "c"
// takes its place, giving a result of 2. Either line end is echoed as "\r\n", but a line ended by
// a full buffer echoes no line end.
const LineCase GETCMD_CASES[] = {
    {"full buffer ends the line", "abcd", 4, 3, std::string("abc\0", 4), "abc"},
    {"backspace edits", "ab\bc\r", 8, 2, std::string("ac\0", 3), "ab\b \bc\r\n"},
    {"backspace at start ignored", "\b\bx\n", 8, 1, std::string("x\0", 2), "x\r\n"},
    {"empty line", "\r", 8, 0, std::string("\0", 1), "\r\n"},
    {"control byte kept", "\x01\x1b\r", 8, 2, std::string("\x01\x1b\0", 3), "\x01\x1b\r\n"},
};

TEST_F(UartTest, GetcmdEditsAndEchoesTheLine) {
    for (const LineCase& c : GETCMD_CASES) {
        SCOPED_TRACE(c.name);
        // The full-buffer case leaves its "d" unread, which would otherwise become the first byte
        // of the next case.
        board.uart.rx.clear();
        board.uart.tx.clear();
        board.uart.inject(c.input);
        char buf[8];
        // The filler makes the comparison below prove that the driver wrote the NUL itself.
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(uart_getcmd(buf, c.len, 0), c.result);
        EXPECT_EQ(std::string(buf, c.line.size()), c.line);
        EXPECT_EQ(board.uart.tx, c.echo);
    }
}

TEST_F(UartTest, GetcmdStopsAtAFullBufferWithoutReadingFurther) {
    board.uart.inject("abcd\r");
    char buf[4];
    EXPECT_EQ(uart_getcmd(buf, 4, 0), 3);
    EXPECT_EQ(board.uart.rx.size(), 2u);  // "d\r" left for the next read
}

TEST_F(UartTest, GetcmdWithNoRoomLeavesBufferUntouched) {
    board.uart.inject("a\r");
    char buf[1] = {'#'};
    // A length of 1 has room for the NUL alone. It is treated as no room, and not even the NUL is
    // stored.
    EXPECT_EQ(uart_getcmd(buf, 1, 0), 0);
    EXPECT_EQ(uart_getcmd(buf, 0, 0), 0);
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(board.uart.tx, "");
}

TEST_F(UartTest, GetcmdTimeOutTerminatesWhatWasTyped) {
    board.uart.inject("ab");
    tick_while_polling(1);
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(uart_getcmd(buf, 8, 2), 2);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(board.uart.tx, "ab");  // no line end on a time-out
}

TEST_F(UartTest, GetcmdVanishedByteEndsWithNewlineAndMinusOne) {
    board.uart.inject("a");
    drop_byte_after_first_status();
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    // The failure sends a bare "\n", not the "\r\n" of a finished line, and still terminates the
    // buffer.
    EXPECT_EQ(uart_getcmd(buf, 8, 0), -1);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(board.uart.tx, "\n");

    // Mid-line: the NUL goes behind what was stored.
    board.uart.tx.clear();
    board.uart.inject("ab");
    drop_bytes_at_status_read(2, "a");  // behind the echo of "a"
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(uart_getcmd(buf, 8, 0), -1);
    EXPECT_EQ(std::string(buf, 2), std::string("a\0", 2));
    EXPECT_EQ(board.uart.tx, "a\n");
}

// ---- silent line reader ----------------------------------------------------

const LineCase GETSTR_CASES[] = {
    {"leading line ends skipped", "\r\nxy\nz", 8, 2, std::string("xy\0", 3), ""},
    {"backspace is data", "a\bb\r", 8, 3, std::string("a\bb\0", 4), ""},
    {"full buffer ends the line", "abcd", 4, 3, std::string("abc\0", 4), ""},
};

// The sent text is not cleared between cases because nothing may be sent in any of them. Unlike
// uart_getcmd, this reader skips leading line ends and stores a backspace as data.
TEST_F(UartTest, GetstrReadsTheLineSilently) {
    for (const LineCase& c : GETSTR_CASES) {
        SCOPED_TRACE(c.name);
        board.uart.rx.clear();
        board.uart.inject(c.input);
        char buf[8];
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(uart_getstr(buf, c.len, 0), c.result);
        EXPECT_EQ(std::string(buf, c.line.size()), c.line);
        EXPECT_EQ(board.uart.tx, c.echo);
    }
}

TEST_F(UartTest, GetstrFailuresAndTimeOutsSendNothing) {
    char buf[8];
    board.uart.inject("a");
    drop_byte_after_first_status();
    EXPECT_EQ(uart_getstr(buf, 8, 0), -1);
    EXPECT_EQ(buf[0], '\0');

    board.uart.inject("ab");
    // With no echo, all status reads count: 1 and 2 belong to "a", 3 reports "b" waiting and 4
    // finds it gone.
    drop_bytes_at_status_read(4);
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(uart_getstr(buf, 8, 0), -1);
    EXPECT_EQ(std::string(buf, 2), std::string("a\0", 2));

    // The two leading line ends are skipped and not counted, so the time-out returns 1 for "k".
    board.uart.inject("\r\rk");
    tick_while_polling(1);
    EXPECT_EQ(uart_getstr(buf, 8, 1), 1);
    EXPECT_STREQ(buf, "k");
    EXPECT_EQ(board.uart.tx, "");
}

// Each reader starts its own time limit: ticks counted before the call do
// not count against it, and the count is reset even when there is no room.
TEST_F(UartTest, ReadersResetTimer1sCountBeforeAnythingElse) {
    const struct {
        const char* name;
        int (*read)(char*, int, int);
        // This is the largest length that leaves no room for data: 0 for the block reader, 1 for
        // the line readers, whose NUL needs a place.
        int no_room;
    } readers[] = {
        {"uart_getblock",
         [](char* b, int l, int t) { return uart_getblock(reinterpret_cast<u8*>(b), l, t); }, 0},
        {"uart_getcmd", uart_getcmd, 1},
        {"uart_getstr", uart_getstr, 1},
    };
    tick_while_polling(1);
    for (const auto& r : readers) {
        SCOPED_TRACE(r.name);
        char buf[4];
        board.uart.rx.clear();
        for (int i = 0; i < 50; ++i) timer1_handler();  // 5 s gone already
        board.uart.inject("xyz");
        // All three give 3 by different ways: the line readers fill their buffer, while the block
        // reader has a fourth place free and times out.
        EXPECT_EQ(r.read(buf, 4, 1), 3);
        EXPECT_EQ(std::string(buf, 3), "xyz");

        for (int i = 0; i < 50; ++i) timer1_handler();
        EXPECT_EQ(r.read(buf, r.no_room, 1), 0);
        // As any status read would add a tick, 0 also shows that the driver did not poll after the
        // reset.
        EXPECT_EQ(timer_get_count(1), 0u);
    }
}

// ---- escape wait -----------------------------------------------------------

TEST_F(UartTest, WaitEscapeWithZeroTimeReturnsAtOnce) {
    board.uart.inject("\r");
    EXPECT_EQ(uart_wait_escape(0), 0);
    EXPECT_EQ(board.timers.control & 0xf0, 0u);
    // With no time to wait, even a waiting line end is neither reported nor consumed.
    EXPECT_EQ(board.uart.rx.size(), 1u);
}

TEST_F(UartTest, WaitEscapeDropsOtherBytesUntilALineEndOrEscape) {
    // The second member is the number of bytes left unread. The last literal is split because
    // "\x1bd" would be read as one longer hex escape.
    const std::pair<const char*, size_t> cases[] = {{"xy\r", 0}, {"\n", 0}, {"abc\x1b" "d", 1}};
    for (const auto& [input, left] : cases) {
        SCOPED_TRACE(input);
        board.uart.rx.clear();
        board.uart.inject(input);
        EXPECT_EQ(uart_wait_escape(100), 1);
        EXPECT_EQ(board.uart.rx.size(), left);
        EXPECT_EQ(board.timers.control & 0xf0, 0u) << "timer 2 left running";
    }
}

TEST_F(UartTest, WaitEscapeTimesOutAfterTheMillisecondTicksWithTimer2Running) {
    board.timers.control = 0x5;  // timer 1 running: must stay so
    unsigned polls_while_running = 0;
    board.uart.on_status_read = [&] {
        if ((board.timers.control & 0xf0) == 0x50) ++polls_while_running;
        timer2_handler();
    };
    // Without a reset inside uart_wait_escape, these 100 ticks would already be past the limit of
    // 5.
    for (int i = 0; i < 100; ++i) timer2_handler();  // an earlier wait's ticks
    EXPECT_EQ(uart_wait_escape(5), 0);
    // The wait ends when the count equals the limit, whereas the block reader goes on until its
    // limit is exceeded.
    EXPECT_EQ(timer_get_count(2), 5u);  // returns as the count reaches the limit
    EXPECT_EQ(polls_while_running, 5u);
    EXPECT_EQ(board.timers.control, 0x5u);
}

}  // namespace
