// The real program image booted from an SD/MMC card on the emulated board.
// The update sequence starts the sector-media layer without a slot, so no
// card is ever identified and every sector range stays empty: each
// partition-table and meta read goes to sector 0 through the first host in
// its start-up state, and fails with the host's command time-out; the
// bootstrap is not written on this boot medium; the run reaches its
// breakpoint.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "emu/agent.h"
#include "board_file.h"

namespace {

std::vector<uint8_t> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

constexpr int BST = 0;
constexpr int FIRST_MEDIA = 15;  // "raw" to "cal"

TEST(SdBoot, ReachesTheBreakpointWithEveryCardReadFailingAtSectorZeroOfTheFirstHost) {
    std::vector<uint8_t> image = slurp(board_file("flprog.bin"));
    ASSERT_GE(image.size(), emu::HEAD_SIZE) << "build the board images first (make board)";
    const struct {
        const char* name;
        bool card;  // an SDHC card in slot 3, which the program never identifies
    } cases[] = {{"no card", false}, {"card in slot 3", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emu::Options options;
        options.boot_straps = emu::BOOT_STRAPS_SD;
        if (c.card) options.cards.push_back({3, sim::CardConfig{}});
        std::string console;
        options.console = [&console](uint8_t b) { console += static_cast<char>(b); };
        emu::Agent agent(options);
        agent.load(image);
        emu::Stop stop = agent.run();
        ASSERT_EQ(stop.kind, emu::StopKind::Done) << emu::describe(stop) << "\n" << console;
        EXPECT_TRUE(agent.board().violations.empty()) << agent.board().violations[0];

        // Every table and meta read fails with the host's command time-out
        // (error status bit 0), and says which record it was.
        const std::string failed = "sdmmc_read_sector() failed (0x00000001)\r\n";
        const size_t ptb = count(console, failed + "Get ptb failed\r\n");
        const size_t meta = count(console, failed + "Get meta failed\r\n");
        EXPECT_GE(ptb, 1u);
        EXPECT_GE(meta, 1u);
        EXPECT_EQ(count(console, failed), ptb + meta) << console;
        EXPECT_EQ(count(console, "sdmmc_command("), 0u) << "no command of identification";
        // The bootstrap: the code the sequence gives a sector-media boot.
        EXPECT_NE(console.find("failed: (code -9, not written on this boot medium)!\r\n"),
                  std::string::npos)
            << console;

        // On the bus: only the reads, multi-block from byte address 0 of the
        // first host, none answered; the second host never hears a command.
        const sim::SdHost& host0 = agent.board().sd0;
        ASSERT_EQ(host0.commands.size(), ptb + meta);
        for (const sim::SdHost::Command& cmd : host0.commands) {
            EXPECT_EQ(cmd.index, 18u);
            EXPECT_EQ(cmd.arg, 0u);
            EXPECT_FALSE(cmd.answered);
        }
        EXPECT_TRUE(agent.board().sd1.commands.empty());
        if (c.card) {
            EXPECT_EQ(agent.board().card_in(3)->state(), sim::SdCard::IDLE);
            EXPECT_EQ(agent.board().card_in(3)->data_transfers, 0u);
        }

        // The result block: the bootstrap's code 9, empty media partitions.
        std::vector<uint32_t> result = agent.result_block();
        ASSERT_EQ(result.size(), 22u);
        EXPECT_EQ(result[2 + BST] >> 24, 9u);
        for (int id = FIRST_MEDIA; id < 20; ++id) EXPECT_EQ(result[2 + id], 0u) << id;
        EXPECT_EQ(stop.flash_ops, agent.board().flash_ops.count());
    }
}

}  // namespace
