// The agent's reading of the result block: one row per partition word with
// its name, length, code and meaning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu/result.h"

namespace {

// Word 0 is the magic, word 1 the failure mask, and words 2 to 21 belong to partition ids 0 to 19.
// A partition word holds its code in the top byte and its length in the low 24 bits: 0x06006100 is
// code 6 with length 0x6100.
std::vector<uint32_t> block() {
    std::vector<uint32_t> w(22, 0);
    w[0] = emu::RESULT_MAGIC;
    w[1] = 1u << 3;
    w[2 + 0] = 0x01001100;   // bst: code 1
    w[2 + 2] = 0x00018100;   // bld: ok
    w[2 + 3] = 0x06006100;   // hal: programming failed
    w[2 + 6] = 0x09000000;   // sec: code without a length
    w[2 + 12] = 0x13000100;  // swp: meta write failed
    // 0x2a is 42, which has to come back as "unknown code 42" with its length intact.
    w[2 + 13] = 0x2a000100;  // add: a code the program does not have
    w[2 + 15] = 0x0b400000;  // raw: short of space
    return w;
}

TEST(ResultBlock, DecodesEveryPartitionWord) {
    emu::DecodedResult r = emu::decode_result(block());
    EXPECT_TRUE(r.initialised);
    EXPECT_EQ(r.failed_mask, 1u << 3);
    ASSERT_EQ(r.rows.size(), 20u);
    struct Want {
        int id;
        const char* name;
        uint32_t length, code;
        const char* meaning;
    };
    // Code 0 alone does not settle the meaning: "bld" has a length and reads as ok, while the zero
    // words of "ptb" and "cal" read differently from each other.
    const Want wants[] = {
        {0, "bst", 0x1100, 1, "wrong magic number"},
        {1, "ptb", 0, 0, "not attempted"},
        {2, "bld", 0x18100, 0, "program ok"},
        {3, "hal", 0x6100, 6, "program image failed"},
        {6, "sec", 0, 9, "not written on this boot medium"},
        {12, "swp", 0x100, 19, "set meta failed"},
        {13, "add", 0x100, 42, "unknown code 42"},
        {15, "raw", 0x400000, 11, "short of space"},
        {19, "cal", 0, 0, "nothing recorded"},
    };
    for (const Want& w : wants) {
        const emu::ResultRow& row = r.rows[w.id];
        EXPECT_EQ(row.name, w.name);
        EXPECT_EQ(row.length, w.length) << w.name;
        EXPECT_EQ(row.code, w.code) << w.name;
        EXPECT_EQ(row.meaning, w.meaning) << w.name;
    }
}

TEST(ResultBlock, TableHasAHeadingAndOneLinePerPartition) {
    std::string table = emu::format_result(emu::decode_result(block()));
    EXPECT_EQ(table.rfind("  part  length (low 24 bits)  code  meaning\n", 0), 0u) << table;
    // 0x18100 is 98560. The newlines at both ends pin the whole row, column widths included.
    EXPECT_NE(table.find("\n  bld                  98560     0  program ok\n"), std::string::npos)
        << table;
    EXPECT_NE(table.find("\n  raw                4194304    11  short of space\n"),
              std::string::npos)
        << table;
    size_t lines = 0;
    for (char c : table) lines += c == '\n';
    // One heading and 20 rows, each ended by a newline.
    EXPECT_EQ(lines, 21u);
}

// The run's outcome as the program counts it: the firmware partitions
// "bld" to "adc" only.
TEST(ResultBlock, FailedPartitionsAreTheFirmwarePartitionsWithAFailureCode) {
    using Names = std::vector<std::string>;
    // "bst" and "raw" carry codes 1 and 11 but lie outside ids 2 to 14, so they are left out.
    EXPECT_EQ(emu::failed_partitions(emu::decode_result(block())),
              (Names{"hal", "sec", "swp", "add"}));
    // Ids 2 and 14 are the two ends of the counted range. The "pri" case shows that a code counts
    // even when the length is 0.
    struct Case {
        const char* what;
        uint32_t id, word;
        Names failed;
    } cases[] = {
        {"bootstrap failed", 0, 0x01001100, {}},
        {"bld ok", 2, 0x00018100, {}},
        {"bld failed", 2, 0x06018100, {"bld"}},
        {"adc failed", 14, 0x02000100, {"adc"}},
        {"failure code with a length of 0 mod 2^24", 5, 0x06000000, {"pri"}},
        {"raw short of space", 15, 0x0b400000, {}},
        {"cal short of space", 19, 0x0b200000, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The mask in word 1 stays 0, so a failure can only be found from the partition's own
        // code.
        std::vector<uint32_t> w(22, 0);
        w[0] = emu::RESULT_MAGIC;
        w[2 + c.id] = c.word;
        EXPECT_EQ(emu::failed_partitions(emu::decode_result(w)), c.failed);
        // The failing word stays in place; losing the magic alone must empty the list.
        w[0] = 0;
        EXPECT_EQ(emu::failed_partitions(emu::decode_result(w)), Names{}) << "not initialised";
    }
}

TEST(ResultBlock, BlockWithoutTheMagicIsNotReadAsRows) {
    std::vector<uint32_t> w = block();
    // Only the magic changes, and the message must quote the value found there.
    w[0] = 0xa5a5a5a5;
    EXPECT_FALSE(emu::decode_result(w).initialised);
    EXPECT_EQ(emu::format_result(emu::decode_result(w)),
              "result block not initialised (magic 0xa5a5a5a5): no partition was attempted\n");
}

}  // namespace
