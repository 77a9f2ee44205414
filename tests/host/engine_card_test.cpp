// The engine's sector-media road on an SD/MMC boot through the real
// sector-media layer and host driver onto a simulated SDHC card: the body in
// chunks at the partition's first sector with the table at "ptb"'s, and the
// partition erase in runs of 256 zeroed sectors.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "card_fixture.h"
#include "engine_fixture.h"

namespace {

class EngineCard : public EngineTest {
protected:
    // The storage start-up of an SD/MMC boot, the card identified and the
    // layer holding these ranges.
    void start_on_card(const std::map<int, sm_partition>& ranges) {
        start(SDMMC_BOOT);
        sd.lay_out(ranges);
    }
    Bytes read_bytes(uint32_t sector, uint32_t bytes) const { return sd.read_bytes(sector, bytes); }
    std::vector<std::pair<uint32_t, uint32_t>> writes() const { return sd.transfers(false); }

    SimCard sd{board};
    sim::SdCard* card = sd.card;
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

// The first run covers the sector counts of every id up to "stg2" from
// sector 0, so a "stg2" placed below "stg" is zeroed with the rest; the
// sectors of "stg" are left as they were, also where a stored layout puts
// another partition behind "stg" and the sum reaches into it.
TEST_F(EngineCard, WholeCardEraseCoversStg2AndLeavesStg) {
    struct Case {
        const char* name;
        std::map<int, sm_partition> layout;
        std::vector<std::pair<uint32_t, uint32_t>> zeroed;  // {first sector, sectors}
        const char* progress;
    };
    const Case cases[] = {
        {"stg2 below stg",
         {{PART_BST, {0, 4}},
          {PART_BLD, {4, 100}},
          {PART_STG2, {104, 50}},
          {PART_STG, {154, 300}},
          {PART_PRF, {454, 50}},
          {PART_CAL, {504, 50}}},
         {{0, 154}, {454, 100}},
         "progress: 60%\rprogress: 100%\r"},
        {"raw behind stg",
         {{PART_BST, {0, 4}}, {PART_BLD, {4, 100}}, {PART_STG, {104, 300}}, {PART_RAW, {404, 50}}},
         {{0, 104}},
         "progress: 100%\r"},
    };
    start(SDMMC_BOOT);
    const Bytes kept(512, 0x5a);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sd.lay_out(c.layout);
        const sm_partition stg = c.layout.at(PART_STG);
        const uint32_t stg_sectors[] = {stg.start_sector, stg.start_sector + stg.sector_count / 2,
                                        stg.start_sector + stg.sector_count - 1};
        for (uint32_t s : {0u, 50u, 103u, 104u, 153u, 154u, 403u, 453u, 454u, 553u})
            card->write_sector(s, kept.data());
        for (uint32_t s : stg_sectors) card->write_sector(s, kept.data());
        EXPECT_EQ(flprog_erase_partition(PART_ALL), 0);
        EXPECT_EQ(board.uart.tx, std::string("erase all ... \r\nstage 2: sector-media...\r\n"
                                             "erase all partitions in sector-media except STG partition\r\n") +
                                     c.progress + "\r\ndone\r\n");
        for (uint32_t s : stg_sectors)
            EXPECT_EQ(read_bytes(s, 512), kept) << "stg sector " << s;
        for (const auto& [first, count] : c.zeroed)
            EXPECT_EQ(read_bytes(first, count * 512), Bytes(count * 512, 0)) << "from sector " << first;
    }
}

}  // namespace
