// The NAND chip table, chip identification, die count and timing words.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "clock_fixture.h"
#include "emu/nand_records.h"
#include "engine/flprog.h"
#include "engine/partition.h"
#include "nand/chips/nand_chips.h"
#include "nand/flnand.h"
#include "nand/nand_id.h"
#include "sim/fio.h"

namespace {

// Every record the program carries, listed or not.
const nand_chip_record* const all_records[] = {
    &hy27uf081g2a, &hy27uf082g2a, &hy27uf082g2b, &h27u2g8f2c, &hy27uf084g2b, &hy27uf084g2m,
    &hy27us08121b, &hy27us08281a, &hy27us08561a, &hy27ua081g1m, &hy27u1g8f2b, &h27u518s2c,
    &hy27us4g86f2d, &k9f1208, &k9f1208x0c, &k9f1g08, &k9f1g08u0b, &k9f2808, &k9f2g08,
    &k9f2g08u0c, &k9f4g08u0a, &k9f5608, &k9k4g08, &k9k8g08, &k9nbg08, &k9w8g08, &k9wag08,
    &st01gw3a, &st01gw3b, &st02gw3b, &st128w3a, &st256w3a, &st512w3a, &tc58dvm72a,
    &tc58dvm82a, &tc58dvm92a, &tc58nvg0s3c, &tc58nvg0s3e, &tc58nvg1s3e, &tc58nvg2s3e,
    &tc58nvm9s3c, &tc58dvg02d, &mt29f1g08abada, &mt29f2g08aac, &mt29f8g08daa,
    &numonyx01gw3b2c, &numonyx02gw3b2d, &asu1ga30ht, &s34ml01g1, &s34ml02g1,
    // not listed
    &hy27us08121m, &hy27us08561m, &mt29f2g08aba, &mt29f4g08abada, &ct48248ns486g1,
};

// Packs the four ID bytes with the maker in the top byte, so a record compares with one literal:
// 0xAD, 0xF1, 0x80 and 0x1D give 0xADF1801D. The `id` column of `ChipRow` and the IDs given to the
// NAND model use the same layout.
u32 id_word(const nand_chip_record& r) {
    return r.id_maker << 24 | r.id_device << 16 | r.id_third << 8 | r.id_fourth;
}

}  // namespace

// ---- the table -----------------------------------------------------------------

// The chip table as the parts' data gives it, written out here on its own:
// record, name text, ID bytes (maker first), dies, control word, main/spare
// bytes, pages per block, blocks per die, controller ECC.
struct ChipRow {
    // Compared by address with the entry in `G_nand_db`, because ID and geometry do not tell all
    // records apart: `hy27us08121b` and `h27u518s2c` agree in every column here except the name.
    const nand_chip_record* rec;
    const char* name;
    // The initialisers below are positional, so a new column has to be added at the same place in
    // both row tables and checked in `expect_row`.
    u32 id, dies, control, main, spare, pages_per_block, blocks_per_die, ecc;
};

// G_nand_db's order: the list order decides every tie.
const ChipRow listed_rows[] = {
        {&hy27uf081g2a, "HYNIX HY27UF081G2A_128MB_PG2K", 0xADF1801D, 1, 0x02e00140, 2048, 64, 64, 1024, 1},
        {&hy27uf082g2a, "HYNIX HY27UF082G2A_256MB_PG2K", 0xADDA801D, 1, 0x03e00150, 2048, 64, 64, 2048, 1},
        {&hy27uf082g2b, "HYNIX HY27UF082G2B_256MB_PG2K", 0xADDA1095, 1, 0x03e00150, 2048, 64, 64, 2048, 1},
        {&h27u2g8f2c, "Hynix_H27U2G8F2C_256MB_PG2K", 0xADDA9095, 1, 0x03e00150, 2048, 64, 64, 2048, 1},
        {&hy27uf084g2b, "HYNIX HY27UF084G2B_512MB_PG2K", 0xADDC1095, 1, 0x03e00160, 2048, 64, 64, 4096, 1},
        {&hy27uf084g2m, "HYNIX HY27UF084G2M_512MB_PG2K", 0xADDC8095, 1, 0x03e00160, 2048, 64, 64, 4096, 1},
        {&hy27us08121b, "HYNIX HY27US08121B_64MB_PG512", 0xAD760000, 1, 0x01200130, 512, 16, 32, 4096, 1},
        {&hy27us08281a, "HYNIX HY27US08281A_16MB_PG512", 0xAD730000, 1, 0x00200110, 512, 16, 32, 1024, 1},
        {&hy27us08561a, "HYNIX HY27US08561A_32MB_PG512", 0xAD750000, 1, 0x00200120, 512, 16, 32, 2048, 1},
        {&hy27ua081g1m, "HYNIX HY27UA081G1M_128MB_PG512", 0xAD790000, 1, 0x01200140, 512, 16, 32, 8192, 1},
        {&hy27u1g8f2b, "HYNIX HY27U1G8F2B_128MB_PG2K", 0xADF1001D, 1, 0x02e00140, 2048, 64, 64, 1024, 1},
        {&h27u518s2c, "HYNIX H27U518S2C_64MB_PG512", 0xAD760000, 1, 0x01200130, 512, 16, 32, 4096, 1},
        {&hy27us4g86f2d, "HYNIX HY27US4G86F2D_512MB_PG2K", 0xADDC9095, 1, 0x03e00160, 2048, 64, 64, 4096, 1},
        {&k9f1208, "SAMSUNG K9F1208_64MB_PG512", 0xEC76A5C0, 1, 0x01a00130, 512, 16, 32, 4096, 1},
        {&k9f1208x0c, "SAMSUNG K9F1208X0C_64MB_PG512", 0xEC765A3F, 1, 0x01a00130, 512, 16, 32, 4096, 1},
        {&k9f1g08, "SAMSUNG K9F1G08_128MB_PG2K", 0xECF10000, 1, 0x02e00140, 2048, 64, 64, 1024, 1},
        {&k9f1g08u0b, "SAMSUNG K9F1G08U0B_128MB_PG2K", 0xECF10095, 1, 0x02e00140, 2048, 64, 64, 1024, 1},
        {&k9f2808, "SAMSUNG K9F2808_16MB_PG512", 0xEC730000, 1, 0x00000110, 512, 16, 32, 1024, 1},
        {&k9f2g08, "SAMSUNG K9F2G08_256MB_PG2K", 0xECDA0000, 1, 0x03e00150, 2048, 64, 64, 2048, 1},
        {&k9f2g08u0c, "SAMSUNG K9F2G08u0c_256MB_PG2K", 0xECDA1015, 1, 0x03e00150, 2048, 64, 64, 2048, 1},
        {&k9f4g08u0a, "SAMSUNG K9f4G08U0A_512MB_PG2K", 0xECDC1095, 1, 0x03e00160, 2048, 64, 64, 4096, 1},
        {&k9f5608, "SAMSUNG K9F5608_32MB_PG512", 0xEC750000, 1, 0x00000120, 512, 16, 32, 2048, 1},
        {&k9k4g08, "SAMSUNG K9K4G08_512MB_PG2K", 0xECDCC115, 1, 0x03e00160, 2048, 64, 64, 4096, 1},
        {&k9k8g08, "SAMSUNG K9K8G08_1GB_PG2K", 0xECD35195, 1, 0x03e00170, 2048, 64, 64, 8192, 1},
        {&k9nbg08, "SAMSUNG K9NBG08_4GB_PG2K", 0xECD35195, 4, 0x03e00170, 2048, 64, 64, 8192, 1},
        {&k9w8g08, "SAMSUNG K9W8G08_1GB_PG2K", 0xECDCC115, 2, 0x03e00160, 2048, 64, 64, 4096, 1},
        {&k9wag08, "SAMSUNG K9WAG08_2GB_PG2K", 0xECD35195, 2, 0x03e00170, 2048, 64, 64, 8192, 1},
        {&st01gw3a, "STMicroelectronics ST01GW3A_128MB_PG512", 0x20790000, 1, 0x01200140, 512, 16, 32, 8192, 1},
        {&st01gw3b, "STMicroelectronics ST01GW3B_128MB_PG2K", 0x20F1001D, 1, 0x02e00140, 2048, 64, 64, 1024, 1},
        {&st02gw3b, "STMicroelectronics ST02GW3B2C_256MB_PG2K", 0x20DA8000, 1, 0x03e00150, 2048, 64, 64, 2048, 1},
        {&st128w3a, "STMicroelectronics ST128W3A_16MB_PG512", 0x20730000, 1, 0x00200110, 512, 16, 32, 1024, 1},
        {&st256w3a, "STMicroelectronics ST256W3A_32MB_PG512", 0x20750000, 1, 0x00200120, 512, 16, 32, 2048, 1},
        {&st512w3a, "STMicroelectronics ST512W3A_64MB_PG512", 0x20760000, 1, 0x01200130, 512, 16, 32, 4096, 1},
        {&tc58dvm72a, "TOSHIBA TC58DVM72A_16MB_PG512", 0x98730000, 1, 0x00200110, 512, 16, 32, 1024, 1},
        {&tc58dvm82a, "TOSHIBA TC58DVM82A_32MB_PG512", 0x98750000, 1, 0x00200120, 512, 16, 32, 2048, 1},
        {&tc58dvm92a, "TOSHIBA TC58DVM92A_64MB_PG512", 0x98760000, 1, 0x01200130, 512, 16, 32, 4096, 1},
        {&tc58nvg0s3c, "TOSHIBA TC58NVG0S3C_128MB_PG2K", 0x98F19095, 1, 0x02e00140, 2048, 64, 64, 1024, 1},
        {&tc58nvg0s3e, "TOSHIBA TC58NVG0S3E_128MB_PG2K", 0x98D19015, 1, 0x02e00140, 2048, 64, 64, 1024, 1},
        {&tc58nvg1s3e, "TOSHIBA TC58NVG1S3E_256MB_PG2K", 0x98DA9515, 1, 0x03e00150, 2048, 64, 64, 2048, 1},
        {&tc58nvg2s3e, "TOSHIBA TC58NVG2S3E_512MB_PG2K", 0x98DC9015, 1, 0x03e00160, 2048, 64, 64, 4096, 1},
        {&tc58nvm9s3c, "TOSHIBA TC58NVM9S3C_64MB_PG2K", 0x98F08095, 1, 0x02e00130, 2048, 64, 64, 512, 1},
        {&tc58dvg02d, "TOSHIBA TC58DVG02D_128MB_PG2K", 0x98F10015, 1, 0x02e00140, 2048, 64, 64, 1024, 1},
        {&mt29f1g08abada, "Micron MT29F1G08ABADA_128MB_PG2K", 0x2CF10095, 1, 0x02e00140, 2048, 64, 64, 1024, 0},
        {&mt29f2g08aac, "Micron MT29F2G08", 0x2CDA0000, 1, 0x03000150, 2048, 64, 64, 2048, 1},
        {&mt29f8g08daa, "Micron MT29F8G08DAA_1GB_PG2K", 0x2CDC0000, 2, 0x03e00160, 2048, 64, 64, 4096, 1},
        {&numonyx01gw3b2c, "NUMONYX NAND01GW3B2C_128MB_PG2K", 0x20F1001D, 1, 0x03e00140, 2048, 64, 64, 1024, 1},
        {&numonyx02gw3b2d, "NUMONYX NAND02GW3B2D_256MB_PG2K", 0x20DA1095, 1, 0x03e00150, 2048, 64, 64, 2048, 1},
        {&asu1ga30ht, "PF ASU1GA30HT, ESMT F59L1G81A, EON EN27LN1G08 128MB_PG2K", 0x92F18095, 1, 0x02e00140, 2048, 64, 64, 1024, 1},
        {&s34ml01g1, "Spansion S34ML01G1_128MB_PG2K", 0x01F1001D, 1, 0x02e00140, 2048, 64, 64, 1024, 1},
        {&s34ml02g1, "Spansion S34ML02G1_256MB_PG2K", 0x01DA9095, 1, 0x03e00150, 2048, 64, 64, 2048, 1},
};

// Built in, but in no list position.
const ChipRow unlisted_rows[] = {
        {&hy27us08121m, "HYNIX HY27US08121M_64MB_PG512", 0xAD760000, 1, 0x01200130, 512, 16, 32, 4096, 1},
        {&hy27us08561m, "HYNIX HY27US08561M_32MB_PG512", 0xAD750000, 1, 0x00200120, 512, 16, 32, 2048, 1},
        {&mt29f2g08aba, "Micron MT29F2G08ABA_256MB_PG2K", 0x2CDA9095, 1, 0x03e00150, 2048, 64, 64, 2048, 1},
        {&mt29f4g08abada, "Micron MT29F4G08ABADA_512MB_PG2K", 0x2CDC0095, 1, 0x03e00160, 2048, 64, 64, 4096, 0},
        {&ct48248ns486g1, "Chipsip CT48248NS486G1_64MB_PG2K", 0xECF10000, 1, 0x02e00140, 2048, 64, 64, 1024, 1},
};

// Uses EXPECT throughout, so one run reports every differing column of a row. The messages do not
// say which record is meant; the caller must have a SCOPED_TRACE open that names it.
void expect_row(const nand_chip_record& r, const ChipRow& row) {
    EXPECT_STREQ(r.name, row.name);
    EXPECT_EQ(id_word(r), row.id) << std::hex << id_word(r);
    EXPECT_EQ(r.devices, row.dies);
    EXPECT_EQ(r.control, row.control) << std::hex << r.control;
    EXPECT_EQ(r.main_size, row.main);
    EXPECT_EQ(r.spare_size, row.spare);
    EXPECT_EQ(r.pages_per_block, row.pages_per_block);
    EXPECT_EQ(r.blocks_per_bank, row.blocks_per_die);
    EXPECT_EQ(r.ecc_mode, row.ecc);
}

TEST(NandChipTable, ListsFiftyRecordsInTheTablesOrderEndedByNull) {
    // Ties the literal 50 in the loop below to the row table: adding or dropping a row without
    // changing the count stops the build instead of leaving a row unchecked.
    static_assert(sizeof listed_rows / sizeof listed_rows[0] == 50, "fifty listed records");
    // The scan may read index `NAND_DB_ENTRIES`, the slot of the terminator, but nothing beyond
    // it. If no null is found, n ends at `NAND_DB_ENTRIES` + 1.
    int n = 0;
    while (n <= static_cast<int>(NAND_DB_ENTRIES) && G_nand_db[n] != nullptr) ++n;
    EXPECT_EQ(n, 50);
    EXPECT_EQ(G_nand_db[NAND_DB_ENTRIES], nullptr);
    // The second bound matters after a failure: the count check above does not end the test, and a
    // list that ends early would otherwise have its null entry dereferenced by `expect_row`.
    for (int i = 0; i < 50 && i < n; ++i) {
        SCOPED_TRACE(testing::Message() << "position " << i << ", " << listed_rows[i].name);
        EXPECT_EQ(G_nand_db[i], listed_rows[i].rec);
        expect_row(*G_nand_db[i], listed_rows[i]);
    }
    for (const ChipRow& row : unlisted_rows) {
        SCOPED_TRACE(row.name);
        expect_row(*row.rec, row);
        // Looks for the address, not the contents. An unlisted record may share its ID with a
        // listed one, as `hy27us08121m` does with position 6, and would then be an unwanted second
        // candidate if it were in the list.
        for (int i = 0; i < n; ++i) EXPECT_NE(G_nand_db[i], row.rec) << "listed at " << i;
    }
}

// Checks the relations between fields instead of literal values, so it also covers fields that
// have no column in `ChipRow`, such as `banks`, `total_blocks`, `page_size` and `column_cycles`. A
// new record must be added to `all_records` to be covered.
TEST(NandChipTable, EveryRecordIsConsistentAndSafeForTheTimingConversion) {
    std::set<std::string> names;
    for (const nand_chip_record* r : all_records) {
        SCOPED_TRACE(r->name);
        names.insert(r->name);
        EXPECT_EQ(r->one, 1u);
        EXPECT_TRUE(r->devices == 1 || r->devices == 2 || r->devices == 4);
        EXPECT_EQ(r->banks, r->devices);
        // Blocks are counted over all dies: `k9nbg08` has 4 dies of 8192 blocks, 32768 in total.
        EXPECT_EQ(r->total_blocks, r->devices * r->blocks_per_bank);
        if (r->main_size == 512) {
            EXPECT_EQ(r->spare_size, 16u);
            EXPECT_EQ(r->pages_per_block, 32u);
            EXPECT_EQ(r->column_cycles, 1u);
        } else {
            EXPECT_EQ(r->main_size, 2048u);
            EXPECT_EQ(r->spare_size, 64u);
            EXPECT_EQ(r->pages_per_block, 64u);
            EXPECT_EQ(r->column_cycles, 2u);
        }
        EXPECT_EQ(r->page_size, r->main_size + r->spare_size);
        // Counts 512-byte units and divides by the 2048 of them in a megabyte. For `k9nbg08`,
        // 32768 blocks * 64 pages * 4 units / 2048 gives 4096; for `hy27us08281a`, 1024 * 32 * 1 /
        // 2048 gives 16. Only main bytes count, the spare area is left out.
        EXPECT_EQ(r->chip_size_mb,
                  r->total_blocks * r->pages_per_block * (r->main_size / 512) / 2048);
        EXPECT_EQ(r->chip_width, 8u);
        EXPECT_EQ(r->bus_width, 8u);
        EXPECT_LE(r->ecc_mode, 1u);
        EXPECT_LE(r->plane_map, 3u);
        EXPECT_EQ(r->timing_ns[11], 20u);
        EXPECT_EQ(r->timing_ns[19], 0u);
        // These are the six slots that lose one cycle when the times are packed into the timing
        // words, as the k9f1208 test at the end shows, so each must start from a time above zero.
        for (int s : {10, 14, 15, 16, 21, 22}) EXPECT_NE(r->timing_ns[s], 0u) << "t" << s;
    }
    // 50 listed records and 5 unlisted ones. The set drops repeated names, so a record entered
    // twice in `all_records`, or two records with one name, makes the count fall short.
    EXPECT_EQ(names.size(), 55u);
}

TEST(NandChipTable, RecordsWithGivenTimingsCarryThemExactly) {
    struct Row {
        const nand_chip_record* rec;
        // Times in nanoseconds in slot order. The rows below are grouped by fours because four
        // consecutive slots share one timing word; the last group has three.
        u32 t[NAND_TIMING_SLOTS];
    };
    const Row rows[] = {
        {&s34ml02g1,
         {15, 15, 25, 15, 5, 5, 5, 5, 15, 10, 100, 20, 15, 10, 100, 20, 30, 15, 60, 0, 100, 50, 15}},
        {&k9f1208,
         {0, 0, 0, 20, 10, 10, 10, 10, 25, 15, 100, 20, 30, 15, 100, 10, 35, 50, 60, 0, 25, 30, 50}},
        {&k9nbg08,
         {25, 25, 35, 20, 10, 10, 10, 10, 25, 15, 100, 20, 25, 15, 100, 70, 30, 10, 60, 0, 25, 100, 10}},
        {&mt29f1g08abada,
         {10, 10, 15, 7, 5, 5, 5, 5, 10, 7, 100, 20, 10, 7, 100, 50, 16, 10, 60, 0, 100, 100, 10}},
    };
    for (const Row& row : rows) {
        // Each slot is compared separately, so a failure names the record and the slot, which is
        // also the index to look up in the packing tests below.
        for (u32 s = 0; s < NAND_TIMING_SLOTS; ++s) {
            EXPECT_EQ(row.rec->timing_ns[s], row.t[s]) << row.rec->name << " t" << s;
        }
    }
}

// Literal values repeated apart from the row tables, so that an edit made to a record and its row
// together still has to agree with these. They cover the less regular entries: the four-die part,
// the records with `ecc_mode` 0, the 512-block part and the unusual control words.
TEST(NandChipTable, SpotChecksOfIdentityAndGeometry) {
    EXPECT_STREQ(hy27uf081g2a.name, "HYNIX HY27UF081G2A_128MB_PG2K");
    EXPECT_EQ(id_word(hy27uf081g2a), 0xADF1801Du);
    EXPECT_STREQ(asu1ga30ht.name, "PF ASU1GA30HT, ESMT F59L1G81A, EON EN27LN1G08 128MB_PG2K");
    EXPECT_EQ(id_word(k9nbg08), 0xECD35195u);
    EXPECT_EQ(k9nbg08.devices, 4u);
    EXPECT_EQ(k9nbg08.blocks_per_bank, 8192u);
    EXPECT_EQ(k9nbg08.chip_size_mb, 4096u);
    EXPECT_EQ(mt29f2g08aac.control, 0x03000150u);
    EXPECT_STREQ(mt29f2g08aac.name, "Micron MT29F2G08");
    EXPECT_EQ(mt29f1g08abada.ecc_mode, 0u);
    EXPECT_EQ(mt29f4g08abada.ecc_mode, 0u);
    EXPECT_EQ(tc58nvm9s3c.blocks_per_bank, 512u);
    EXPECT_EQ(k9f2808.control, 0x00000110u);
}

// ---- identification against the NAND model ---------------------------------------

namespace {

// The value `nand_init` leaves in `nand_db_id` when it settles on no list position. It has to be
// negative, because 0 is the valid position of `hy27uf081g2a`.
constexpr s32 DEFAULT_RECORD = -1;

// A board whose core clock runs at 100 MHz (10 ns period), every partition
// on NAND, and the device state as at start-up.
class NandIdent : public ClockTest {
protected:
    NandIdent() {
        // The expected timing words depend on this clock. The k9f1208 test passes 1 as the last
        // argument instead and runs at 200 MHz, which doubles the cycles for the same nanoseconds.
        set_core_pll(0x18021000, 0, 2);
        // `g_part_dev` is a global shared with other tests in the program, so its contents are
        // saved before the next line overwrites them and put back by the destructor.
        std::memcpy(saved_part_dev_, g_part_dev, sizeof saved_part_dev_);
        for (u32& code : g_part_dev) code = MEDIA_NAND;
        flnand = nand_device{};
        // Neither a list position nor `DEFAULT_RECORD`, so a test that reads a valid choice
        // afterwards knows that `nand_init` wrote it.
        nand_db_id = 1234;
        flag_flnand_init = 0;
    }
    // Gives each test of this fixture one more check: the board model must have recorded no
    // violation by the end. The `front()` in the message is evaluated only when the check fails,
    // so it is not called on an empty list.
    ~NandIdent() override {
        std::memcpy(g_part_dev, saved_part_dev_, sizeof saved_part_dev_);
        EXPECT_TRUE(board.violations.empty()) << board.violations.front();
    }

    // Derives the rest of the geometry from the main size: 512 gives 32 pages per block and 16
    // spare bytes, other sizes give 64 and 64. A test may call it again to put another part on the
    // bus. The returned chip lets the caller make ID reads fail through `zero_id_reads`.
    sim::NandChip& attach(u32 id, unsigned dies, u32 blocks, u32 main_size) {
        return board.fio.attach(sim::NandChipConfig::make(
            id, dies, blocks, main_size == 512 ? 32 : 64, main_size, main_size == 512 ? 16 : 64));
    }

private:
    u32 saved_part_dev_[RECORDED_PARTS];
};

struct IdCase {
    const char* what;
    u32 id;
    unsigned dies;  // dies of the part on the bus
    u32 blocks;     // blocks per die
    u32 main_size;
    // A position in `G_nand_db`, or `DEFAULT_RECORD`. Inserting a record in the list shifts these
    // numbers for everything after it.
    s32 want_db_id;
    // The dies that `nand_init` finds, which can differ from the die count of the chosen record:
    // three dies with ID 0xECD35195 take the one-die record at position 23 and still give 3 banks.
    u32 want_banks;
};

}  // namespace

TEST_F(NandIdent, ChoosesTheRecordByIdListOrderAndDieCount) {
    // An ID without an exact match falls back to maker and device: 0xADDA1195 is in no record, and
    // position 1 is the first with 0xADDA. The pair 0x01DA goes straight to the default record,
    // even for 0x01DA9095, which position 49 holds exactly. For the two multi-die IDs the number
    // of answering dies picks among records sharing the ID, and a count without a record falls
    // back to the one-die entry.
    const IdCase cases[] = {
        {"exact match, one die", 0xADF1801D, 1, 1024, 2048, 0, 1},
        {"shared ID: the earlier listed record wins", 0xAD760000, 1, 4096, 512, 6, 1},
        {"shared ID of the ST and Numonyx parts", 0x20F1001D, 1, 1024, 2048, 28, 1},
        {"maker and device only", 0xADDA1195, 1, 2048, 2048, 1, 1},
        {"maker 0x01 with another device is searched", 0x01F1001D, 1, 1024, 2048, 48, 1},
        {"8 Gbit ID, four dies", 0xECD35195, 4, 8192, 2048, 24, 4},
        {"8 Gbit ID, two dies", 0xECD35195, 2, 8192, 2048, 26, 2},
        {"8 Gbit ID, one die", 0xECD35195, 1, 8192, 2048, 23, 1},
        {"8 Gbit ID, three dies: the one-die record", 0xECD35195, 3, 8192, 2048, 23, 3},
        {"4 Gbit ID, two dies", 0xECDCC115, 2, 4096, 2048, 25, 2},
        {"4 Gbit ID, one die", 0xECDCC115, 1, 4096, 2048, 22, 1},
        {"4 Gbit ID, four dies: no such record", 0xECDCC115, 4, 4096, 2048, 22, 4},
        {"two-die part without the multi-die rule", 0x2CDC0000, 2, 4096, 2048, 44, 2},
        {"maker 0x01, device 0xDA", 0x01DA9095, 1, 2048, 2048, DEFAULT_RECORD, 1},
        {"maker 0x01, device 0xDA, other bytes", 0x01DA1095, 1, 2048, 2048, DEFAULT_RECORD, 1},
        {"unknown maker", 0x45F10095, 1, 1024, 2048, DEFAULT_RECORD, 1},
    };
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.what);
        attach(c.id, c.dies, c.blocks, c.main_size);
        // Cleared for each case, so that the 1 expected below must come from this call and not
        // from the case before.
        flag_flnand_init = 0;
        EXPECT_EQ(nand_init(), 0);
        EXPECT_EQ(nand_db_id, c.want_db_id);
        EXPECT_EQ(flnand.banks, c.want_banks);
        EXPECT_EQ(flag_flnand_init, 1u);
        // `G_nand_db` cannot be indexed with -1, so for the default record the expected values are
        // taken from `s34ml02g1`, whose control word and geometry agree with it.
        const nand_chip_record& rec =
            c.want_db_id >= 0 ? *G_nand_db[c.want_db_id] : s34ml02g1;  // same geometry
        EXPECT_EQ(flnand.control, rec.control);
        EXPECT_EQ(flnand.blocks_per_bank, rec.blocks_per_bank);
        EXPECT_EQ(flnand.main_size, rec.main_size);
        EXPECT_EQ(flnand.spare_size, rec.spare_size);
        EXPECT_EQ(flnand.pages_per_block, rec.pages_per_block);
        // Main bytes only: 2048 * 64 gives 131072 for large pages, 512 * 32 gives 16384 for small
        // ones.
        EXPECT_EQ(flnand.block_size, rec.main_size * rec.pages_per_block);
    }
}

TEST_F(NandIdent, DefaultRecordForMaker01TakesNoProbe) {
    attach(0x01DA9095, 2, 2048, 2048);  // a second die would answer a probe
    EXPECT_EQ(nand_init(), 0);
    EXPECT_EQ(nand_db_id, DEFAULT_RECORD);
    EXPECT_EQ(flnand.banks, 1u);
    // Counts READ ID commands. A die probe would issue further ones, so a count of 1 shows that
    // the single bank was assumed and not measured.
    EXPECT_EQ(board.fio.commands[0xa], 1u);  // the identification read only
    // The counterpart of the probe test below, where this bit is found set once dies have been
    // probed.
    EXPECT_EQ(board.fio.cs_enable() & sim::Fio::CS_ENABLE_MULTI_DIE, 0u);
}

TEST_F(NandIdent, IdReadIsRetriedWhileItReadsZero) {
    // Four zero reads: the fifth gives the ID.
    sim::NandChip& chip = attach(0xADF1801D, 1, 1024, 2048);
    // Four is the largest number of zero reads that still succeeds, since the ID is read at most
    // five times. The single bank expected below shows that the die probe works normally after
    // such a late answer.
    chip.zero_id_reads(4);
    EXPECT_EQ(nand_init(), 0);
    EXPECT_EQ(nand_db_id, 0);
    EXPECT_EQ(flnand.banks, 1u);

    // Five zero reads: an unreadable ID takes the default record, one die.
    attach(0xADF1801D, 1, 1024, 2048).zero_id_reads(5);
    // The command counter keeps running when another part is attached, so the second half measures
    // the difference. Exactly 5 means that there is neither a sixth attempt nor a die probe after
    // giving up.
    u64 reads_before = board.fio.commands[0xa];
    EXPECT_EQ(nand_init(), 0);
    EXPECT_EQ(board.fio.commands[0xa] - reads_before, 5u);
    EXPECT_EQ(nand_db_id, DEFAULT_RECORD);
    EXPECT_EQ(flnand.banks, 1u);
    // The attached part has 1024 blocks. The 2048 comes from the default record, so the geometry
    // follows the chosen record and not the part.
    EXPECT_EQ(flnand.blocks_per_bank, 2048u);
}

// With one good read the record can be chosen, but the probe then counts no die. `nand_init`
// returns -1 only after it has stored the record's position and geometry, so a caller must go by
// the return value or `flag_flnand_init`, not by whether `flnand` is filled.
TEST_F(NandIdent, NoAnsweringDieFailsWithTheDeviceStateFilled) {
    struct Case {
        u32 id;
        u32 blocks;
        s32 want_db_id;
    };
    // The identification read answers; every later READ ID reads 0.
    const Case cases[] = {{0xADF1801D, 1024, 0}, {0xECD35195, 8192, 23}};
    // The second ID belongs to several records told apart by die count. A count of 0 fits none of
    // them, so the one-die record at position 23 is taken, as it is for three dies.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        attach(c.id, 1, c.blocks, 2048).zero_id_reads(100, 1);
        flag_flnand_init = 0;
        EXPECT_EQ(nand_init(), -1);
        EXPECT_EQ(nand_db_id, c.want_db_id);
        EXPECT_EQ(flnand.banks, 0u);
        EXPECT_EQ(flag_flnand_init, 0u);
        EXPECT_EQ(flnand.blocks_per_bank, c.blocks);
        EXPECT_EQ(flnand.block_size, 131072u);
        // A device without blocks holds no partition.
        for (u32 id = 0; id < FIRMWARE_PARTS; ++id) {
            // Follows from the 0 banks: the device size in blocks is 0 although `blocks_per_bank`
            // is not, so both the length and the start of each partition stay 0.
            EXPECT_EQ(flnand.nblk[id], 0u) << g_part_str[id];
            EXPECT_EQ(flnand.sblk[id], 0u) << g_part_str[id];
        }
    }
}

TEST_F(NandIdent, StartsFromResetAndLeavesTheSdBitsClear) {
    // Sets the two bits beforehand, so that finding them clear after `nand_init` shows that the
    // call cleared them.
    board.fio.controller().write(sim::Fio::FDMA_CTR, 4, 0x30000000);
    attach(0xADF1801D, 1, 1024, 2048);
    EXPECT_EQ(nand_init(), 0);
    // The model counts commands by code; exactly one command 0x2 shows that the reset is issued
    // once and not repeated along the way.
    EXPECT_EQ(board.fio.commands[0x2], 1u);
    EXPECT_EQ(board.fio.reg(sim::Fio::FDMA_CTR) & 0x30000000, 0u);
    EXPECT_NE(board.fio.reg(sim::Fio::NAND_CTR) & 0x00800000, 0u);
    // The timing registers are left for the controller set-up.
    for (u32 w = 0; w < 6; ++w) EXPECT_EQ(board.fio.reg(sim::Fio::NAND_TIMING0 + 4 * w), 0u);
}

TEST_F(NandIdent, BankProbeCountsAnsweringDiesAndRestoresTheChipSelectPins) {
    attach(0xECD35195, 4, 8192, 2048);
    sim::GpioBank& bank1 = board.gpio.bank(1);
    // The probe drives chip-select pins, so this bank is given a recognisable state first: bits 0
    // and 4 as outputs at high level, bits 1 and 5 in `afsel`. The values differ between the
    // registers, so restoring one register from another's saved value would show up below.
    bank1.dir = 0x11;  // two software outputs, so that their data bits read back
    bank1.data = 0x11;
    bank1.afsel = 0x22;
    bank1.mask = ~0x22u;
    // The record supplies the die size, not a limit on the count: `k9k8g08` is a one-die record
    // and still finds all four dies. The count itself stops at four, as the half-size stride below
    // shows, where eight addresses would answer on this part.
    EXPECT_EQ(nand_probe_banks(0xECD35195, &k9k8g08), 4u);
    EXPECT_EQ(nand_probe_banks(0xECD35195, &k9nbg08), 4u);
    // Another ID word: die 0 already differs.
    EXPECT_EQ(nand_probe_banks(0xECD35194, &k9k8g08), 0u);
    // The stride is the record's die size: half the part's die addresses
    // dies 0, 0, 1 and 1.
    EXPECT_EQ(nand_probe_banks(0xECD35195, &k9k4g08), 4u);
    // Read after several probes in a row, including one that failed at the first die, so the pins
    // must be put back on that path as well.
    EXPECT_EQ(bank1.data, 0x11u);
    EXPECT_EQ(bank1.afsel, 0x22u);
    EXPECT_EQ(bank1.mask, ~0x22u);
    // Unlike the pins, this enable bit is not put back: it stays set after the probe.
    EXPECT_NE(board.fio.cs_enable() & sim::Fio::CS_ENABLE_MULTI_DIE, 0u);

    // A part of two dies answers twice.
    attach(0xECD35195, 2, 8192, 2048);
    // With a stride of 8192 blocks the third address, block 16384, lies beyond the part, so the
    // count ends at 2.
    EXPECT_EQ(nand_probe_banks(0xECD35195, &k9k8g08), 2u);
}

TEST_F(NandIdent, BankProbeWithoutARecordTouchesNoRegister) {
    // Four dies are ready to answer, so the 0 below can come only from the missing record.
    attach(0xECD35195, 4, 8192, 2048);
    // Simulated time stands in for a list of register accesses: an unchanged clock shows that the
    // call returned before it reached the hardware.
    u64 before = board.time.now_ns();
    EXPECT_EQ(nand_probe_banks(0xECD35195, nullptr), 0u);
    EXPECT_EQ(board.time.now_ns(), before);
}

// The emulator refuses a part before a run unless the program would drive it
// with the part's own geometry (emu/nand_records.h). Its choice of record,
// over the program's records, must be nand_init's, and it must refuse
// exactly the parts nand_init would see with another geometry: every listed
// ID and a few others, on every geometry of the table, with 1 to 4 dies and
// with no ID to read.
TEST_F(NandIdent, EmulatorChoosesTheRecordNandInitChooses) {
    std::vector<emu::ChipRecord> listed;
    // Keeps the list order, since `choose_record` returns a position that is compared directly
    // with `nand_db_id`.
    for (u32 i = 0; G_nand_db[i] != nullptr; ++i) {
        listed.push_back(emu::chip_record_of(*G_nand_db[i]));
    }
    // The table holds a pointer into `listed`, so nothing may be added to that vector from here
    // on; growing it could move the records.
    const emu::ChipTable table = {listed.data(), listed.size(),
                                  emu::chip_record_of(nand_default_record), NAND_ID_DEFAULT_TOP16,
                                  {NAND_ID_MULTI_DIE_8G, NAND_ID_MULTI_DIE_4G}};
    // IDs that no listed record holds: 0x01DA1095 leads to the default record, 0x45F10095 matches
    // nothing, and 0xADDA1195 and 0xEC760000 match by maker and device only.
    std::set<u32> ids = {0x01DA1095, 0x45F10095, 0xADDA1195, 0xEC760000};
    std::set<std::vector<u32>> geometries;
    for (const emu::ChipRecord& r : listed) {
        ids.insert(r.id_word);
        // The order of the four values is the order in which `make` takes them below as g[0] to
        // g[3]. The set keeps each geometry once, however many records share it.
        geometries.insert({r.blocks_per_die, r.pages_per_block, r.main_size, r.spare_size});
    }
    for (u32 id : ids) {
        for (const std::vector<u32>& g : geometries) {
            for (unsigned dies = 1; dies <= 4; ++dies) {
                for (bool no_id : {false, true}) {
                    // Without a readable ID the part's own ID has no effect on the choice, so one
                    // ID is enough and the other combinations would only repeat it.
                    if (no_id && id != 0x45F10095) continue;
                    const sim::NandChipConfig part =
                        sim::NandChipConfig::make(id, dies, g[0], g[1], g[2], g[3]);
                    SCOPED_TRACE(testing::Message() << std::hex << id << std::dec << " " << dies
                                                    << " dies of " << g[0] << " blocks of " << g[1]
                                                    << " x " << g[2] << (no_id ? ", no ID" : ""));
                    sim::NandChip& chip = board.fio.attach(part);
                    if (no_id) chip.zero_id_reads(sim::NandChip::FOREVER);
                    // The return value is not needed here; the comparison uses the state the call
                    // leaves in `nand_db_id` and `flnand`.
                    nand_init();
                    // Stops the test at the first different choice, because comparing the geometry
                    // verdicts below makes sense only when both sides use the same record.
                    ASSERT_EQ(emu::choose_record(table, part, no_id), nand_db_id);
                    // Includes the die count. A two-die part with ID 0x01DA9095 and 2048 blocks
                    // per die matches the default geometry but gets 1 bank, so it counts as a
                    // mismatch and the emulator has to refuse it.
                    const bool as_the_part = flnand.blocks_per_bank == part.blocks_per_die &&
                                             flnand.pages_per_block == part.pages_per_block &&
                                             flnand.main_size == part.main_size &&
                                             flnand.spare_size == part.spare_size &&
                                             flnand.banks == part.dies;
                    // An empty text from `record_mismatch` means the part is accepted. Both
                    // directions are checked: refusing a usable part fails just like accepting an
                    // unusable one.
                    EXPECT_EQ(emu::record_mismatch(table, part, no_id).empty(), as_the_part)
                        << emu::record_mismatch(table, part, no_id);
                }
            }
        }
    }
}

// ---- timing words ------------------------------------------------------------------

TEST_F(NandIdent, DefaultTimingsPackAtTenNanoseconds) {
    // Each word holds four slots, the lowest slot in the top byte, as cycles rounded up. The times
    // of `s34ml02g1` give the same words: 15, 15, 25 and 15 ns become 2, 2, 3 and 2 cycles,
    // 0x02020302. In word 2 the 100 ns of t10 are 10 cycles less one, 0x09.
    const u32 want[6] = {0x02020302, 0x01010101, 0x02010902, 0x02010901, 0x02020601, 0x000a0401};
    attach(0x45F10095, 1, 1024, 2048);  // unknown part: the default record
    ASSERT_EQ(nand_init(), 0);
    ASSERT_EQ(nand_db_id, DEFAULT_RECORD);
    for (u32 w = 0; w < 6; ++w) EXPECT_EQ(flnand.timing[w], want[w]) << "word " << w;

    // nand_set_timing writes the same words to the six registers.
    flnand.timing[0] = 0;
    // Word 0 was zeroed just before, so its return to the expected value shows that
    // `nand_set_timing` packs the record again instead of copying `flnand.timing` to the
    // registers.
    EXPECT_EQ(nand_set_timing(), 0);
    for (u32 w = 0; w < 6; ++w) {
        EXPECT_EQ(flnand.timing[w], want[w]) << "word " << w;
        EXPECT_EQ(board.fio.reg(sim::Fio::NAND_TIMING0 + 4 * w), want[w]) << "register " << w;
    }
}

TEST_F(NandIdent, ListedRecordTimingsPackFromTheChosenRecord) {
    // k9f1208 at 200 MHz (5 ns): slot t0 = 0 ns gives 1 cycle; the
    // minus-one slots t10, t14, t15, t16, t21, t22 lose one cycle.
    set_core_pll(0x18021000, 0, 1);
    attach(0xEC76A5C0, 1, 4096, 512);
    ASSERT_EQ(nand_init(), 0);
    // Asserted before any word is compared: with another record the words would differ for a
    // reason that has nothing to do with packing.
    ASSERT_EQ(nand_db_id, 13);
    // t: 0 0 0 20 | 10 10 10 10 | 25 15 100 20 | 30 15 100 10 | 35 50 60 0 | 25 30 50
    const u32 want[6] = {0x01010104, 0x02020202, 0x05031304, 0x06031301, 0x060a0c01, 0x00050509};
    // Word 2 as an example: 25 ns is 5 cycles, 15 ns is 3, 100 ns is 20 less one, 0x13, and 20 ns
    // is 4, giving 0x05031304. Word 5 has three slots, so its top byte is 0: 25 ns is 5 cycles, 30
    // ns is 6 less one and 50 ns is 10 less one, giving 0x00050509.
    for (u32 w = 0; w < 6; ++w) EXPECT_EQ(flnand.timing[w], want[w]) << "word " << w;
    EXPECT_EQ(nand_set_timing(), 0);
    for (u32 w = 0; w < 6; ++w) EXPECT_EQ(board.fio.reg(sim::Fio::NAND_TIMING0 + 4 * w), want[w]);
}
