// The engine's sector-media road on an SD/MMC boot through the real
// sector-media layer and host driver onto a simulated SDHC card: the body in
// chunks at the partition's first sector with the table at "ptb"'s, and the
// partition erase in runs of 256 zeroed sectors. The ranges are put into the
// layer as a layout would leave them; what the card holds is read back from
// the card model itself, what went over the bus from the host's record.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "engine_fixture.h"
#include "hal/crvhalmini.h"
#include "hal/pll.h"
#include "sdmmc/sdmmc.h"
#include "sdmmc/sm.h"

namespace {

constexpr uint32_t CARD_SECTORS = 2097152;  // 1 GiB

class EngineCard : public EngineTest {
protected:
    EngineCard() {
        std::memcpy(saved_freqs_, crv_clock_frequency_table, sizeof saved_freqs_);
        std::memcpy(saved_states_, crv_pll_state_table, sizeof saved_states_);
        *const_cast<sdmmc_card*>(sdmmc_get_card()) = sdmmc_card{};
        sector_mode = 0;
        sd_base = 0x60002000;
        sim::CardConfig c;
        c.type = sim::CardType::SDHC;
        c.sectors = CARD_SECTORS;
        card = &board.insert_card(3, c);
    }
    ~EngineCard() override {
        G_smdev = sm_device{};
        *const_cast<sdmmc_card*>(sdmmc_get_card()) = sdmmc_card{};
        sector_mode = 0;
        std::memcpy(crv_clock_frequency_table, saved_freqs_, sizeof saved_freqs_);
        std::memcpy(crv_pll_state_table, saved_states_, sizeof saved_states_);
    }

    // The storage start-up of an SD/MMC boot, the card identified and the
    // layer holding these ranges (every other one empty).
    void start_on_card(const std::map<int, sm_partition>& ranges) {
        start(SDMMC_BOOT);
        ASSERT_EQ(sdmmc_init(3, 0), 0) << board.uart.tx;
        G_smdev = sm_device{};
        for (const auto& [id, range] : ranges) G_smdev.part[id] = range;
        G_smdev.initialised = 1;
        G_smdev.slot = 3;
        G_smdev.sector_size = SM_SECTOR_SIZE;
        G_smdev.total_sectors = CARD_SECTORS;
        board.uart.tx.clear();
        board.sd0.transfers.clear();
    }

    Bytes read_bytes(uint32_t sector, uint32_t bytes) const {
        Bytes out;
        u8 raw[512];
        for (uint32_t s = sector; out.size() < bytes; ++s) {
            card->read_sector(s, raw);
            out.insert(out.end(), raw, raw + 512);
        }
        out.resize(bytes);
        return out;
    }
    // The data phases that wrote to the card: {first sector, sectors}.
    std::vector<std::pair<uint32_t, uint32_t>> writes() const {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const auto& t : board.sd0.transfers) {
            if (!t.read) out.push_back({t.arg, t.blocks});
        }
        return out;
    }

    sim::SdCard* card = nullptr;

private:
    u32 saved_freqs_[CRV_DIVIDER_ROWS];
    crv_pll_state saved_states_[CRV_PLL_IDS];
};

TEST_F(EngineCard, ProgrammingWritesTheBodyAndTheTableToTheCard) {
    start_on_card({{PART_PTB, {100, 512}}, {PART_BLD, {1000, 4096}}});
    Bytes img = make_image(20000);
    EXPECT_EQ(prog(PART_BLD, img), 0);
    EXPECT_EQ(board.uart.tx.find("program bld to SDMMC ...\r\nverifying"), 0u) << board.uart.tx;
    EXPECT_EQ(read_bytes(1000, 20000), body(img));
    Bytes table = read_bytes(100, 4096);
    EXPECT_EQ(Bytes(table.begin() + 28 * PART_BLD, table.begin() + 28 * PART_BLD + 28),
              want_entry(&img));

    // Without a layout every range is empty: nothing is written, and the
    // image counts as programmed.
    G_smdev = sm_device{};
    board.uart.tx.clear();
    board.sd0.transfers.clear();
    EXPECT_EQ(prog(PART_BLD, img), 0);
    EXPECT_TRUE(writes().empty());
}

TEST_F(EngineCard, PartitionIsZeroedInRunsOf256WithProgressLines) {
    start_on_card({{PART_PTB, {10, 512}}, {PART_SEC, {5000, 600}}});
    const Bytes old(512, 0x5a);
    for (uint32_t s = 5000; s < 5600; s += 97) card->write_sector(s, old.data());
    EXPECT_EQ(flprog_erase_partition(PART_SEC), 0);
    EXPECT_EQ(board.uart.tx.find("erase sec ... \r\nsector-media...\r\n"
                                 "progress: 42%\rprogress: 85%\rprogress: 100%\r\r\n"),
              0u)
        << board.uart.tx;
    const auto w = writes();
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(w[0], std::make_pair(5000u, 256u));
    EXPECT_EQ(w[1], std::make_pair(5256u, 256u));
    EXPECT_EQ(w[2], std::make_pair(5512u, 88u));
    EXPECT_EQ(read_bytes(5000, 600 * 512), Bytes(600 * 512, 0));
    // The entry is emptied in the table on the card.
    Bytes table = read_bytes(10, 4096);
    EXPECT_EQ(Bytes(table.begin() + 28 * PART_SEC, table.begin() + 28 * PART_SEC + 28),
              want_entry(nullptr));
}

TEST_F(EngineCard, WholeCardEraseLeavesStg) {
    start_on_card({{PART_BST, {0, 4}},
                   {PART_BLD, {4, 100}},
                   {PART_STG, {104, 300}},
                   {PART_PRF, {404, 50}},
                   {PART_CAL, {454, 50}}});
    const Bytes kept(512, 0x5a);
    card->write_sector(200, kept.data());
    for (uint32_t s : {0u, 50u, 103u, 404u, 503u}) card->write_sector(s, kept.data());
    EXPECT_EQ(flprog_erase_partition(PART_ALL), 0);
    EXPECT_EQ(board.uart.tx,
              "erase all ... \r\nstage 2: sector-media...\r\n"
              "erase all partitions in sector-media except STG partition\r\n"
              "progress: 50%\rprogress: 100%\r\r\n"
              "done\r\n");
    EXPECT_EQ(read_bytes(200, 512), kept);
    EXPECT_EQ(read_bytes(404, 100 * 512), Bytes(100 * 512, 0));
    EXPECT_EQ(read_bytes(0, 104 * 512), Bytes(104 * 512, 0));
}

}  // namespace
