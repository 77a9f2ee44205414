/*
 * Models a NAND flash part in memory, storing only touched pages in a map; a page without an entry
 * reads as 0xff throughout. The bus-side calls (ID read, erase, program, read, status) work on
 * that map, apply the armed faults, count the work and return the modeled time in nanoseconds.
 * Erase and program ask the board's FlashOps for power first and report back once the change is
 * made. A single failure flag, set by a failing erase or program, links them to status(). Contents
 * can be saved and loaded with a header or as a raw image, and a load replaces the stored state
 * only after the whole input has been accepted.
 */
#include "sim/nand_chip.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "sim/atomic_file.h"
#include "sim/board.h"

namespace sim {

namespace {

// A test that names a page or byte the part does not have made a mistake of
// its own: stop it with the reason rather than guess.
void require(bool ok, const char* what, uint32_t a, uint32_t b = 0) {
    if (ok) return;
    std::fprintf(stderr, "sim: NAND fault hook or set-up out of range: %s (%u, %u)\n", what, a, b);
    std::abort();
}

// Used for violation texts only, where block and page are easier to read than the flat page number
// that program() and read() work with.
std::string block_page(uint32_t block, uint32_t page) {
    return "block " + std::to_string(block) + " page " + std::to_string(page);
}

// Appends the low byte first, whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
// get32() is its exact inverse.
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint32_t get32(const uint8_t* p) {
    // Each byte is widened to uint32_t before its shift. A plain uint8_t would be promoted to int,
    // and a top byte of 0x80 or more shifted by 24 would reach the sign bit.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

constexpr char FILE_MAGIC[8] = {'S', 'I', 'M', 'N', 'A', 'N', 'D', '1'};
// The 8 magic bytes plus eight 32-bit words, 8 + 8 x 4 = 40. save() writes the words one by one,
// so a word added there must be added here and in load() as well.
constexpr size_t FILE_HEADER = 40;
constexpr uint32_t RECORD_MAIN_PROGRAMMED = 1u << 0;

}  // namespace

// The first ID byte ends up in bits 31-24; make() splits a word the same way round. 0xecda1015 is
// stored as ec, da, 10, 15 and comes back as the same word.
uint32_t NandChipConfig::id_word() const {
    return uint32_t{id[0]} << 24 | uint32_t{id[1]} << 16 | uint32_t{id[2]} << 8 | id[3];
}

NandChipConfig NandChipConfig::make(uint32_t id_word, unsigned dies, uint32_t blocks_per_die,
                                    uint32_t pages_per_block, uint32_t main_size,
                                    uint32_t spare_size) {
    NandChipConfig c;
    for (int i = 0; i < 4; ++i) c.id[i] = static_cast<uint8_t>(id_word >> (24 - 8 * i));
    c.dies = dies;
    c.blocks_per_die = blocks_per_die;
    c.pages_per_block = pages_per_block;
    c.main_size = main_size;
    c.spare_size = spare_size;
    return c;
}

NandChipConfig NandChipConfig::board_default() {
    // One die of 2048 x 64 = 131072 pages with 2048 + 64 bytes each, so a raw image of this part
    // is 131072 x 2112 = 276824064 bytes long.
    return make(0xecda1015, 1, 2048, 64, 2048, 64);
}

bool NandChipConfig::valid() const {
    // The spare size is tied to the main size: 16 bytes for 512 and 64 for 2048. Products are
    // taken in 64 bits so that a large configuration cannot wrap round and pass. With at most 4
    // dies of 2^24 pages each, a flat page number stays below 2^26 and fits uint32_t.
    return dies >= 1 && dies <= 4 && blocks_per_die > 0 && pages_per_block > 0 &&
           (main_size == 512 || main_size == 2048) && spare_size == main_size / 32 &&
           uint64_t{blocks_per_die} * pages_per_block <= (uint64_t{1} << 24) &&
           dies * die_bytes() <= (uint64_t{1} << 36);
}

NandChip::NandChip(Board& board, const NandChipConfig& config)
    : board_(board),
      config_(config),
      timing_(config.timing ? *config.timing : NandTiming::of_class(config.main_size)) {
    // The initializers have already run by now, including the choice of default timing by main
    // size. The check stops an invalid geometry before any page is addressed with it.
    require(config.valid(), "configuration: dies, main size", config.dies, config.main_size);
}

// ---- modeled time --------------------------------------------------------------

uint64_t NandChip::charge(uint64_t array_ns, uint64_t bytes, uint32_t cycle_ns) {
    // The array time and the bus time are kept apart in work_, but the caller gets their sum. For
    // example, 2112 bytes at a 30 ns cycle add 63360 ns of bus time to the array time given.
    const uint64_t bus_ns = bytes * cycle_ns;
    work_.array_ns += array_ns;
    work_.bus_ns += bus_ns;
    return array_ns + bus_ns;
}

// Prices a set of operation counts with the same formulas that erase(), program() and read() pass
// to charge(), but without adding to work_. spare_with_pages tells whether page operations also
// move the spare area: a 2048-byte page then counts as 2112 bytes. Spare-only operations are
// priced at the spare size either way.
uint64_t NandChip::chip_limit_ns(const NandOps& ops, bool spare_with_pages) const {
    const NandTiming& t = timing_;
    const uint64_t page_bytes = config_.main_size + (spare_with_pages ? config_.spare_size : 0);
    return ops.page_programs * (page_bytes * t.write_cycle_ns + t.program_ns) +
           ops.page_reads * (t.read_ns + page_bytes * t.read_cycle_ns) +
           ops.spare_programs * (uint64_t{config_.spare_size} * t.write_cycle_ns + t.program_ns) +
           ops.spare_reads * (t.read_ns + uint64_t{config_.spare_size} * t.read_cycle_ns) +
           ops.erases * t.erase_ns;
}

// ---- helpers ------------------------------------------------------------------

bool NandChip::write_protected() const { return !board_.gpio.level(39); }

void NandChip::violation(const std::string& what) const { board_.violation("NAND: " + what); }

uint32_t NandChip::marker_offset() const { return config_.main_size == 512 ? 5 : 0; }

uint32_t NandChip::page_index(uint32_t block, uint32_t page) const {
    // The fault hooks and inspection calls get their flat page number here, so a wrong block or
    // page aborts instead of silently hitting another page. With 64 pages per block, block 3 page
    // 5 is page 3 x 64 + 5 = 197.
    require(block < config_.blocks() && page < config_.pages_per_block, "block, page", block,
            page);
    return block * config_.pages_per_block + page;
}

// Returns null for a page that is not stored, which callers must treat as erased. It never creates
// an entry; get() does that.
NandChip::Page* NandChip::find(uint32_t page) {
    auto it = pages_.find(page);
    return it == pages_.end() ? nullptr : &it->second;
}

const NandChip::Page* NandChip::find(uint32_t page) const {
    auto it = pages_.find(page);
    return it == pages_.end() ? nullptr : &it->second;
}

// Creates the entry on first use, filled with 0xff so that it looks erased. Main and spare share
// one buffer, main first, so spare byte i is at main_size + i. From then on the page counts as
// stored, even while its bytes are all 0xff, until an erase or a load removes it.
NandChip::Page& NandChip::get(uint32_t page) {
    Page& p = pages_[page];
    if (p.bytes.empty()) p.bytes.assign(config_.main_size + config_.spare_size, 0xff);
    return p;
}

// ---- fault hooks ------------------------------------------------------------------

void NandChip::set_factory_bad(uint32_t block, uint32_t page, uint8_t marker) {
    get(page_index(block, page)).bytes[config_.main_size + marker_offset()] = marker;
    // Keeps the list ascending and free of duplicates: factory_bad() does a binary search on it,
    // and save() writes it out in this order. The list is separate from the marker byte, so
    // erasing the block wipes the marker but leaves the block listed.
    auto it = std::lower_bound(factory_bad_.begin(), factory_bad_.end(), block);
    if (it == factory_bad_.end() || *it != block) factory_bad_.insert(it, block);
}

// Puts the same marker byte in place as set_factory_bad() but does not list the block, so a later
// erase of it is not reported as a violation.
void NandChip::set_worn(uint32_t block, uint32_t page, uint8_t marker) {
    get(page_index(block, page)).bytes[config_.main_size + marker_offset()] = marker;
}

void NandChip::fail_erase(uint32_t block, unsigned times) {
    require(block < config_.blocks(), "block", block);
    // Replaces the count left from an earlier call rather than adding to it; 0 disarms the fault.
    // erase() uses up one per failing erase, except that FOREVER is not counted down.
    erase_fail_[block] = times;
}

void NandChip::fail_program(uint32_t block, uint32_t page, unsigned times) {
    faults(page_index(block, page)).program_fail = times;
}

void NandChip::stick_bit(uint32_t block, uint32_t page, uint32_t offset, unsigned bit,
                         bool value) {
    require(offset < config_.main_size && bit < 8, "main byte, bit", offset, bit);
    // The bit is held as a mask, so bit 3 becomes 0x08. Entries add up, and where two name the
    // same bit the later one wins, because they are applied in order. Stored bytes stay as they
    // are; the fault shows only in what is read.
    faults(page_index(block, page)).stuck.push_back({offset, uint8_t(1u << bit), value});
}

void NandChip::flip_data_bit(uint32_t block, uint32_t page, uint32_t offset, unsigned bit) {
    require(offset < config_.main_size && bit < 8, "main byte, bit", offset, bit);
    // Flips are applied by XOR on each read, so arming the same bit twice cancels out.
    faults(page_index(block, page)).flips.push_back({offset, uint8_t(1u << bit)});
}

void NandChip::flip_spare_bit(uint32_t block, uint32_t page, uint32_t offset, unsigned bit) {
    require(offset < config_.spare_size && bit < 8, "spare byte, bit", offset, bit);
    // Main and spare flips share one list with offsets counted from the start of the page. Spare
    // byte 8 of a 2048-byte page is entry 2056, and read() tells the areas apart by comparing with
    // main_size.
    faults(page_index(block, page)).flips.push_back({config_.main_size + offset, uint8_t(1u << bit)});
}

void NandChip::flip_ecc_bit(uint32_t block, uint32_t page, unsigned sector, unsigned byte,
                            unsigned bit) {
    require(sector < config_.main_size / 512 && byte < 3, "sector, byte", sector, byte);
    // Finds the three ECC bytes of a sector in the spare area. A 512-byte page has one sector with
    // bytes 6-8; a 2048-byte page has them at 8-10, 24-26, 40-42 and 56-58. Sector 3, byte 2 is
    // thus 16 x 3 + 8 + 2 = 58.
    uint32_t first = config_.main_size == 512 ? 6 : 16 * sector + 8;
    flip_spare_bit(block, page, first + byte, bit);
}

void NandChip::fail_spare_read(uint32_t block, uint32_t page, unsigned times) {
    fail_transfer(block, page, SPARE_READ, times);
}

void NandChip::fail_transfer(uint32_t block, uint32_t page, unsigned ops, unsigned times) {
    PageFaults& f = faults(page_index(block, page));
    // A page has one operation mask and one count, so a new call replaces both, including those
    // set through fail_spare_read(). All operations in the mask draw on the same count.
    f.transfer_ops = ops;
    f.transfer_fail = times;
}

void NandChip::marker_wont_stick(uint32_t block, uint32_t page) {
    faults(page_index(block, page)).marker_wont_stick = true;
}

// Disarms the hooks only. Stored bytes, markers already written, the list of bad blocks and a
// failure already latched for status() all stay.
void NandChip::clear_faults() {
    page_faults_.clear();
    erase_fail_.clear();
    zero_id_reads_ = 0;
    good_id_reads_first_ = 0;
}

// ---- inspection --------------------------------------------------------------------

std::vector<uint8_t> NandChip::main(uint32_t block, uint32_t page) const {
    // Returns the bytes as stored, without stuck or flipped bits, and neither counts as a read nor
    // adds time. A test can compare this with what read() delivers.
    const Page* p = find(page_index(block, page));
    if (!p) return std::vector<uint8_t>(config_.main_size, 0xff);
    return {p->bytes.begin(), p->bytes.begin() + config_.main_size};
}

std::vector<uint8_t> NandChip::spare(uint32_t block, uint32_t page) const {
    const Page* p = find(page_index(block, page));
    if (!p) return std::vector<uint8_t>(config_.spare_size, 0xff);
    return {p->bytes.begin() + config_.main_size, p->bytes.end()};
}

void NandChip::poke_main(uint32_t block, uint32_t page, uint32_t offset,
                         const std::vector<uint8_t>& bytes) {
    require(offset + bytes.size() <= config_.main_size, "main bytes", offset,
            static_cast<uint32_t>(bytes.size()));
    // Overwrites instead of ANDing, so it can turn 0 bits back into 1. It needs no power, counts
    // no operation and leaves main_programmed as it was, so a following program of the main area
    // is not reported as a second one.
    Page& p = get(page_index(block, page));
    std::copy(bytes.begin(), bytes.end(), p.bytes.begin() + offset);
}

void NandChip::poke_spare(uint32_t block, uint32_t page, uint32_t offset,
                          const std::vector<uint8_t>& bytes) {
    require(offset + bytes.size() <= config_.spare_size, "spare bytes", offset,
            static_cast<uint32_t>(bytes.size()));
    Page& p = get(page_index(block, page));
    std::copy(bytes.begin(), bytes.end(), p.bytes.begin() + config_.main_size + offset);
}

bool NandChip::main_programmed(uint32_t block, uint32_t page) const {
    const Page* p = find(page_index(block, page));
    return p && p->main_programmed;
}

// Goes by whether any page of the block is stored, not by byte values: a page that was programmed
// or poked with nothing but 0xff still makes the block count as not erased.
bool NandChip::block_erased(uint32_t block) const {
    for (uint32_t pg = 0; pg < config_.pages_per_block; ++pg) {
        if (find(page_index(block, pg))) return false;
    }
    return true;
}

bool NandChip::factory_bad(uint32_t block) const {
    return std::binary_search(factory_bad_.begin(), factory_bad_.end(), block);
}

size_t NandChip::stored_pages() const { return pages_.size(); }

unsigned NandChip::erase_count(uint32_t block) const {
    auto it = erase_counts_.find(block);
    return it == erase_counts_.end() ? 0 : it->second;
}

// ---- bus side ----------------------------------------------------------------------

uint32_t NandChip::read_id() {
    ++id_reads;
    // Good reads are used up before zero reads start. With 2 good and 3 zero reads armed, calls
    // 1-2 return the ID, calls 3-5 return 0, and from call 6 on the ID is back.
    if (good_id_reads_first_ > 0) {
        --good_id_reads_first_;
    } else if (zero_id_reads_ > 0) {
        --zero_id_reads_;
        return 0;
    }
    return config_.id_word();
}

// Clears the failure that status() reports and nothing else; contents and armed faults outlive a
// reset.
void NandChip::reset() { failed_ = false; }

uint64_t NandChip::erase(uint32_t block) {
    // Without power nothing may change, so this comes before any count, violation or charge. A
    // write-protected erase is likewise refused at no cost, but is reported.
    if (!board_.flash_ops.powered()) return 0;
    if (write_protected()) {
        violation("erase of block " + std::to_string(block) + " while write-protect is low");
        return 0;
    }
    if (factory_bad(block)) {
        // Reported but still carried out: unlike the write-protect case there is no return here.
        violation("erase of block " + std::to_string(block) + ", which was delivered bad");
    }
    // A failing erase takes its time as well: the part reports fail only at
    // the end of it.
    ++work_.erases;
    const uint64_t ns = charge(timing_.erase_ns, 0, 0);
    auto fail = erase_fail_.find(block);
    if (fail != erase_fail_.end() && fail->second > 0) {
        // A failing erase leaves the pages and the block's erase count untouched, yet it still
        // counts as an operation for the power cut.
        if (fail->second != FOREVER) --fail->second;
        failed_ = true;
        board_.flash_ops.performed();
        return ns;
    }
    uint32_t first = block * config_.pages_per_block;
    // Erasing means dropping the entries, which makes the pages read as 0xff and also forgets that
    // their main areas were programmed. Block 2 with 64 pages drops pages 128 to 191.
    for (uint32_t pg = 0; pg < config_.pages_per_block; ++pg) pages_.erase(first + pg);
    ++erase_counts_[block];
    ++erases;
    failed_ = false;
    // Must follow all changes to the part, because reaching the limit cuts the power and runs
    // on_cut inside this call.
    board_.flash_ops.performed();
    return ns;
}

// Takes a flat page number; a null main makes it a spare-only program. Bits can only go from 1 to
// 0, so new data is ANDed into the stored bytes: 0x3c over 0xf0 leaves 0x30.
uint64_t NandChip::program(uint32_t page, const uint8_t* main, const uint8_t* spare) {
    if (!board_.flash_ops.powered()) return 0;
    Page& p = get(page);
    auto fit = page_faults_.find(page);
    PageFaults* f = fit == page_faults_.end() ? nullptr : &fit->second;
    if (main) {
        // The second program is reported and then still carried out, so the page ends up with the
        // AND of both writes. Spare-only programs are not checked this way and do not set the
        // flag.
        if (p.main_programmed) {
            violation("main area of " +
                      block_page(page / config_.pages_per_block, page % config_.pages_per_block) +
                      " programmed twice without an erase");
        }
        for (uint32_t i = 0; i < config_.main_size; ++i) p.bytes[i] &= main[i];
        p.main_programmed = true;
        ++main_programs;
        ++work_.page_programs;
    } else {
        ++spare_programs;
        ++work_.spare_programs;
    }
    if (spare) {
        uint8_t* s = p.bytes.data() + config_.main_size;
        uint8_t marker = s[marker_offset()];
        for (uint32_t i = 0; i < config_.spare_size; ++i) s[i] &= spare[i];
        // Puts back the marker byte saved before the AND. The rest of the spare is programmed
        // normally and no failure is raised, so the fault is only found by reading the marker
        // back.
        if (f && f->marker_wont_stick) s[marker_offset()] = marker;
    }
    // The data has already gone into the page, so a failing program leaves the new bits in place.
    // A successful program does not clear failed_: an earlier failure stays visible until a read,
    // a successful erase or a reset.
    if (f && f->program_fail > 0) {
        if (f->program_fail != FOREVER) --f->program_fail;
        failed_ = true;
    }
    board_.flash_ops.performed();
    const uint64_t bytes = (main ? config_.main_size : 0) + (spare ? config_.spare_size : 0);
    return charge(timing_.program_ns, bytes, timing_.write_cycle_ns);
}

// Copies the stored bytes, then lays the faults over the caller's buffers, so the stored page is
// never altered. It does not ask for power, since it changes nothing on the medium. Either buffer
// may be null; a null main counts as a spare read.
uint64_t NandChip::read(uint32_t page, uint8_t* main, uint8_t* spare) {
    const Page* p = find(page);
    const uint32_t m = config_.main_size;
    if (main) {
        ++main_reads;
        ++work_.page_reads;
        if (p) {
            std::memcpy(main, p->bytes.data(), m);
        } else {
            std::memset(main, 0xff, m);
        }
    } else {
        ++spare_reads;
        ++work_.spare_reads;
    }
    if (spare) {
        if (p) {
            std::memcpy(spare, p->bytes.data() + m, config_.spare_size);
        } else {
            std::memset(spare, 0xff, config_.spare_size);
        }
    }
    auto fit = page_faults_.find(page);
    if (fit != page_faults_.end()) {
        const PageFaults& f = fit->second;
        // Stuck bits come first and flips second, so a flip on a stuck bit inverts the stuck
        // value. With bit 0 stuck at 1 and also flipped, a stored 0x00 is forced to 0x01 and then
        // read as 0x00.
        if (main) {
            for (const Stuck& s : f.stuck) {
                main[s.offset] = s.value ? (main[s.offset] | s.mask) : (main[s.offset] & ~s.mask);
            }
        }
        for (const Flip& fl : f.flips) {
            if (fl.offset < m) {
                if (main) main[fl.offset] ^= fl.mask;
            } else if (spare) {
                spare[fl.offset - m] ^= fl.mask;
            }
        }
    }
    failed_ = false;
    const uint64_t bytes = (main ? m : 0) + (spare ? config_.spare_size : 0);
    return charge(timing_.read_ns, bytes, timing_.read_cycle_ns);
}

// Applies only the stuck bits to a main buffer the caller already holds; flips, counters and time
// are left alone. main must cover every stuck offset, that is up to main_size bytes.
void NandChip::apply_stuck(uint32_t page, uint8_t* main) const {
    auto fit = page_faults_.find(page);
    if (fit == page_faults_.end()) return;
    for (const Stuck& s : fit->second.stuck) {
        main[s.offset] = s.value ? (main[s.offset] | s.mask) : (main[s.offset] & ~s.mask);
    }
}

bool NandChip::take_transfer_error(uint32_t page, Op op) {
    auto fit = page_faults_.find(page);
    if (fit == page_faults_.end()) return false;
    PageFaults& f = fit->second;
    // Only an operation in the armed mask uses up a failure. With two failures armed for
    // SPARE_READ, other operations return false and leave the count at 2.
    if (f.transfer_fail == 0 || !(f.transfer_ops & op)) return false;
    if (f.transfer_fail != FOREVER) --f.transfer_fail;
    return true;
}

uint8_t NandChip::status() const {
    // Bit 7 is set while write-protect is off, bit 0 after a failure, and bit 6 in every case. An
    // unprotected part reads 0xc0, or 0xc1 after a failed operation; a protected one reads 0x40
    // without a failure.
    return static_cast<uint8_t>(0x40 | (write_protected() ? 0 : 0x80) | (failed_ ? 1 : 0));
}

// ---- contents file ------------------------------------------------------------------
//
// All words little-endian:
//   0   8 bytes  "SIMNAND1"
//   8   u32      ID word (maker in bits 31-24; informative, not checked)
//   12  u32      dies
//   16  u32      blocks per die
//   20  u32      pages per block
//   24  u32      main bytes per page
//   28  u32      spare bytes per page
//   32  u32      F: number of blocks delivered bad
//   36  u32      N: number of page records
//   40  F x u32  the blocks delivered bad, ascending
//   then N page records, ascending by page number (no page twice):
//       u32 page number (block x pages per block + page, over all dies)
//       u32 flags (bit 0: the main area has been programmed since an erase;
//           the other bits are 0)
//       main bytes, then spare bytes, as stored
// A page without a record is erased (0xff throughout). load() refuses a file
// that breaks any of this; it reads the header first and checks the file's
// length against the counts before it reads the rest.

bool NandChip::save(const std::string& path, std::string* error) const {
    AtomicFile f;
    // The steps stop at the first failure, so commit() is reached only when the whole contents
    // went through. The overload taking an AtomicFile leaves the commit to its caller.
    return f.open(path, error) && save(f, error) && f.commit(error);
}

bool NandChip::save(AtomicFile& f, std::string* error) const {
    std::string out(FILE_MAGIC, sizeof FILE_MAGIC);
    put32(out, config_.id_word());
    put32(out, config_.dies);
    put32(out, config_.blocks_per_die);
    put32(out, config_.pages_per_block);
    put32(out, config_.main_size);
    put32(out, config_.spare_size);
    put32(out, static_cast<uint32_t>(factory_bad_.size()));
    put32(out, static_cast<uint32_t>(pages_.size()));
    for (uint32_t b : factory_bad_) put32(out, b);
    std::vector<uint32_t> numbers;
    numbers.reserve(pages_.size());
    for (const auto& kv : pages_) numbers.push_back(kv.first);
    // The map has no defined order, while load() refuses page numbers that do not ascend. Sorting
    // also makes equal contents give equal files.
    std::sort(numbers.begin(), numbers.end());
    f.write(out.data(), out.size());
    for (uint32_t n : numbers) {
        const Page& p = pages_.at(n);
        std::string rec;
        put32(rec, n);
        put32(rec, p.main_programmed ? RECORD_MAIN_PROGRAMMED : 0);
        f.write(rec.data(), rec.size());
        f.write(p.bytes.data(), p.bytes.size());
    }
    return f.finish(error);
}

bool NandChip::load(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = path + ": " + why;
        return false;
    };
    std::ifstream f(path, std::ios::binary);
    if (!f) return fail(std::string("cannot open: ") + std::strerror(errno));
    // The header alone first: a file that is not a contents file for this
    // part, or whose length does not match its counts, is refused before
    // anything more of it is read.
    uint8_t h[FILE_HEADER];
    if (!f.read(reinterpret_cast<char*>(h), FILE_HEADER) ||
        std::memcmp(h, FILE_MAGIC, sizeof FILE_MAGIC) != 0) {
        return fail("not a NAND contents file");
    }
    // The geometry must match exactly, because a flat page number means a different block and page
    // under another one.
    if (get32(h + 12) != config_.dies || get32(h + 16) != config_.blocks_per_die ||
        get32(h + 20) != config_.pages_per_block || get32(h + 24) != config_.main_size ||
        get32(h + 28) != config_.spare_size) {
        const uint32_t dies = get32(h + 12);
        return fail("the file's geometry (" + std::to_string(dies) +
                    (dies == 1 ? " die of " : " dies of ") +
                    std::to_string(get32(h + 16)) + " blocks of " + std::to_string(get32(h + 20)) +
                    " pages of " + std::to_string(get32(h + 24)) + " + " +
                    std::to_string(get32(h + 28)) + " bytes) is not the part's");
    }
    const uint64_t bad = get32(h + 32), records = get32(h + 36);
    const uint64_t page_bytes = config_.main_size + config_.spare_size;
    f.seekg(0, std::ios::end);
    const std::streamoff size = f.tellg();
    if (size < 0 || !f.seekg(FILE_HEADER)) return fail("cannot read");
    // Ties both counts to the real length before any record is stored, so a wrong count cannot
    // drive the loops below. On a 2048 + 64 part, 1 bad block and 2 records need 40 + 4 + 2 x (8 +
    // 2112) = 4284 bytes.
    if (static_cast<uint64_t>(size) != FILE_HEADER + 4 * bad + records * (8 + page_bytes)) {
        return fail("length does not match its counts");
    }
    const auto take = [&](uint8_t* to, uint64_t n) {
        return static_cast<bool>(
            f.read(reinterpret_cast<char*>(to), static_cast<std::streamsize>(n)));
    };

    std::vector<uint32_t> bad_blocks;
    for (uint64_t i = 0; i < bad; ++i) {
        uint8_t w[4];
        if (!take(w, 4)) return fail("read failed");
        uint32_t b = get32(w);
        if (b >= config_.blocks()) return fail("bad block " + std::to_string(b) + " past the part");
        bad_blocks.push_back(b);
    }
    // Everything is collected in local containers and swapped in at the end, so a load that fails
    // leaves the part's contents as they were.
    std::unordered_map<uint32_t, Page> pages;
    uint32_t previous = 0;
    for (uint64_t i = 0; i < records; ++i) {
        uint8_t head[8];
        if (!take(head, 8)) return fail("read failed");
        const uint32_t n = get32(head), flags = get32(head + 4);
        const std::string page = "page " + std::to_string(n);
        if (n >= config_.pages()) return fail(page + " past the part");
        // The i > 0 test is needed because previous starts at 0, and page 0 is a valid first
        // record.
        if (i > 0 && n == previous) return fail(page + " repeated");
        if (i > 0 && n < previous) {
            return fail("page records out of order: " + page + " after page " +
                        std::to_string(previous));
        }
        if (flags & ~RECORD_MAIN_PROGRAMMED) {
            char bits[16];
            std::snprintf(bits, sizeof bits, "0x%08x", flags);
            return fail(page + ": flags " + bits + " carry bits the format does not define");
        }
        previous = n;
        Page& pg = pages[n];
        pg.main_programmed = (flags & RECORD_MAIN_PROGRAMMED) != 0;
        pg.bytes.resize(page_bytes);
        if (!take(pg.bytes.data(), page_bytes)) return fail("read failed");
    }
    // factory_bad() relies on a binary search, so the list has to be sorted and unique before it
    // replaces the old one.
    std::sort(bad_blocks.begin(), bad_blocks.end());
    bad_blocks.erase(std::unique(bad_blocks.begin(), bad_blocks.end()), bad_blocks.end());
    // Only pages and bad blocks are replaced. Armed faults, erase counts, work counters and the
    // failure flag carry on from before the load.
    pages_.swap(pages);
    factory_bad_.swap(bad_blocks);
    return true;
}

// ---- raw image ---------------------------------------------------------------------
//
// No header: page after page over all dies (page number = block x pages per
// block + page), each main_size main bytes then spare_size spare bytes, as
// stored, 0xff where nothing is stored. raw_size() = pages x (main + spare).
//
// What a raw image does not carry is derived on load: a page whose main and
// spare bytes are all 0xff is not stored (storage stays sparse); a page whose
// main bytes are not all 0xff counts as programmed since the last erase (so
// that programming it again is a violation, as after a real write); a block
// whose page 0 or page 1 bad-block marker (spare byte 5 for 512-byte pages, 0
// for 2048-byte pages) is not 0xff counts as delivered bad, which is how the
// part itself tells a factory-bad block. A block the program marked worn
// (markers of pages 2-3) stays an ordinary block.

uint64_t NandChip::raw_size() const {
    return uint64_t{config_.pages()} * (config_.main_size + config_.spare_size);
}

bool NandChip::save_raw(const std::string& path, std::string* error) const {
    AtomicFile f;
    return f.open(path, error) && save_raw(f, error) && f.commit(error);
}

bool NandChip::save_raw(AtomicFile& f, std::string* error) const {
    const size_t page_bytes = config_.main_size + config_.spare_size;
    const std::vector<uint8_t> blank(page_bytes, 0xff);
    // Walks the page numbers in order instead of the map, so pages that are not stored are written
    // as blanks and each page lands at n x page_bytes.
    for (uint32_t n = 0; n < config_.pages(); ++n) {
        const Page* p = find(n);
        f.write(p ? p->bytes.data() : blank.data(), page_bytes);
    }
    return f.finish(error);
}

bool NandChip::load_raw(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = path + ": " + why;
        return false;
    };
    // A FIFO or a device node is refused before it is opened: its open or
    // its read could wait for ever.
    struct stat st;
    // If stat() itself fails, for example on a missing file, the check is passed over and the open
    // below reports the reason.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        return fail(S_ISDIR(st.st_mode) ? "is a directory" : "is not a regular file");
    }
    std::ifstream f(path, std::ios::binary);
    if (!f) return fail(std::string("cannot open: ") + std::strerror(errno));
    f.seekg(0, std::ios::end);
    std::streamoff size = f.tellg();
    f.seekg(0, std::ios::beg);
    if (size < 0 || !f) return fail("cannot read");
    // With no header to check, the exact size is the only test that the image fits this part.
    if (static_cast<uint64_t>(size) != raw_size()) {
        return fail("size " + std::to_string(size) + " bytes is not the part's raw size " +
                    std::to_string(raw_size()) + " (" + std::to_string(config_.pages()) +
                    " pages of " + std::to_string(config_.main_size) + " + " +
                    std::to_string(config_.spare_size) + " bytes)");
    }
    const uint32_t m = config_.main_size;
    const size_t page_bytes = m + config_.spare_size;
    const auto is_blank = [](const uint8_t* p, size_t n) {
        return std::all_of(p, p + n, [](uint8_t b) { return b == 0xff; });
    };
    std::unordered_map<uint32_t, Page> pages;
    std::vector<uint32_t> bad_blocks;
    std::vector<uint8_t> buf(page_bytes);
    for (uint32_t n = 0; n < config_.pages(); ++n) {
        if (!f.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(page_bytes))) {
            return fail("read failed");
        }
        if (is_blank(buf.data(), page_bytes)) continue;
        Page& pg = pages[n];
        pg.bytes = buf;
        // Looks at the main bytes only: a page with nothing but spare data is stored but does not
        // count as programmed.
        pg.main_programmed = !is_blank(buf.data(), m);
        uint32_t block = n / config_.pages_per_block;
        // Pages 0 and 1 of a block may both carry a marker; comparing with the last entry lists
        // the block once. With 64 pages per block, pages 128 and 129 both give block 2.
        if (n % config_.pages_per_block < 2 && buf[m + marker_offset()] != 0xff &&
            (bad_blocks.empty() || bad_blocks.back() != block)) {
            bad_blocks.push_back(block);  // ascending, as the pages are
        }
    }
    pages_.swap(pages);
    factory_bad_.swap(bad_blocks);
    return true;
}

}  // namespace sim
