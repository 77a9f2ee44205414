// An SDHC card in slot 3 of the simulated board for the engine's tests on
// the real sector-media layer and host driver: the driver's state and the
// clock HAL's state that identification changes are put back afterwards, as
// is the layer's. Ranges are put into the layer as a layout would leave
// them; what the card holds is read from the card model itself, what went
// over the bus from the host's record.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "hal/crvhalmini.h"
#include "hal/pll.h"
#include "sdmmc/sdmmc.h"
#include "sdmmc/sm.h"
#include "sim/board.h"
#include "sector_runs.h"

class SimCard {
public:
    static constexpr uint32_t SECTORS = 2097152;  // 1 GiB

    explicit SimCard(sim::Board& board) : board_(board) {
        std::memcpy(saved_freqs_, crv_clock_frequency_table, sizeof saved_freqs_);
        std::memcpy(saved_states_, crv_pll_state_table, sizeof saved_states_);
        reset_driver();
        sim::CardConfig c;
        c.type = sim::CardType::SDHC;
        c.sectors = SECTORS;
        card = &board.insert_card(3, c);
    }
    ~SimCard() {
        G_smdev = sm_device{};
        reset_driver();
        std::memcpy(crv_clock_frequency_table, saved_freqs_, sizeof saved_freqs_);
        std::memcpy(crv_pll_state_table, saved_states_, sizeof saved_states_);
    }
    SimCard(const SimCard&) = delete;
    SimCard& operator=(const SimCard&) = delete;

    // Identifies the card; the layer then holds these ranges (every other
    // one empty), or, with `laid_out` false, none (sector size 0). The
    // console and the host's records are cleared.
    void lay_out(const std::map<int, sm_partition>& ranges, bool laid_out = true) {
        ASSERT_EQ(sdmmc_init(3, 0), 0) << board_.uart.tx;
        G_smdev = sm_device{};
        if (laid_out) {
            for (const auto& [id, range] : ranges) G_smdev.part[id] = range;
            G_smdev.initialised = 1;
            G_smdev.slot = 3;
            G_smdev.sector_size = SM_SECTOR_SIZE;
            G_smdev.total_sectors = SECTORS;
        }
        board_.uart.tx.clear();
        board_.sd0.transfers.clear();
    }

    std::vector<uint8_t> read_bytes(uint32_t sector, uint32_t bytes) const {
        std::vector<uint8_t> out;
        uint8_t raw[512];
        for (uint32_t s = sector; out.size() < bytes; ++s) {
            card->read_sector(s, raw);
            out.insert(out.end(), raw, raw + 512);
        }
        out.resize(bytes);
        return out;
    }

    // The data phases of one direction: {first sector, sectors}.
    std::vector<std::pair<uint32_t, uint32_t>> transfers(bool reads) const {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const auto& t : board_.sd0.transfers) {
            if (t.read == reads) out.push_back({t.arg, t.blocks});
        }
        return out;
    }

    // The next data transfer ends with a data CRC error.
    void fail_next_transfer() {
        card->faults.crc_error_on = static_cast<unsigned>(card->data_transfers) + 1;
    }

    sim::SdCard* card = nullptr;

private:
    static void reset_driver() {
        *const_cast<sdmmc_card*>(sdmmc_get_card()) = sdmmc_card{};
        sector_mode = 0;
        sd_base = 0x60002000;
    }

    sim::Board& board_;
    u32 saved_freqs_[CRV_DIVIDER_ROWS];
    crv_pll_state saved_states_[CRV_PLL_IDS];
};
