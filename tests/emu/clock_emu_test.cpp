// The clock test image run by the agent: the clock/reset layer built for the
// board (software floating point) must give the numbers that the host build
// gives, and its reset pulse and delays must hold on the board's counter.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "emu/agent.h"
#include "tests/board/clock_vectors.h"

namespace {

// The clock test image lies beside the bring-up image in the board build.
std::string clocktest_path() {
    std::string path = BRINGUP_IMAGE;
    return path.substr(0, path.rfind('/') + 1) + "clocktest.bin";
}

bool has_line(const std::string& console, const std::string& line) {
    return console.find("\r\n" + line + "\r\n") != std::string::npos;
}

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

class ClockImage : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::ifstream in(clocktest_path(), std::ios::binary);
        std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        if (image.size() < emu::HEAD_SIZE) return;
        agent_ = new emu::Agent();
        agent_->load(image);
        agent_->run();
    }
    static void TearDownTestSuite() {
        delete agent_;
        agent_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(agent_, nullptr)
            << clocktest_path() << " is missing: build the board image first (make board)";
        ASSERT_EQ(agent_->stop().kind, emu::StopKind::Done) << emu::describe(agent_->stop());
    }
    static const std::string& console() { return agent_->board().uart.tx; }

    static emu::Agent* agent_;
};

emu::Agent* ClockImage::agent_ = nullptr;

TEST_F(ClockImage, CorePllReadOutsMatchTheHostBuild) {
    for (unsigned i = 0; i < clock_vectors::CORE_PLL_COUNT; ++i) {
        const auto& v = clock_vectors::CORE_PLL[i];
        std::string line = "pll " + std::to_string(i) + ": " + hex(v.core_hz) + " " +
                           hex(v.apb_hz) + " " + hex(v.vco_hz);
        EXPECT_TRUE(has_line(console(), line)) << "want \"" << line << "\" in\n" << console();
    }
}

TEST_F(ClockImage, ClocksBootMediumAndTimingOnTheEmulatedBoard) {
    EXPECT_TRUE(has_line(console(), "boot: 00000001"));
    EXPECT_TRUE(has_line(console(), "uart: 24000000"));
    EXPECT_TRUE(has_line(console(), "sd: 48000000"));
    EXPECT_TRUE(has_line(console(), "ssi: 13500000"));
    // 432 MHz core clock: period 2 ns.
    EXPECT_TRUE(has_line(console(), "timing: 00000008 00000007 0000001e 00000031 00000001"));
    EXPECT_TRUE(has_line(console(), "clock test done"));
    EXPECT_EQ(agent_->board().uart.divisor(), 13u);
    EXPECT_TRUE(agent_->board().violations.empty()) << agent_->board().violations.front();
}

TEST_F(ClockImage, FlashIoResetPulseLasts3msOnTheCounter) {
    auto w = agent_->board().rct.writes_to(sim::Rct::BLOCK_RESET);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].value, 15u);
    EXPECT_EQ(w[1].value, 0u);
    uint64_t ticks = w[1].ns * 24 / 1000 - w[0].ns * 24 / 1000;
    EXPECT_GE(ticks, 72000u);
    EXPECT_LE(ticks, 72002u);
}

}  // namespace
