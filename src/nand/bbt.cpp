// The bad-block table: built from the spare markers of the first die, kept
// in RAM, stored on the flash as a main and a mirror copy.
//
// The RAM table holds blocks 0 to 8191 of the first die. A block it does not
// hold (a later die, a die above 8192 blocks, or the part of a loaded copy
// that one 512-byte page could not store) is never looked up or updated in
// it: it is classed from its spare markers, and an update for it changes
// nothing.
#include "nand/bbt.h"

#include "bld/uart.h"
#include "nand/flnand.h"
#include "nand/nand.h"

namespace {

// ---- the RAM table ---------------------------------------------------------
//
// Two bits per block, block b in byte b / 4 at bits 2 * (b % 4) and up
// (block 0 in the lowest two bits).
constexpr u32 BBT_BYTES = 2048;
constexpr u32 BBT_BLOCKS = BBT_BYTES * 4;

enum bbt_code : u8 {
    BBT_GOOD = 0,
    BBT_WORN = 1,        // late developed
    BBT_RESERVED = 2,    // counts as worn; only a loaded stored table holds it
    BBT_FACTORY_BAD = 3,
};

// ---- the stored copy (flash_bbt) -------------------------------------------
//
// Page 0 of the copy's block. Main area: bytes 0 to ceil(B / 4) - 1 (B the
// blocks of the first die, at most one page) hold the bitwise complement of
// the RAM table, so that on the flash a block reads 11 good, 10 worn, 01 the
// reserved code and 00 factory bad; every further byte is 0xff. Spare area:
// 0xff except the four pattern bytes and the version byte below, which lie in
// bytes free for data in both page sizes, so the block's page-0 marker stays
// 0xff. The other pages of the block stay erased.
struct flash_bbt_spare {
    u8 marker_2048;  // 0xff (the 2048-byte page's marker)
    u8 pattern[4];   // "Bbt0" for the main copy, "1tbB" for the mirror
    u8 gap[8];       // 0xff
    u8 version;      // counts the updates modulo 256
    u8 rest[2];      // 0xff
};
static_assert(sizeof(flash_bbt_spare) == 16, "table spare head size");

constexpr u8 PATTERN_OFFSET = offsetof(flash_bbt_spare, pattern);
constexpr u8 PATTERN_LENGTH = sizeof(flash_bbt_spare::pattern);
constexpr u8 VERSION_OFFSET = offsetof(flash_bbt_spare, version);
static_assert(PATTERN_OFFSET == 1 && VERSION_OFFSET == 13, "table pattern and version bytes");
// Pattern and version lie in free bytes of both spare layouts.
static_assert(offsetof(nand_spare_512, free_0) == 0 &&
                  PATTERN_OFFSET + PATTERN_LENGTH <=
                      offsetof(nand_spare_512, free_0) + sizeof(nand_spare_512::free_0),
              "pattern in the free bytes of a 512-byte page spare");
static_assert(VERSION_OFFSET >= offsetof(nand_spare_512, free_1), "version in a free byte");
static_assert(PATTERN_OFFSET >= offsetof(nand_spare_2048_slice, free_0) &&
                  PATTERN_OFFSET + PATTERN_LENGTH <=
                      offsetof(nand_spare_2048_slice, free_0) +
                          sizeof(nand_spare_2048_slice::free_0),
              "pattern in the free bytes of a 2048-byte page spare");
static_assert(VERSION_OFFSET >= offsetof(nand_spare_2048_slice, free_1), "version in a free byte");

constexpr u8 bbt_pattern[PATTERN_LENGTH] = {'B', 'b', 't', '0'};
constexpr u8 mirror_pattern[PATTERN_LENGTH] = {'1', 't', 'b', 'B'};

// Descriptor options: the version is kept in the spare area (bit 8); bit 4
// is carried and not tested.
constexpr u32 BBT_VERSION_IN_SPARE = 0x100;
constexpr u32 BBT_OPTIONS = 0x110;
// The most blocks a search or the choice of a block for a copy examines.
constexpr u8 BBT_MAX_BLOCKS = 128;
constexpr s32 NO_BLOCK = -1;

// The description of one stored copy.
struct bbt_descriptor {
    u32 options;
    s32 block;  // the block holding this copy; NO_BLOCK when none is known
    u8 pattern_offset;
    u8 version_offset;
    u8 version;
    u8 pattern_length;
    u8 max_blocks;
    const u8* pattern;
};

constexpr s32 BBT_UNKNOWN = -1;
constexpr s32 BBT_NONE = 0;
constexpr s32 BBT_IN_FORCE = 1;

constexpr u32 WORK_BUF_SIZE = 2048;

// The unit's buffers and the RAM table, zero at start.
struct nand_bbt_memory {
    // The page and spare images being written, and the page read while
    // loading or searching; then the read-back. DMA buffers, so aligned to
    // the cache line.
    alignas(32) u8 page_data[WORK_BUF_SIZE];
    alignas(32) u8 check_buf[WORK_BUF_SIZE];
    u8 bbt[BBT_BYTES];
};

struct nand_bbt_state {
    // Leading blocks whose entries the RAM table holds (those scanned or
    // loaded); every other block is classed from its markers.
    u32 covered;
    s32 BBT_EXIST;  // BBT_UNKNOWN, BBT_NONE or BBT_IN_FORCE
    // Set while a copy is being written: the erase inside that write must
    // not start a table write of its own.
    bool writing;
    bbt_descriptor bbt_main_descr;
    bbt_descriptor bbt_mirror_descr;
};

constexpr bbt_descriptor start_descriptor(const u8* pattern) {
    return {BBT_OPTIONS, NO_BLOCK, PATTERN_OFFSET, VERSION_OFFSET, 0, PATTERN_LENGTH,
            BBT_MAX_BLOCKS, pattern};
}

nand_bbt_memory m;
nand_bbt_state s = {0, BBT_UNKNOWN, false, start_descriptor(bbt_pattern),
                    start_descriptor(mirror_pattern)};

// ---- helpers ---------------------------------------------------------------

u32 min_u32(u32 a, u32 b) { return a < b ? a : b; }

void fill(u8* p, u8 v, u32 n) {
    for (u32 i = 0; i < n; ++i) p[i] = v;
}

// The blocks of the first die that the RAM table can hold.
u32 table_blocks() { return min_u32(flnand.blocks_per_bank, BBT_BLOCKS); }

// Bytes of the table a stored copy holds: ceil(blocks / 4), at most one page.
u32 stored_bytes() {
    return min_u32((table_blocks() + 3) / 4, min_u32(flnand.main_size, WORK_BUF_SIZE));
}

bool covers(u32 block) { return block < s.covered; }

u32 code_of(u32 block) { return (m.bbt[block / 4] >> (2 * (block % 4))) & 3u; }

void set_code(u32 block, u32 code) {
    const u32 shift = 2 * (block % 4);
    u8& byte = m.bbt[block / 4];
    byte = static_cast<u8>((byte & ~(3u << shift)) | (code << shift));
}

void or_code(u32 block, u32 code) {
    m.bbt[block / 4] |= static_cast<u8>(code << (2 * (block % 4)));
}

// "<text><block>, page 0 >\r\n": one failed step on page 0 of a table block.
void put_page0_failure(const char* text, u32 block) {
    uart_putstr(text);
    uart_putdec(block);
    uart_putstr(", page 0 ");
    uart_putstr(">\r\n");
}

void put_write_error() { uart_putstr("nand_bbt: Error while writing bad block table.\n"); }

bool pattern_matches(const bbt_descriptor& td, const u8* spare) {
    for (u32 i = 0; i < td.pattern_length; ++i) {
        if (spare[td.pattern_offset + i] != td.pattern[i]) return false;
    }
    return true;
}

// Looks for the descriptor's copy from the highest block with clear markers
// downward, passing over a block delivered bad that shows the pattern. 1
// when found (block and version taken from it), else 0.
int search_bbt(bbt_descriptor& td) {
    u32 start = 0;
    for (u32 b = flnand.blocks_per_bank; b-- > 1;) {
        if (_nand_is_bad_block(b) == BLOCK_GOOD) {
            start = b;
            break;
        }
    }
    td.block = NO_BLOCK;
    td.version = 0;
    for (u32 i = 0; i < td.max_blocks && i <= start; ++i) {
        const u32 block = start - i;
        if (nand_read_spare(block, 0, 1, m.page_data) != 0) {
            put_page0_failure("read spare failed. <block ", block);
            return 0;
        }
        if (pattern_matches(td, m.page_data)) {
            const u8 version = m.page_data[td.version_offset];
            // No copy is ever placed on a block delivered bad (see
            // choose_block): a pattern found on one is left-over data, and
            // taking it would have the next write erase the block and its
            // factory marker with it.
            if (_nand_is_bad_block(block) == BLOCK_FACTORY_BAD) continue;
            td.block = static_cast<s32>(block);
            if (td.options & BBT_VERSION_IN_SPARE) td.version = version;
            return 1;
        }
    }
    return 0;
}

// Loads the descriptor's copy into the RAM table. 0, or -1 with the table
// unchanged.
int read_bbt(const bbt_descriptor& td) {
    const u32 block = static_cast<u32>(td.block);
    if (nand_read_pages(block, 0, 1, m.page_data, 1) != 0) {
        put_page0_failure("read failed. <block ", block);
        return -1;
    }
    // Whole table bytes only (the last, partial byte of an odd block count
    // is not taken), and no more than the page holds.
    const u32 n = min_u32(table_blocks() / 4, stored_bytes());
    for (u32 i = 0; i < n; ++i) m.bbt[i] = static_cast<u8>(~m.page_data[i]);
    s.covered = 4 * n;
    return 0;
}

// The block for a copy being placed: the highest block below B that the
// markers do not class factory bad and that does not hold the other copy.
s32 choose_block(const bbt_descriptor& td, const bbt_descriptor& other) {
    u32 block = flnand.blocks_per_bank;
    for (u32 i = 0; i < td.max_blocks && block > 0; ++i) {
        --block;
        if (static_cast<s32>(block) == other.block) continue;
        if (_nand_is_bad_block(block) == BLOCK_FACTORY_BAD) continue;
        return static_cast<s32>(block);
    }
    return NO_BLOCK;
}

// Writes the descriptor's copy, in place when its block is known. 0 or -1;
// a failed write leaves the descriptor's block as it was.
int write_bbt_steps(bbt_descriptor& td, const bbt_descriptor& other) {
    s32 chosen = td.block;
    if (chosen == NO_BLOCK) chosen = choose_block(td, other);
    if (chosen == NO_BLOCK) {
        uart_putstr("No space left to write bad block table\n");
        return -1;
    }
    const u32 block = static_cast<u32>(chosen);

    if (nand_erase_block(block) != 0) {
        uart_putstr("erase failed. <block ");
        uart_putdec(block);
        uart_putstr(">\r\n");
        if (covers(block)) or_code(block, BBT_WORN);
        put_write_error();
        return -1;
    }

    // The page image is built after the erase, from the table as it stands
    // then.
    const u32 main_size = flnand.main_size;
    fill(m.page_data, 0xff, main_size);
    const u32 n = stored_bytes();
    for (u32 i = 0; i < n; ++i) m.page_data[i] = static_cast<u8>(~m.bbt[i]);

    if (nand_prog_pages(block, 0, 1, m.page_data) != 0) {
        put_page0_failure("program failed. <block ", block);
        put_write_error();
        return -1;
    }
    if (nand_read_pages(block, 0, 1, m.check_buf, 1) != 0) {
        put_page0_failure("read failed. <block ", block);
        put_write_error();
        return -1;
    }
    for (u32 i = 0; i < main_size; ++i) {
        if (m.page_data[i] != m.check_buf[i]) {
            put_page0_failure("check failed. <block ", block);
            put_write_error();
            return -1;
        }
    }

    fill(m.page_data, 0xff, flnand.spare_size);
    for (u32 i = 0; i < td.pattern_length; ++i) m.page_data[td.pattern_offset + i] = td.pattern[i];
    if (td.options & BBT_VERSION_IN_SPARE) m.page_data[td.version_offset] = td.version;
    const char* failed = nullptr;
    if (nand_prog_spare(block, 0, 1, m.page_data) != 0) {
        failed = "program spare failed. <block ";
    } else if (nand_read_spare(block, 0, 1, m.check_buf) != 0) {
        failed = "read spare failed. <block ";
    } else if (memcmp_oob(m.page_data, m.check_buf, main_size) != 0) {
        failed = "oob check failed. <block ";
    }
    if (failed != nullptr) {
        put_page0_failure(failed, block);
        put_write_error();
        return -1;
    }

    td.block = chosen;
    return 0;
}

int write_bbt(bbt_descriptor& td, const bbt_descriptor& other) {
    s.writing = true;
    const int r = write_bbt_steps(td, other);
    s.writing = false;
    return r;
}

// Builds the RAM table from the markers of every block the table can hold.
void scan_markers() {
    uart_putstr("Scanning device for bad blocks\r\n");
    fill(m.bbt, 0, BBT_BYTES);
    const u32 blocks = table_blocks();
    s.covered = blocks;
    for (u32 b = 0; b < blocks; ++b) {
        switch (_nand_is_bad_block(b)) {
        case BLOCK_FACTORY_BAD:
            uart_putstr("Initial bad block found at ");
            uart_putdec(b);
            uart_putstr("\r\n");
            set_code(b, BBT_FACTORY_BAD);
            break;
        case BLOCK_WORN:
            uart_putstr("Late developed bad block found at ");
            uart_putdec(b);
            uart_putstr("\r\n");
            set_code(b, BBT_WORN);
            break;
        case BLOCK_GOOD:
            break;
        }
    }
}

// Brings the stored copies in line with what is known of them: scans and
// writes both when none is known, restores a missing or older mirror (or a
// missing main) from the other copy, or loads the main copy.
int check_create_bbt() {
    bbt_descriptor& main = s.bbt_main_descr;
    bbt_descriptor& mirror = s.bbt_mirror_descr;
    const bool have_main = main.block != NO_BLOCK;
    const bool have_mirror = mirror.block != NO_BLOCK;

    if (!have_main && !have_mirror) {
        scan_markers();
        main.version = 1;
        mirror.version = 1;
        const int r = write_bbt(main, mirror);
        if (r < 0) return r;
        return write_bbt(mirror, main);
    }
    if (!have_main) {
        main.version = mirror.version;
        read_bbt(mirror);
        return write_bbt(main, mirror);
    }
    if (!have_mirror || main.version != mirror.version) {
        mirror.version = main.version;
        read_bbt(main);
        return write_bbt(mirror, main);
    }
    read_bbt(main);
    if (!(main.options & BBT_VERSION_IN_SPARE)) read_bbt(mirror);
    return 0;
}

bad_block_class class_of_code(u32 code) {
    switch (code) {
    case BBT_GOOD: return BLOCK_GOOD;
    case BBT_FACTORY_BAD: return BLOCK_FACTORY_BAD;
    default: return BLOCK_WORN;
    }
}

}  // namespace

bad_block_class nand_isbad_bbt(u32 block) {
    if (!covers(block)) return _nand_is_bad_block(block);
    return class_of_code(code_of(block));
}

int nand_has_bbt() {
    if (s.BBT_EXIST != BBT_UNKNOWN) return s.BBT_EXIST;
    s.BBT_EXIST = BBT_NONE;
    const int found_main = search_bbt(s.bbt_main_descr);
    const int found_mirror = search_bbt(s.bbt_mirror_descr);
    if (!found_main && !found_mirror) return 0;
    if (check_create_bbt() < 0) return 0;
    s.BBT_EXIST = BBT_IN_FORCE;
    return 1;
}

int nand_scan_bbt() {
    s.bbt_main_descr.block = NO_BLOCK;
    s.bbt_mirror_descr.block = NO_BLOCK;
    s.BBT_EXIST = BBT_NONE;
    const int r = check_create_bbt();
    s.BBT_EXIST = BBT_IN_FORCE;
    return r;
}

void nand_update_bbt(u32 bad_block, u32 good_block, u32 option) {
    const u32 block = bad_block != 0 ? bad_block : good_block;
    if (!covers(block)) return;

    if (bad_block != 0) {
        or_code(bad_block, (option & BBT_OPT_WORN) ? BBT_WORN : BBT_FACTORY_BAD);
    } else {
        set_code(good_block, BBT_GOOD);
    }
    // An erase inside a copy being written: that write stores the change,
    // since it builds its page after the erase; writing here as well would
    // program its page twice.
    if (s.writing) return;

    ++s.bbt_main_descr.version;
    ++s.bbt_mirror_descr.version;
    if (write_bbt(s.bbt_main_descr, s.bbt_mirror_descr) == 0) {
        write_bbt(s.bbt_mirror_descr, s.bbt_main_descr);
    }
}

int nand_erase_bbt() {
    search_bbt(s.bbt_main_descr);
    search_bbt(s.bbt_mirror_descr);
    if (s.bbt_main_descr.block != NO_BLOCK) {
        const s32 r = nand_erase_block(static_cast<u32>(s.bbt_main_descr.block));
        if (r != 0) return r;
    }
    if (s.bbt_mirror_descr.block != NO_BLOCK) {
        const s32 r = nand_erase_block(static_cast<u32>(s.bbt_mirror_descr.block));
        if (r != 0) return r;
    }
    uart_putstr("Erase BBT done!\n\r");
    return 0;
}

int nand_show_bbt() {
    const u32 blocks = table_blocks();
    for (u32 b = 0; b < blocks; ++b) {
        if (code_of(b) != BBT_GOOD) {
            uart_putstr("Bad block found at ");
            uart_putdec(b);
            uart_putstr("\r\n");
        }
    }
    return 0;
}

void nand_bbt_init() {
    fill(m.bbt, 0, BBT_BYTES);
    s.covered = 0;
    s.BBT_EXIST = BBT_UNKNOWN;
    s.writing = false;
    s.bbt_main_descr = start_descriptor(bbt_pattern);
    s.bbt_mirror_descr = start_descriptor(mirror_pattern);
}
