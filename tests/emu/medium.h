// The NAND medium as the tests read it back: a flash file parsed by its own
// documented format, page and spare access, the bad-block markers, the
// partition ranges, the partition table and the meta block, and the image
// bodies laid out across the good blocks of a partition.
//
// Written from the on-medium formats alone: nothing here shares code with
// the program's own readers, so a fault in those shows up as a difference.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace medium {

uint32_t le32(const std::string& b, size_t off);

// A flash file: geometry, the blocks delivered bad, and the page records by
// page number (block × pages per block + page).
struct Flash {
    uint32_t id_word = 0;
    uint32_t dies = 0;
    uint32_t blocks_per_die = 0;
    uint32_t pages_per_block = 0;
    uint32_t main_size = 0;
    uint32_t spare_size = 0;
    std::vector<uint32_t> delivered_bad;  // ascending
    struct Page {
        uint32_t flags = 0;
        std::string main, spare;
        bool operator==(const Page& o) const {
            return flags == o.flags && main == o.main && spare == o.spare;
        }
        bool operator!=(const Page& o) const { return !(*this == o); }
    };
    std::map<uint32_t, Page> pages;

    uint32_t blocks() const { return dies * blocks_per_die; }
    uint32_t block_bytes() const { return pages_per_block * main_size; }
    // The stored record of a page, or nullptr when the page is erased.
    const Page* find(uint32_t block, uint32_t page) const;
    // Main and spare bytes as the part returns them (0xff when erased).
    std::string main(uint32_t block, uint32_t page) const;
    std::string spare(uint32_t block, uint32_t page) const;
    // True when no page of the block has a record.
    bool erased(uint32_t block) const;

    // The bad-block marker of a page: spare byte 0 on 2048-byte pages, 5 on
    // 512-byte pages.
    uint8_t marker(uint32_t block, uint32_t page) const;
    // Factory bad: the marker of page 0 or 1 is not 0xff.
    bool initial_bad(uint32_t block) const;
    // Bad of either class: a marker of pages 0 to 3 is not 0xff.
    bool bad(uint32_t block) const;
    // Marked worn: markers 0x00 in pages 2 and 3, pages 0 and 1 unmarked.
    bool worn(uint32_t block) const;
};

// Parses a flash file's bytes; "" when they are one, else why not.
std::string parse(const std::string& bytes, Flash& out);
// Reads and parses a flash file; "" or why not.
std::string load(const std::string& path, Flash& out);

std::string slurp(const std::string& path);

// Partition ids and names 0 to 19.
enum : int { BST = 0, PTB = 1, BLD = 2, HAL = 3, PRI = 5, SEC = 6, BAK = 7, ROM = 9,
             DSP = 10, LNX = 11, SWP = 12, ADD = 13, ADC = 14, RAW = 15, STG2 = 16,
             STG = 17, PRF = 18, CAL = 19 };
extern const char* const NAMES[20];
int part_id(const std::string& name);  // -1 for none

struct Range {
    uint32_t first = 0, count = 0;
    bool operator==(const Range& o) const { return first == o.first && count == o.count; }
};

// The firmware partitions' block ranges as start-up lays them out: fixed
// sizes in whole blocks back to back from block 0, then "hal" on shifted
// and grown past factory-bad blocks (by their markers).
std::array<Range, 15> startup_ranges(const Flash& f);

// The first block of a range that is not bad of either class; -1 for none.
int64_t first_good(const Flash& f, Range r);

// `len` main-area bytes from byte `offset` of a block.
std::string block_bytes(const Flash& f, uint32_t block, uint32_t offset, uint32_t len);

// CRC-32 (the reflected 0xedb88320 polynomial), bitwise.
uint32_t crc32(const std::string& bytes);

// The partition table: 4096 bytes at byte 0 of the first good "ptb" block.
constexpr uint32_t PTB_MAGIC = 0x8732dfe6;
struct PtbEntry {
    std::string header;  // 24 bytes
    uint32_t magic = 0;
};
struct Ptb {
    std::array<PtbEntry, 15> entry;
    uint8_t cmdline_flag = 0;
    std::string cmdline;  // up to the NUL
    uint32_t dev_magic = 0;
    std::string raw;  // the 4096 bytes
};
Ptb parse_ptb(const std::string& bytes4096);

// The meta block: 2048 bytes at byte 4096 of the same block.
constexpr uint32_t META_MAGIC = 0x33219fbd;
struct Meta {
    struct Entry {
        uint32_t sblk = 0, nblk = 0;
        std::string name;  // up to the first NUL of its 8 bytes
    };
    std::array<Entry, 20> entry;
    uint32_t magic = 0;
    std::array<uint32_t, 20> media_code{};
    uint32_t crc32 = 0;       // as stored
    uint32_t crc_of = 0;      // computed over bytes 0 to 547
    bool reserved_zero = false;  // bytes 404 to 547 and 552 on are zero
    std::string raw;
    bool crc_ok() const { return crc32 == crc_of; }
    Range range(int id) const { return {entry[id].sblk, entry[id].nblk}; }
};
Meta parse_meta(const std::string& bytes2048);

// The partition table and meta block read from the first good block of the
// "ptb" range; "" when that block exists, else why not.
std::string read_ptb_block(const Flash& f, Range ptb_range, Ptb& ptb, Meta& meta,
                           uint32_t* block = nullptr);

// A stored copy of the bad-block table: page 0 of a block near the top of
// the first die, "Bbt0" (main) or "1tbB" (mirror) at spare bytes 1 to 4, the
// version at spare byte 13, and in the main area two bits a block (block 0
// in the lowest two of byte 0), complemented: on the flash 11 good, 10 worn,
// 01 counts as worn, 00 factory bad.
struct BbtCopy {
    int64_t block = -1;  // -1: not found
    uint8_t version = 0;
    std::string table;  // the main area
    // The RAM code of a block: 0 good, 1 worn, 2 counts as worn, 3 factory bad.
    unsigned code(uint32_t b) const {
        return ~(static_cast<uint8_t>(table.at(b / 4)) >> (2 * (b % 4))) & 3u;
    }
};
// The copy with `pattern` ("Bbt0" or "1tbB") in the highest block of the
// first die that carries it, searching down at most 128 blocks.
BbtCopy find_bbt(const Flash& f, const std::string& pattern);

// An image file: its 256-byte header and the body behind it.
struct Image {
    std::string header, body;
    uint32_t img_len = 0, flag = 0;
};
std::string parse_image(const std::string& bytes, Image& out);

// `len` bytes of a body laid page after page across the good blocks of a
// range (a block bad of either class is passed over); the blocks it took are
// appended to `used`. Fewer bytes when the range runs out.
std::string body_at(const Flash& f, Range r, uint32_t len, std::vector<uint32_t>* used = nullptr);

// "" when the image's body lies byte-exact at the range's good blocks from
// its first on, the rest of its last page is 0xff and every later good block
// of the range is erased; else what differs.
std::string check_body(const Flash& f, Range r, const Image& image);

}  // namespace medium
