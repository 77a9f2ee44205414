// Whole-firmware programming and the restore of a partition from a body in
// RAM on an SD/MMC boot, through the real sector-media layer and host driver
// onto a simulated card laid out from the fixed sizes: what the card holds
// afterwards is read back from the card model itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/firmware.h"
#include "firmware_blob.h"
#include "hal/crvhalmini.h"
#include "hal/pll.h"
#include "hal/rct.h"
#include "records_fixture.h"
#include "sdmmc/sdmmc.h"
#include "sdmmc/sm.h"

namespace {

using firmware_blob::Blob;
using firmware_blob::body;
using firmware_blob::full_blob;
using firmware_blob::make_image;

constexpr unsigned SLOT = 3;
constexpr u32 CARD_SECTORS = 2097152;  // 1 GiB SDHC

class FirmwareCard : public RecordsTest {
protected:
    FirmwareCard() {
        // The clock HAL's state that identification changes is put back
        // afterwards, as is the driver's and the layer's.
        std::memcpy(saved_freqs_, crv_clock_frequency_table, sizeof saved_freqs_);
        std::memcpy(saved_states_, crv_pll_state_table, sizeof saved_states_);
        *const_cast<sdmmc_card*>(sdmmc_get_card()) = sdmmc_card{};
        sector_mode = 0;
        sd_base = 0x60002000;
        for (u32& code : g_part_dev) code = MEDIA_SECTOR;
        board.rct.sys_config = 1u << 18;  // SD/MMC boot
        sim::CardConfig c;
        c.type = sim::CardType::SDHC;
        c.sectors = CARD_SECTORS;
        card = &board.insert_card(SLOT, c);
    }
    ~FirmwareCard() override {
        G_smdev = sm_device{};
        *const_cast<sdmmc_card*>(sdmmc_get_card()) = sdmmc_card{};
        sector_mode = 0;
        std::memcpy(crv_clock_frequency_table, saved_freqs_, sizeof saved_freqs_);
        std::memcpy(crv_pll_state_table, saved_states_, sizeof saved_states_);
    }
    void SetUp() override {
        RecordsTest::SetUp();
        ASSERT_EQ(sm_dev_init_flprog(SLOT), 0) << console();
        board.uart.tx.clear();
    }

    // `bytes` bytes of the card from `sector` on, as the card holds them.
    std::vector<u8> on_card(u32 sector, u32 bytes) const {
        std::vector<u8> out;
        u8 raw[512];
        for (u32 s = sector; out.size() < bytes; ++s) {
            card->read_sector(s, raw);
            out.insert(out.end(), raw, raw + 512);
        }
        out.resize(bytes);
        return out;
    }
    static u32 first(int id) { return G_smdev.part[id].start_sector; }
    static std::vector<u8> entry_header(int id) {
        part_table t;
        EXPECT_GE(flprog_get_part_table(&t), 0);
        return std::vector<u8>(t.entry[id].header, t.entry[id].header + 24);
    }
    static void place_body(const std::vector<u8>& img) {
        std::memcpy(reinterpret_cast<u8*>(le32_get(img.data() + IH_MEM_ADDR)),
                    img.data() + IMAGE_HEADER_SIZE, img.size() - IMAGE_HEADER_SIZE);
    }
    static u32 log_word(int id, size_t offset) {
        return le32_get(reinterpret_cast<const u8*>(&fw_prog_log.entry[id]) + offset);
    }

    sim::SdCard* card = nullptr;

private:
    u32 saved_freqs_[CRV_DIVIDER_ROWS];
    crv_pll_state saved_states_[CRV_PLL_IDS];
};

TEST_F(FirmwareCard, WholeFirmwareIsStoredByteExactWithTheBootParametersInSectorOne) {
    // Bodies of several 16 KiB chunks with odd tails.
    const Blob b = full_blob(500);
    ASSERT_EQ(prog_firmware(b.bytes.data(), static_cast<u32>(b.bytes.size())), 0) << console();
    for (int id = PART_BLD; id < FIRMWARE_PARTS; ++id) {
        if (id == PART_PBA || id == PART_RMD) continue;  // no sectors of their own
        const std::vector<u8>& img = b.images[id];
        EXPECT_EQ(on_card(first(id), static_cast<u32>(img.size()) - IMAGE_HEADER_SIZE), body(img))
            << g_part_str[id];
        EXPECT_EQ(entry_header(id), std::vector<u8>(img.begin(), img.begin() + 24)) << g_part_str[id];
    }
    // The bootstrap is not written; sector 1 describes "bld".
    EXPECT_EQ(on_card(0, 512), std::vector<u8>(512, 0));
    const std::vector<u8> params = on_card(1, 512);
    EXPECT_EQ(le32_get(&params[0]), BOOT_PARAM_MAGIC);
    EXPECT_EQ(le32_get(&params[8]), BOOT_PARAM_VERSION);
    EXPECT_EQ(le32_get(&params[112]), first(PART_BLD));
    EXPECT_EQ(le32_get(&params[116]), G_smdev.part[PART_BLD].sector_count);
    EXPECT_EQ(le32_get(&params[120]), 0xc0000000u);
    EXPECT_NE(console().find("program sm boot parameters\r\ndone\r\n"), std::string::npos)
        << console();
    EXPECT_NE(console().find("\r\n------ Report ------\r\nbst:\tsuccess\r\nbld:\tsuccess\r\n"),
              std::string::npos)
        << console();
}

TEST_F(FirmwareCard, RestoreStoresTheBodyByteExactAndACrcErrorFailsIt) {
    const std::vector<u8> img = make_image(3 * 16384 + 100, 5);
    place_body(img);
    ASSERT_EQ(flprog_prog_bak_to_orig(PART_DSP, img.data()), 0) << console();
    EXPECT_EQ(on_card(first(PART_DSP), static_cast<u32>(img.size()) - IMAGE_HEADER_SIZE), body(img));
    EXPECT_EQ(entry_header(PART_DSP), std::vector<u8>(img.begin(), img.begin() + 24));
    EXPECT_EQ(console().rfind("program dsp to SDMMC ...\r\n", 0), 0u) << console();
    EXPECT_EQ(log_word(PART_DSP, 4), 0u) << "status";

    // The card's CRC error on the read-back of the first chunk: that chunk
    // fails its verification, and the restore is recorded as failed.
    const std::vector<u8> other = make_image(3 * 16384 + 100, 8);
    place_body(other);
    card->faults.crc_error_on = static_cast<unsigned>(card->data_transfers) + 2;
    board.uart.tx.clear();
    EXPECT_EQ(flprog_prog_bak_to_orig(PART_DSP, other.data()), -1);
    EXPECT_NE(console().find("sdmmc_read_sector() failed (0x00000020)\r\n"), std::string::npos)
        << console();
    EXPECT_NE(console().find(" ... failed in read back\r\n"), std::string::npos) << console();
    EXPECT_EQ(static_cast<s32>(log_word(PART_DSP, 4)), -1);
    EXPECT_EQ(log_word(PART_DSP, 8), 1u) << "failed_count";
    EXPECT_EQ(on_card(first(PART_DSP), static_cast<u32>(other.size()) - IMAGE_HEADER_SIZE),
              body(other))
        << "the writes themselves went through";
}

}  // namespace
