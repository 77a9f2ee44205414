// A board with DRAM in place and a card in a slot, for the SD/MMC host driver
// and the sector-media layer; the driver's state from an earlier test is
// put back to its start-up values.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "clock_fixture.h"
#include "sdmmc/sdmmc.h"
#include "sim/dram.h"

// The clock/reset HAL's state that the driver's clock settings change is put
// back afterwards (ClockTest).
class SdmmcTest : public ClockTest {
protected:
    SdmmcTest() {
        board.dram = sim::map_dram_in_place();
        *const_cast<sdmmc_card*>(sdmmc_get_card()) = sdmmc_card{};
        sector_mode = 0;
        sd_base = 0x60002000;
    }
    ~SdmmcTest() override {
        EXPECT_TRUE(board.violations.empty()) << board.violations[0];
    }

    sim::SdCard& insert(sim::CardType type, uint32_t sectors, unsigned slot = 3) {
        sim::CardConfig c;
        c.type = type;
        c.sectors = sectors;
        return board.insert_card(slot, c);
    }

    // Identifies the card in slot 3 and forgets what it sent and printed.
    void identify(sim::CardType type, uint32_t sectors) {
        sim::CardConfig c;
        c.type = type;
        c.sectors = sectors;
        identify(c);
    }
    void identify(const sim::CardConfig& config) {
        board.insert_card(3, config);
        ASSERT_EQ(sdmmc_init(3, 0), 0) << board.uart.tx;
        board.sd0.commands.clear();
        board.sd0.transfers.clear();
        board.uart.tx.clear();
    }

    // "index:argument" of every command the host sent, in hex.
    std::vector<std::string> trace(const sim::SdHost& host) const {
        std::vector<std::string> out;
        for (const auto& c : host.commands) {
            char b[32];
            std::snprintf(b, sizeof b, "%u:%x", c.index, c.arg);
            out.push_back(b);
        }
        return out;
    }

    uint64_t now_ms() const { return board.time.now_ns() / 1000000; }

    // A DRAM address `before` bytes ahead of a 512 KB boundary.
    static uint8_t* before_window(uint32_t before) {
        return reinterpret_cast<uint8_t*>(uintptr_t{0xc4000000u - before});
    }

    // Memory in DRAM at a fixed place (a 512 KB window from 0xc2000000 on),
    // so that no test depends on where the heap puts a buffer.
    static uint8_t* dram(uint32_t offset) {
        return reinterpret_cast<uint8_t*>(uintptr_t{0xc2000000u + offset});
    }

    static std::vector<uint8_t> pattern(size_t n, unsigned seed) {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 31 + (i >> 9) * 7 + seed);
        return v;
    }
};
