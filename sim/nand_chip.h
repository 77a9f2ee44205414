// A NAND flash part on the flash I/O block's bus: one to four dies, each
// with its own chip select, behind the controller model of sim/fio.h.
//
// Storage is sparse: a page costs memory only once its main or spare area
// has been programmed (or set up by a test), and an erase frees the pages of
// its block, so a 4 GiB part costs only what is written to it. Unwritten
// bytes read 0xff; a program only clears bits (stored &= data).
//
// Rules a real part punishes, recorded as violations on the board (see
// Board::violations; the text of each starts with "NAND: "):
//  - a program or erase while the write-protect line (GPIO 39) is low: the
//    chip ignores the command (the flash stays as it was);
//  - a main area programmed a second time without an erase (the program
//    still happens: bits are cleared again);
//  - an erase of a block the part was delivered factory bad (the erase
//    still happens and wipes the marker, as on a real part);
//  - an address past the last block of the part (nothing is touched).
// The spare area may be programmed as often as wanted (partial-page
// programming of the markers after the main area is normal use).
//
// Each page program (main or spare) and each block erase that the part
// carries out, failing or not, is counted on the board's FlashOps; once the
// board's power is cut there (sim/flash_ops.h) the part programs and erases
// nothing more.
//
// Fault hooks, per block or per page (`times` faults, then the page or block
// behaves again; FOREVER keeps the fault):
//  - set_factory_bad / set_worn: bad-block markers in the spare of page 0-1
//    (delivered bad) or 2-3 (marked worn by an earlier run);
//  - fail_erase, fail_program: the chip's status reports fail after the
//    erase (which leaves the block as it was), or after a main or spare
//    program of that page (which is programmed all the same);
//  - stick_bit: a main-area bit that reads a fixed value; the program
//    reports success and the controller's ECC agrees with what reads back,
//    so only a read-back compare sees it;
//  - flip_data_bit, flip_spare_bit, flip_ecc_bit: a bit that reads
//    inverted (a read disturb); a data flip makes the stored ECC mismatch, an
//    ECC flip is one wrong bit of the stored code (the spare read shows it);
//  - fail_transfer: the controller's transfer error (flash DMA status bit
//    25) on a transfer of the given kinds covering that page; no data moves;
//    fail_spare_read is the same for spare reads only; with ERASE (not part
//    of ALL_OPS) an erase of the page's block ends with bit 25 instead and
//    leaves the block as it was;
//  - marker_wont_stick: spare programs of that page leave its bad-block
//    marker byte 0xff;
//  - zero_id_reads: the next n READ ID commands read 0 (a part not ready);
//    with `after`, that many READ IDs answer first (a part that stops
//    answering after its identification).
// Faults are not cleared by an erase; clear_faults() drops them all.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/nand_timing.h"

namespace sim {

class AtomicFile;
class Board;

// What the part is. The ID bytes are those READ ID returns, maker first.
struct NandChipConfig {
    uint8_t id[4] = {0, 0, 0, 0};
    unsigned dies = 1;  // 1 to 4
    uint32_t blocks_per_die = 0;
    uint32_t pages_per_block = 0;
    uint32_t main_size = 0;   // 512 or 2048
    uint32_t spare_size = 0;  // 16 or 64
    // Array and bus time (sim/nand_timing.h); unset: the datasheet class of
    // the page size.
    std::optional<NandTiming> timing;

    // The ID as the controller's ID register shows it: maker in bits 31-24.
    uint32_t id_word() const;
    uint32_t blocks() const { return dies * blocks_per_die; }
    uint32_t pages() const { return blocks() * pages_per_block; }
    uint64_t die_bytes() const { return uint64_t{blocks_per_die} * pages_per_block * main_size; }
    // 1 to 4 dies, some blocks and pages, 512 + 16 or 2048 + 64 byte pages,
    // at most 64 GiB (the flash address is 36 bits wide).
    bool valid() const;

    // A part by its ID word (maker in bits 31-24) and geometry.
    static NandChipConfig make(uint32_t id_word, unsigned dies, uint32_t blocks_per_die,
                               uint32_t pages_per_block, uint32_t main_size,
                               uint32_t spare_size);
    // The emulated board's part: Samsung K9F2G08U0C, ID EC DA 10 15, one die
    // of 2048 blocks of 64 pages of 2048 + 64 bytes (256 MiB).
    static NandChipConfig board_default();
};

class NandChip {
public:
    static constexpr unsigned FOREVER = ~0u;

    // Transfer kinds and the erase, for fail_transfer.
    enum Op : unsigned {
        MAIN_READ = 1u << 0,
        MAIN_PROGRAM = 1u << 1,
        SPARE_READ = 1u << 2,
        SPARE_PROGRAM = 1u << 3,
        ALL_OPS = 0xf,  // the four transfers
        ERASE = 1u << 4,
    };

    NandChip(Board& board, const NandChipConfig& config);
    const NandChipConfig& config() const { return config_; }

    // ---- modeled time ---------------------------------------------------------
    // The time each operation takes (see sim/nand_timing.h); set_timing
    // changes it from the next operation on.
    const NandTiming& timing() const { return timing_; }
    void set_timing(const NandTiming& timing) { timing_ = timing; }
    // Everything the part has done since it was attached, with the modeled
    // time it was busy.
    const NandWork& work() const { return work_; }
    // The chip limit of a set of operations: the time they take at this
    // part's array times and bus cycles with nothing in between (no command
    // or status cycles, no controller or driver time). With
    // spare_with_pages, each page program and page read moves the page's
    // spare bytes along with its main bytes, as a main transfer with the
    // controller's ECC does.
    uint64_t chip_limit_ns(const NandOps& ops, bool spare_with_pages = true) const;

    // ---- fault hooks --------------------------------------------------------
    // The marker byte (spare byte 5 for 512-byte pages, 0 for 2048-byte
    // pages) of page 0 or 1 set to `marker`; the block counts as delivered
    // bad from now on (an erase of it is a violation).
    void set_factory_bad(uint32_t block, uint32_t page = 0, uint8_t marker = 0x00);
    // The marker of page 2 or 3 set to `marker`, as the program's own
    // marking leaves it; an erase clears it.
    void set_worn(uint32_t block, uint32_t page = 2, uint8_t marker = 0x00);
    void fail_erase(uint32_t block, unsigned times = FOREVER);
    void fail_program(uint32_t block, uint32_t page, unsigned times = FOREVER);
    // Bit `bit` of main-area byte `offset` reads `value`, whatever is stored.
    void stick_bit(uint32_t block, uint32_t page, uint32_t offset, unsigned bit, bool value);
    void flip_data_bit(uint32_t block, uint32_t page, uint32_t offset, unsigned bit);
    void flip_spare_bit(uint32_t block, uint32_t page, uint32_t offset, unsigned bit);
    // Byte `byte` (0-2) of the stored ECC code of sector `sector`.
    void flip_ecc_bit(uint32_t block, uint32_t page, unsigned sector, unsigned byte, unsigned bit);
    void fail_spare_read(uint32_t block, uint32_t page, unsigned times = FOREVER);
    void fail_transfer(uint32_t block, uint32_t page, unsigned ops = ALL_OPS,
                       unsigned times = FOREVER);
    void marker_wont_stick(uint32_t block, uint32_t page);
    void zero_id_reads(unsigned reads, unsigned after = 0) {
        zero_id_reads_ = reads;
        good_id_reads_first_ = after;
    }
    void clear_faults();

    // ---- inspection and set-up (no rules, no faults) --------------------------
    // The stored areas, without read faults (0xff where nothing is stored).
    std::vector<uint8_t> main(uint32_t block, uint32_t page) const;
    std::vector<uint8_t> spare(uint32_t block, uint32_t page) const;
    // Write stored bytes directly (as a programmer would before assembly).
    void poke_main(uint32_t block, uint32_t page, uint32_t offset, const std::vector<uint8_t>& bytes);
    void poke_spare(uint32_t block, uint32_t page, uint32_t offset,
                    const std::vector<uint8_t>& bytes);
    // True once the main area has been programmed since the last erase.
    bool main_programmed(uint32_t block, uint32_t page) const;
    bool block_erased(uint32_t block) const;  // no page of the block is stored
    bool factory_bad(uint32_t block) const;
    size_t stored_pages() const;  // pages that cost memory now
    unsigned erase_count(uint32_t block) const;

    // Counters of what reached the chip (erases: those that wiped their
    // block; work() counts failed ones too).
    uint64_t erases = 0, main_programs = 0, spare_programs = 0, main_reads = 0, spare_reads = 0,
             id_reads = 0;

    // ---- contents file --------------------------------------------------------
    // The whole contents (every stored page, main and spare, and the blocks
    // delivered bad) to a file, and back. The format is described at
    // save() in nand_chip.cpp. load() replaces the contents and requires the
    // file's geometry to equal this part's, its length to match its counts,
    // and its page records to be in ascending order, each page once, with no
    // flag bit the format does not define; on failure it returns false and
    // says why in *error, leaving the contents as they were. save() (and
    // save_raw() below) writes a temporary file beside `path` and renames it
    // into place (sim/atomic_file.h), so a failed save leaves the file that
    // was there. The overloads that take an AtomicFile write and finish it,
    // and leave the rename to the caller's commit().
    bool save(const std::string& path, std::string* error) const;
    bool save(AtomicFile& out, std::string* error) const;
    bool load(const std::string& path, std::string* error);

    // ---- raw image ------------------------------------------------------------
    // The whole device as raw NAND dumps lay it out: every page of every die
    // in page order, each page's main bytes then its spare bytes, unwritten
    // bytes 0xff; raw_size() bytes in all. The format is described at
    // save_raw() in nand_chip.cpp. A raw image carries no record of which
    // pages were programmed or which blocks were delivered bad, so
    // load_raw() derives both from the bytes: a page whose bytes are all 0xff
    // is not stored, a page whose main bytes are not all 0xff counts as
    // programmed, and a block whose page 0 or 1 bad-block marker is not 0xff
    // counts as delivered bad. load_raw() requires the file's size to equal
    // raw_size() exactly; on failure it returns false and says why in
    // *error, leaving the contents as they were.
    uint64_t raw_size() const;
    bool save_raw(const std::string& path, std::string* error) const;
    bool save_raw(AtomicFile& out, std::string* error) const;
    bool load_raw(const std::string& path, std::string* error);

    // ---- bus side: what the controller asks of the chip ------------------------
    // Page numbers count over all dies: die d starts at d x blocks_per_die x
    // pages_per_block. The caller has checked the range.
    uint32_t read_id();
    void reset();
    // Each returns the modeled time the operation keeps the part busy, which
    // it also adds to work(): 0 for an operation the part ignores.
    uint64_t erase(uint32_t block);
    // Programs one page: main (main_size bytes) and/or spare (spare_size
    // bytes); a null area is not programmed (nor moved on the bus). A
    // failing page sets the fail bit; a good one leaves it (see
    // begin_program).
    uint64_t program(uint32_t page, const uint8_t* main, const uint8_t* spare);
    // Reads one page with its read faults applied; a null area is skipped
    // (and not moved on the bus).
    uint64_t read(uint32_t page, uint8_t* main, uint8_t* spare);
    // A transfer error injected for this page and kind (one use taken).
    bool take_transfer_error(uint32_t page, Op op);
    // The main area as it will read back once programmed with these bytes
    // (the stuck bits applied), which is what the controller's ECC covers.
    void apply_stuck(uint32_t page, uint8_t* main) const;
    // Starts a program: its pages' failures add up to one fail bit.
    void begin_program() { failed_ = false; }
    // The status byte READ STATUS returns: bit 0 fail of the last program or
    // erase, bit 6 ready, bit 7 not write protected.
    uint8_t status() const;

private:
    struct Page {
        std::vector<uint8_t> bytes;  // main then spare
        bool main_programmed = false;
    };
    struct Flip {
        uint32_t offset;  // in main + spare
        uint8_t mask;
    };
    struct Stuck {
        uint32_t offset;
        uint8_t mask;
        bool value;
    };
    struct PageFaults {
        unsigned program_fail = 0;
        unsigned transfer_fail = 0;
        unsigned transfer_ops = 0;
        bool marker_wont_stick = false;
        std::vector<Flip> flips;
        std::vector<Stuck> stuck;
    };

    friend class Fio;
    bool write_protected() const;
    void violation(const std::string& what) const;
    uint32_t marker_offset() const;
    uint32_t page_index(uint32_t block, uint32_t page) const;
    Page* find(uint32_t page);
    const Page* find(uint32_t page) const;
    Page& get(uint32_t page);
    PageFaults& faults(uint32_t page) { return page_faults_[page]; }

    // Adds an operation's array time and bytes moved to work_; its time.
    uint64_t charge(uint64_t array_ns, uint64_t bytes, uint32_t cycle_ns);

    Board& board_;
    NandChipConfig config_;
    NandTiming timing_;
    NandWork work_;
    std::unordered_map<uint32_t, Page> pages_;  // by page number
    std::unordered_map<uint32_t, PageFaults> page_faults_;
    std::unordered_map<uint32_t, unsigned> erase_fail_;  // by block
    std::unordered_map<uint32_t, unsigned> erase_counts_;
    std::vector<uint32_t> factory_bad_;  // sorted
    unsigned zero_id_reads_ = 0;
    unsigned good_id_reads_first_ = 0;  // READ IDs that answer before the zero ones
    bool failed_ = false;  // fail bit of the last program or erase
};

}  // namespace sim
