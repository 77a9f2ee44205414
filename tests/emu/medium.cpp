/*
 * Reads a simulated NAND flash file into a sparse map of written pages and checks what lies on it.
 * parse fills the Flash; the lookups on top of it hand back 0xff bytes for a page with no record,
 * so callers need no special case for erased flash. Bad-block marks in the spare bytes steer the
 * rest: they shift the partition ranges, pick the block the tables are read from and decide which
 * blocks an image body skips. Functions that can reject their input return a message, with the
 * empty string meaning success.
 */
#include "medium.h"

#include <fstream>
#include <iterator>

namespace medium {

// Little-endian read. The cast to uint8_t keeps a char of 0x80 or more from sign-extending over
// the higher bytes, and at() throws when the four bytes do not all fit in the string.
uint32_t le32(const std::string& b, size_t off) {
    return uint32_t{static_cast<uint8_t>(b.at(off))} |
           uint32_t{static_cast<uint8_t>(b.at(off + 1))} << 8 |
           uint32_t{static_cast<uint8_t>(b.at(off + 2))} << 16 |
           uint32_t{static_cast<uint8_t>(b.at(off + 3))} << 24;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Pages are keyed by their flat number across the whole part: with 64 pages per block, block 2
// page 3 is key 131. parse stores records under the same numbering.
const Flash::Page* Flash::find(uint32_t block, uint32_t page) const {
    auto it = pages.find(block * pages_per_block + page);
    return it == pages.end() ? nullptr : &it->second;
}

std::string Flash::main(uint32_t block, uint32_t page) const {
    const Page* p = find(block, page);
    return p ? p->main : std::string(main_size, '\xff');
}

std::string Flash::spare(uint32_t block, uint32_t page) const {
    const Page* p = find(block, page);
    return p ? p->spare : std::string(spare_size, '\xff');
}

// Erased means no page record falls in the block. With 64 pages per block, block 2 owns keys 128
// to 191, so a first key of 192 or later leaves it erased. A recorded page counts as written even
// if its bytes are all 0xff.
bool Flash::erased(uint32_t block) const {
    auto it = pages.lower_bound(block * pages_per_block);
    return it == pages.end() || it->first >= (block + 1) * pages_per_block;
}

// The bad-block mark sits in spare byte 5 on 512-byte pages and in byte 0 on 2048-byte pages. An
// unwritten page reads 0xff, which is unmarked.
uint8_t Flash::marker(uint32_t block, uint32_t page) const {
    return static_cast<uint8_t>(spare(block, page).at(main_size == 512 ? 5 : 0));
}

bool Flash::initial_bad(uint32_t block) const {
    return marker(block, 0) != 0xff || marker(block, 1) != 0xff;
}

// Wider than initial_bad, which looks at pages 0 and 1 alone: a block marked on page 2 or 3 is bad
// here but does not move the ranges in startup_ranges.
bool Flash::bad(uint32_t block) const {
    for (uint32_t p = 0; p < 4; ++p) {
        if (marker(block, p) != 0xff) return true;
    }
    return false;
}

bool Flash::worn(uint32_t block) const {
    return !initial_bad(block) && marker(block, 2) == 0 && marker(block, 3) == 0;
}

std::string parse(const std::string& file, Flash& c) {
    // Clearing first drops pages of an earlier parse. After an error the Flash may be partly
    // filled, so use it only when the result is empty.
    c = Flash{};
    if (file.size() < 40 || file.compare(0, 8, "SIMNAND1") != 0) return "not a flash file";
    c.id_word = le32(file, 8);
    c.dies = le32(file, 12);
    c.blocks_per_die = le32(file, 16);
    c.pages_per_block = le32(file, 20);
    c.main_size = le32(file, 24);
    c.spare_size = le32(file, 28);
    // Past this point only two page layouts exist, which is what lets marker and find_bbt index
    // the spare bytes directly.
    if (!(c.main_size == 512 && c.spare_size == 16) && !(c.main_size == 2048 && c.spare_size == 64)) {
        return "page size " + std::to_string(c.main_size) + " + " + std::to_string(c.spare_size);
    }
    if (c.pages_per_block == 0 || c.dies == 0 || c.blocks_per_die == 0) return "empty geometry";
    const uint64_t page_bytes = c.main_size + c.spare_size;
    const uint64_t bad = le32(file, 32), records = le32(file, 36);
    // Exact size: 40 header bytes, 4 per delivered bad block, then per record 8 bytes plus the
    // page. The 64-bit counts keep the products from wrapping, and equality means the reads below
    // stay inside the file.
    if (40 + 4 * bad + records * (8 + page_bytes) != file.size()) {
        return "the file's length does not match its counts";
    }
    size_t at = 40;
    for (uint64_t i = 0; i < bad; ++i, at += 4) c.delivered_bad.push_back(le32(file, at));
    const uint64_t total_pages = uint64_t{c.blocks()} * c.pages_per_block;
    uint64_t last = 0;
    for (uint64_t i = 0; i < records; ++i) {
        const uint32_t n = le32(file, at);
        if (n >= total_pages) return "page record " + std::to_string(n) + " past the part";
        // Numbers must strictly rise, so a duplicate is refused too. The first record is exempt
        // because page 0 would otherwise equal the starting value of last.
        if (i && n <= last) return "page records out of order at " + std::to_string(n);
        last = n;
        Flash::Page& p = c.pages[n];
        p.flags = le32(file, at + 4);
        p.main = file.substr(at + 8, c.main_size);
        p.spare = file.substr(at + 8 + c.main_size, c.spare_size);
        at += 8 + page_bytes;
    }
    return "";
}

std::string load(const std::string& path, Flash& out) {
    // Opened here just to tell an unreadable path from a malformed file; slurp would return an
    // empty string for it and parse would then blame the contents.
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot read " + path;
    std::string why = parse(slurp(path), out);
    return why.empty() ? why : path + ": " + why;
}

const char* const NAMES[20] = {"bst", "ptb", "bld", "hal", "pba", "pri", "sec", "bak", "rmd", "rom",
                               "dsp", "lnx", "swp", "add", "adc", "raw", "stg2", "stg", "prf", "cal"};

int part_id(const std::string& name) {
    for (int i = 0; i < 20; ++i) {
        if (name == NAMES[i]) return i;
    }
    return -1;
}

std::array<Range, 15> startup_ranges(const Flash& f) {
    static const uint32_t sizes[15] = {0x800,     0x40000,   0x200000,  0x40000,  0,
                                       0x1400000, 0x800000,  0x1400000, 0,        0x2400000,
                                       0x800000,  0x3c00000, 0x1e00000, 0x40000,  0x800000};
    std::array<Range, 15> r{};
    const uint32_t bb = f.block_bytes();
    uint32_t next = 0;
    for (int id = 0; id < 15; ++id) {
        // Rounds up to whole blocks. With 0x20000-byte blocks, 0x800 takes 1 block, 0x40000 takes
        // 2 and 0x200000 takes 16, so the first ranges start at 0, 1 and 3. A zero size gives an
        // empty range.
        r[id].count = (sizes[id] + bb - 1) / bb;
        r[id].first = r[id].count ? next : 0;
        next += r[id].count;
    }
    uint32_t shift = 0;
    for (int id = HAL; id < 15; ++id) {
        if (!r[id].count) continue;
        // The range moves by what earlier ranges gained before its own blocks are scanned. Each
        // initially bad block lengthens it by one, and since the loop rereads count, the added
        // block is checked as well. A 2-block range with one bad block becomes 3, and later ranges
        // start one further on.
        r[id].first += shift;
        for (uint32_t b = r[id].first; b < r[id].first + r[id].count && b < f.blocks(); ++b) {
            if (f.initial_bad(b)) {
                ++r[id].count;
                ++shift;
            }
        }
    }
    return r;
}

int64_t first_good(const Flash& f, Range r) {
    for (uint64_t b = r.first; b < uint64_t{r.first} + r.count && b < f.blocks(); ++b) {
        if (!f.bad(static_cast<uint32_t>(b))) return static_cast<int64_t>(b);
    }
    return -1;
}

std::string block_bytes(const Flash& f, uint32_t block, uint32_t offset, uint32_t len) {
    std::string out;
    // Goes page by page: offset 4096 for 2048 bytes is all of page 2 on 2048-byte pages, or pages
    // 8 to 11 on 512-byte ones.
    for (uint32_t at = offset; at < offset + len;) {
        const uint32_t page = at / f.main_size, in = at % f.main_size;
        const uint32_t n = std::min(f.main_size - in, offset + len - at);
        out += f.main(block, page).substr(in, n);
        at += n;
    }
    return out;
}

// The common reflected CRC-32, with initial and final inversion: "123456789" gives 0xcbf43926.
uint32_t crc32(const std::string& bytes) {
    uint32_t c = 0xffffffffu;
    for (char ch : bytes) {
        c ^= static_cast<uint8_t>(ch);
        for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xedb88320u : c >> 1;
    }
    return ~c;
}

// Needs at least 2190 bytes, or the last read throws. The 15 entries take 28 bytes each, a 24-byte
// header and its magic. A command line with no NUL is kept at its full 1024 bytes.
Ptb parse_ptb(const std::string& b) {
    Ptb t;
    t.raw = b;
    for (int i = 0; i < 15; ++i) {
        t.entry[i].header = b.substr(28 * i, 24);
        t.entry[i].magic = le32(b, 28 * i + 24);
    }
    t.cmdline_flag = static_cast<uint8_t>(b.at(929));
    const std::string field = b.substr(930, 1024);
    t.cmdline = field.substr(0, field.find('\0'));
    t.dev_magic = le32(b, 2186);
    return t;
}

Meta parse_meta(const std::string& b) {
    Meta m;
    m.raw = b;
    for (int i = 0; i < 20; ++i) {
        m.entry[i].sblk = le32(b, 16 * i);
        m.entry[i].nblk = le32(b, 16 * i + 4);
        const std::string name = b.substr(16 * i + 8, 8);
        m.entry[i].name = name.substr(0, name.find('\0'));
        m.media_code[i] = le32(b, 324 + 4 * i);
    }
    m.magic = le32(b, 320);
    m.crc32 = le32(b, 548);
    // The sum covers the bytes before the stored one at 548. Both values are kept and a mismatch
    // is not reported here, so comparing them is up to the caller.
    m.crc_of = crc32(b.substr(0, 548));
    m.reserved_zero = b.substr(404, 144).find_first_not_of('\0') == std::string::npos &&
                      b.substr(552).find_first_not_of('\0') == std::string::npos;
    return m;
}

// Both tables come from the first good block of the range: the first 4096 bytes, then the 2048
// after them. On failure the outputs are left untouched.
std::string read_ptb_block(const Flash& f, Range ptb_range, Ptb& ptb, Meta& meta, uint32_t* block) {
    const int64_t b = first_good(f, ptb_range);
    if (b < 0) return "no good block in the \"ptb\" range";
    if (block) *block = static_cast<uint32_t>(b);
    ptb = parse_ptb(block_bytes(f, static_cast<uint32_t>(b), 0, 4096));
    meta = parse_meta(block_bytes(f, static_cast<uint32_t>(b), 4096, 2048));
    return "";
}

BbtCopy find_bbt(const Flash& f, const std::string& pattern) {
    BbtCopy c;
    // Searches backwards from the end of the first die, over at most 128 blocks: 2047 down to 1920
    // when a die has 2048. The match nearest the end wins whatever its version; with none, the
    // default BbtCopy is returned.
    for (uint32_t k = 1; k <= 128 && k <= f.blocks_per_die; ++k) {
        const uint32_t b = f.blocks_per_die - k;
        const std::string spare = f.spare(b, 0);
        if (spare.compare(1, 4, pattern) != 0) continue;
        c.block = b;
        c.version = static_cast<uint8_t>(spare.at(13));
        c.table = f.main(b, 0);
        break;
    }
    return c;
}

std::string parse_image(const std::string& bytes, Image& out) {
    out = Image{};
    if (bytes.size() < 256) return "shorter than an image header";
    out.header = bytes.substr(0, 256);
    out.img_len = le32(bytes, 12);
    out.flag = le32(bytes, 20);
    if (bytes.size() - 256 != out.img_len) return "the body is not img_len bytes";
    out.body = bytes.substr(256);
    return "";
}

// Bad blocks are skipped without using up any of len, so body byte i lies in block used[i /
// block_bytes]. The result is shorter than len when the range runs out first.
std::string body_at(const Flash& f, Range r, uint32_t len, std::vector<uint32_t>* used) {
    std::string out;
    for (uint64_t b = r.first; b < uint64_t{r.first} + r.count && b < f.blocks() && out.size() < len;
         ++b) {
        const uint32_t block = static_cast<uint32_t>(b);
        if (f.bad(block)) continue;
        if (used) used->push_back(block);
        for (uint32_t p = 0; p < f.pages_per_block && out.size() < len; ++p) {
            const std::string m = f.main(block, p);
            out += m.substr(0, std::min<size_t>(m.size(), len - out.size()));
        }
    }
    return out;
}

std::string check_body(const Flash& f, Range r, const Image& image) {
    if (image.flag & 0x08) return "images with spare data are not read back here";
    std::vector<uint32_t> used;
    const std::string got = body_at(f, r, image.img_len, &used);
    if (got.size() != image.img_len) {
        return "the range holds " + std::to_string(got.size()) + " of " +
               std::to_string(image.img_len) + " body bytes";
    }
    if (got != image.body) {
        // The lengths are equal and the contents differ, so the scan stops inside both strings.
        size_t at = 0;
        while (got[at] == image.body[at]) ++at;
        return "body byte " + std::to_string(at) + " differs (at block " +
               std::to_string(used[at / f.block_bytes()]) + ")";
    }
    if (!used.empty()) {
        const uint32_t last = used.back();
        // Bytes of the body in its last block: 0x50000 bytes over 0x20000-byte blocks use three
        // blocks and leave 0x10000 in the third. The remainder of that block must read 0xff.
        const uint32_t tail = image.img_len - (used.size() - 1) * f.block_bytes();
        const std::string rest = block_bytes(f, last, tail, f.block_bytes() - tail);
        if (rest.find_first_not_of('\xff') != std::string::npos) {
            return "block " + std::to_string(last) + " holds bytes behind the body";
        }
    }
    // An empty body uses no block, so the whole range has to be erased.
    const uint32_t from = used.empty() ? r.first : used.back() + 1;
    for (uint64_t b = from; b < uint64_t{r.first} + r.count && b < f.blocks(); ++b) {
        const uint32_t block = static_cast<uint32_t>(b);
        if (f.bad(block)) continue;
        if (!f.erased(block)) return "block " + std::to_string(block) + " behind the body is not erased";
    }
    return "";
}

}  // namespace medium
