// A NAND boot on the simulated board for the partition-table, meta-block
// and log tests: the DRAM window mapped in place (result block, DMA), every
// partition on NAND, and a part whose device state is set up as start-up
// leaves it, without a bad-block table unless a test scans one.
#pragma once

#include <cstring>
#include <vector>

#include "board_fixture.h"
#include "engine/bytes.h"
#include "engine/firmfl.h"
#include "engine/flprog.h"
#include "engine/partition.h"
#include "nand/bbt.h"
#include "nand/flnand.h"
#include "nand/nand.h"
#include "nand/nand_dev.h"
#include "sim/dram.h"
#include "sim/nand_chip.h"

class RecordsTest : public BoardTest {
protected:
    RecordsTest() {
        board.dram = sim::map_dram_in_place();
        std::memcpy(saved_part_dev_, g_part_dev, sizeof saved_part_dev_);
        std::memcpy(saved_cmdline_, cmdline_buffer, sizeof saved_cmdline_);
        for (u32& code : g_part_dev) code = MEDIA_NAND;
        flnand = nand_device{};
        nand_bbt_init();
        std::memset(&fw_prog_log, 0, sizeof fw_prog_log);
        if (board.dram) std::memset(result(), 0, PROG_RESULT_SIZE);
        board.rct.sys_config = 0;  // NAND boot
    }
    ~RecordsTest() override {
        std::memcpy(g_part_dev, saved_part_dev_, sizeof saved_part_dev_);
        std::memcpy(cmdline_buffer, saved_cmdline_, sizeof saved_cmdline_);
        EXPECT_TRUE(board.violations.empty()) << board.violations.front();
    }
    void SetUp() override { ASSERT_NE(board.dram, nullptr) << "DRAM window not mapped"; }

    // A part of `blocks` blocks per die (2048-byte pages of 64 per block, or
    // 512-byte pages of 32), with the given blocks delivered bad.
    sim::NandChip& part(u32 blocks, u32 main_size = 2048, const std::vector<u32>& factory_bad = {},
                        u32 dies = 1) {
        const u32 pages = main_size == 512 ? 32 : 64;
        sim::NandChip& chip = board.fio.attach(
            sim::NandChipConfig::make(0xECDA1015, dies, blocks, pages, main_size, main_size / 32));
        for (u32 b : factory_bad) chip.set_factory_bad(b);
        flnand = nand_device{};
        flnand.banks = dies;
        flnand.blocks_per_bank = blocks;
        flnand.main_size = main_size;
        flnand.spare_size = main_size / 32;
        flnand.pages_per_block = pages;
        flnand.block_size = main_size * pages;
        nand_reset();
        start_up_layout();
        return chip;
    }

    // The firmware ranges as start-up lays them out on the current part.
    static void start_up_layout() {
        nand_layout_firmware_parts();
        nand_update_bb_info();
    }

    static u8* result() { return reinterpret_cast<u8*>(PROG_RESULT_ADDRESS); }
    static u32 result_status(int id) { return le32_get(result() + PR_PART_STATUS + 4 * id); }
    static s32 log_status(int id) { return static_cast<s32>(le32_get(fw_prog_log.entry[id].status)); }

    // `bytes` main-area bytes of a block from page `page` on, as stored.
    std::vector<u8> stored(u32 block, u32 page, u32 bytes) {
        std::vector<u8> out;
        const sim::NandChip& chip = *board.fio.chip();
        while (out.size() < bytes) {
            std::vector<u8> p = chip.main(block, page++);
            out.insert(out.end(), p.begin(), p.end());
        }
        out.resize(bytes);
        return out;
    }
    // Programs `n` bytes (whole pages) into erased pages of a block from
    // page `page` on, through the driver so that the ECC bytes are right.
    static void store(u32 block, u32 page, const void* bytes, u32 n) {
        std::vector<u8> buf(static_cast<const u8*>(bytes), static_cast<const u8*>(bytes) + n);
        ASSERT_EQ(nand_prog_pages(block, page, n / flnand.main_size, buf.data()), 0);
    }

    const std::string& console() const { return board.uart.tx; }

private:
    u32 saved_part_dev_[RECORDED_PARTS];
    char saved_cmdline_[CMDLINE_BUFFER_SIZE];
};
