// A simulated board booting from NAND with the emulated board's part (2048
// blocks of 64 pages of 2048 + 64 bytes), after the storage start-up of the
// update sequence: media codes set, chip identified, partitions laid out,
// bad-block table written. Helpers build images and read back the
// partition table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "engine/board_ops.h"
#include "engine/bytes.h"
#include "engine/crc32.h"
#include "engine/firmfl.h"
#include "engine/flprog.h"
#include "engine/partition.h"
#include "nand/bbt.h"
#include "nand/flnand.h"
#include "nand/nand.h"
#include "sim/dram.h"
#include "sim/fio.h"

class EngineTest : public BoardTest {
protected:
    using Bytes = std::vector<uint8_t>;

    static constexpr uint32_t NAND_BOOT = 0;           // straps: boot-from bits 0x1
    static constexpr uint32_t SDMMC_BOOT = 1u << 18;   // 0x40
    static constexpr uint32_t PROM_BOOT = 1u << 16;    // 0x4

    EngineTest() {
        std::memcpy(saved_part_dev_, g_part_dev, sizeof saved_part_dev_);
        std::memcpy(saved_cmdline_, cmdline_buffer, sizeof saved_cmdline_);
        board.dram = sim::map_dram_in_place();
        chip = board.fio.chip();
        std::memset(&fw_prog_log, 0, sizeof fw_prog_log);
    }
    ~EngineTest() override {
        std::memcpy(g_part_dev, saved_part_dev_, sizeof saved_part_dev_);
        std::memcpy(cmdline_buffer, saved_cmdline_, sizeof saved_cmdline_);
        for (const auto& v : board.violations) ADD_FAILURE() << v;
    }

    // The storage start-up for the boot straps; the console is cleared
    // afterwards. Factory marks must be set before.
    void start(uint32_t straps = NAND_BOOT) {
        board.rct.sys_config = straps;
        std::memset(g_part_dev, 0, sizeof g_part_dev);
        ASSERT_EQ(set_part_dev(), 0);
        flnand = nand_device{};
        nand_bbt_init();
        nand_dev_init();
        board.uart.tx.clear();
    }

    // A valid image with a body of n bytes (seeded contents without 0xff
    // bytes) and the given header flag.
    static Bytes make_image(uint32_t n, uint32_t flag = 0, uint32_t seed = 1) {
        Bytes img(IMAGE_HEADER_SIZE + n, 0);
        uint32_t x = seed * 2654435761u;
        for (uint32_t i = 0; i < n; ++i) {
            x = x * 1103515245u + 12345u;
            img[IMAGE_HEADER_SIZE + i] = static_cast<uint8_t>((x >> 16) % 255);
        }
        u8* h = img.data();
        le32_put(h + IH_CRC32, crc32(h + IMAGE_HEADER_SIZE, static_cast<int>(n)));
        le32_put(h + IH_VER_NUM, 1u << 16 | 2);
        le32_put(h + IH_VER_DATE, 2013u << 16 | 5 << 8 | 17);
        le32_put(h + IH_IMG_LEN, n);
        le32_put(h + IH_MEM_ADDR, 0xc0208000);
        le32_put(h + IH_FLAG, flag);
        le32_put(h + IH_MAGIC, IMAGE_MAGIC);
        return img;
    }
    static int prog(int id, Bytes& img) {
        return flprog_prog(id, img.data(), static_cast<int>(img.size()));
    }

    // The partition table as stored (console output of the read dropped).
    part_table stored_ptb() {
        part_table t;
        const size_t mark = board.uart.tx.size();
        EXPECT_GE(flprog_get_part_table(&t), 0);
        board.uart.tx.resize(mark);
        return t;
    }
    static Bytes entry_bytes(const part_table& t, int id) {
        const u8* e = reinterpret_cast<const u8*>(&t.entry[id]);
        return Bytes(e, e + sizeof(ptb_entry));
    }
    // 24 header bytes (or zeros) and the magic.
    static Bytes want_entry(const Bytes* img) {
        Bytes e(28, 0);
        if (img) std::copy(img->begin(), img->begin() + 24, e.begin());
        le32_put(e.data() + 24, PTB_MAGIC);
        return e;
    }

    // The main areas of `len` bytes from page 0 of `block` on.
    Bytes stored(uint32_t block, uint32_t len) const {
        Bytes out;
        for (uint32_t p = 0; out.size() < len; ++p) {
            Bytes m = chip->main(block + p / 64, p % 64);
            out.insert(out.end(), m.begin(), m.end());
        }
        out.resize(len);
        return out;
    }
    static Bytes body(const Bytes& img) { return Bytes(img.begin() + IMAGE_HEADER_SIZE, img.end()); }

    static uint32_t log_word(int id, uint32_t offset) {
        return le32_get(reinterpret_cast<const u8*>(&fw_prog_log.entry[id]) + offset);
    }

    sim::NandChip* chip = nullptr;

private:
    u32 saved_part_dev_[RECORDED_PARTS];
    char saved_cmdline_[CMDLINE_BUFFER_SIZE];
};
