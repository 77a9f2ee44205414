// The fault matrix: the board image with the sample set run on the emulated
// board once per scenario, with a NAND fault, a damaged medium, a damaged
// image set, another chip or another board reading set up before the run.
// Each run is judged from the flash it leaves, read back with the tests' own
// medium reader:
//  - every partition gets the outcome the scenario expects (the result
//    block's code per partition);
//  - every partition the result block calls successful reads back
//    byte-exact in the range the meta block records (its header in the
//    partition table), and later good blocks of the range are erased;
//  - nothing outside the partitions being written (and the partition table
//    and the bad-block table's blocks at the top) changes.
// Block numbers come from the uncut update's meta block, not from guesses.
// Rows for card media (SD/MMC) go in their own table below.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "emu/agent.h"
#include "emu/nand_faults.h"
#include "emu/result.h"
#include "medium.h"
#include "sim/fio.h"
#include "board_file.h"

namespace {

using medium::Flash;
using medium::Range;

std::string temp(const std::string& name) {
    return testing::TempDir() + "fault_matrix_" + std::to_string(getpid()) + "_" + name;
}

bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

void put32(std::string& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(off + i) = static_cast<char>(v >> (8 * i));
}

// ---- flash files ------------------------------------------------------------

// A flash file from a parsed one (the emulator's container: geometry, the
// blocks delivered bad, then the stored pages in ascending order).
std::string serialise(const Flash& f) {
    std::string out = "SIMNAND1";
    out.resize(40);
    put32(out, 8, f.id_word);
    put32(out, 12, f.dies);
    put32(out, 16, f.blocks_per_die);
    put32(out, 20, f.pages_per_block);
    put32(out, 24, f.main_size);
    put32(out, 28, f.spare_size);
    put32(out, 32, static_cast<uint32_t>(f.delivered_bad.size()));
    put32(out, 36, static_cast<uint32_t>(f.pages.size()));
    for (uint32_t b : f.delivered_bad) {
        out.resize(out.size() + 4);
        put32(out, out.size() - 4, b);
    }
    for (const auto& [n, p] : f.pages) {
        out.resize(out.size() + 8);
        put32(out, out.size() - 8, n);
        put32(out, out.size() - 4, p.flags);
        out += p.main;
        out += p.spare;
    }
    return out;
}

// Main bytes of a stored page replaced as a program in ECC mode would have
// left them: the sector codes in the spare follow the new data.
void rewrite_main(Flash& f, uint32_t block, uint32_t page, uint32_t offset,
                  const std::string& bytes) {
    Flash::Page& p = f.pages[block * f.pages_per_block + page];
    if (p.main.empty()) {
        p.main.assign(f.main_size, '\xff');
        p.spare.assign(f.spare_size, '\xff');
    }
    p.flags |= 1;
    p.main.replace(offset, bytes.size(), bytes);
    for (uint32_t s = 0; s < f.main_size / 512; ++s) {
        uint8_t code[3];
        sim::ecc_sector(reinterpret_cast<const uint8_t*>(p.main.data()) + 512 * s, code);
        const uint32_t at = f.main_size == 512 ? 6 : 16 * s + 8;
        for (int i = 0; i < 3; ++i) p.spare.at(at + i) = static_cast<char>(code[i]);
    }
}

void erase_block(Flash& f, uint32_t block) {
    auto it = f.pages.lower_bound(block * f.pages_per_block);
    while (it != f.pages.end() && it->first < (block + 1) * f.pages_per_block) it = f.pages.erase(it);
}

// The blocks holding a copy of the stored bad-block table: page 0's spare
// carries "Bbt0" (main copy) or "1tbB" (mirror) in bytes 1 to 4.
int64_t table_block(const Flash& f, const std::string& pattern) {
    int64_t found = -1;
    for (const auto& [n, p] : f.pages) {
        if (n % f.pages_per_block == 0 && p.spare.compare(1, 4, pattern) == 0) {
            found = n / f.pages_per_block;
        }
    }
    return found;
}

// ---- the image set ----------------------------------------------------------

const std::vector<uint8_t>& program_image() {
    static const std::vector<uint8_t> image = [] {
        std::ifstream in(board_file("flprog.bin"), std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    }();
    return image;
}

// Where the images and the layout table lie in the program image, from the
// listing the board build writes beside it ("NAME BEGIN END" per image).
struct Slot {
    uint32_t begin = 0, end = 0;
};
struct ImageSet {
    uint32_t table = 0;
    std::map<std::string, Slot> slot;
};
const ImageSet& image_set() {
    static const ImageSet set = [] {
        ImageSet s;
        std::istringstream in(medium::slurp(board_file("flprog.layout")));
        std::string name;
        while (in >> name) {
            if (name == "table") {
                in >> std::hex >> s.table >> std::dec;
            } else {
                Slot sl;
                in >> std::hex >> sl.begin >> sl.end >> std::dec;
                s.slot[name] = sl;
            }
        }
        return s;
    }();
    return set;
}

void set_image_word(std::vector<uint8_t>& img, uint32_t off, uint32_t v) {
    std::memcpy(&img.at(off), &v, 4);
}

// Image header fields (byte offsets in the 256-byte header).
constexpr uint32_t H_CRC = 0, H_VER = 4, H_DATE = 8, H_LEN = 12, H_MAGIC = 24, H_VARIANTS = 32;

// The sample images by the partition each lands in (the backups take their
// source's image), and the bootstrap's variant bodies.
const std::map<std::string, std::string> SAMPLE = {
    {"bld", "bld"}, {"hal", "hal"}, {"pri", "pri"}, {"sec", "sec"}, {"bak", "pri"},
    {"rom", "rom"}, {"dsp", "dsp"}, {"swp", "swp"}, {"add", "hal"}, {"adc", "dsp"}};


// The image of slot `name` as the set run holds it (the listed slot's bytes).
medium::Image image_in_set(const std::vector<uint8_t>& set, const std::string& name) {
    const Slot sl = image_set().slot.at(name);
    medium::Image img;
    std::string bytes(reinterpret_cast<const char*>(set.data()) + sl.begin, sl.end - sl.begin);
    // A header may claim less than its slot holds: the body is what it claims.
    if (bytes.size() >= 256 && medium::le32(bytes, 12) < bytes.size() - 256) {
        bytes.resize(256 + medium::le32(bytes, 12));
    }
    EXPECT_EQ(medium::parse_image(bytes, img), "") << name;
    return img;
}

// ---- the reference update ---------------------------------------------------

// The partition ranges the uncut update records in its meta block, and the
// flash it leaves.
struct Reference {
    std::array<Range, 20> range{};
    uint32_t ptb_block = 0;
    uint32_t meta_page = 0, meta_offset = 0;
    Flash flash;
    std::string file;  // the flash file's bytes
    std::string console;

    uint32_t first(const std::string& part) const { return range[medium::part_id(part)].first; }
    uint32_t last(const std::string& part) const {
        const Range& r = range[medium::part_id(part)];
        return r.first + r.count - 1;
    }
    uint32_t middle(const std::string& part) const {
        const Range& r = range[medium::part_id(part)];
        return r.first + r.count / 2;
    }
};

// ---- one scenario -------------------------------------------------------------

struct Scenario {
    emu::Options options;
    std::vector<std::string> faults;       // emulator fault options, "--bad-block", "5", ...
    std::function<void(sim::NandChip&)> chip;  // more faults through the part's hooks
    std::vector<std::pair<unsigned, uint32_t>> adc;
    // Blocks whose page 0 the program cannot read while the fault lasts: it
    // takes them for bad, and so does the judge.
    std::vector<uint32_t> unreadable;
    std::vector<uint32_t> worn_after;      // blocks the run must leave marked worn
    std::vector<uint32_t> also_written;    // blocks outside the partitions the run may change
    bool programmed = false;               // start from the reference update's flash
    std::function<void(Flash&)> medium;    // then change it so
    std::vector<uint8_t> image = program_image();
    // Card media: the fault set on the card in options.cards' first slot.
    std::function<void(sim::CardFaults&)> card;
};

// What a partition's result word must say.
constexpr int OK = 0;        // programmed, byte-exact
constexpr int FAILED = 256;  // any failure code
constexpr int NONE = -1;     // nothing recorded (not attempted)

struct Row {
    const char* name;
    std::function<void(Scenario&, const Reference&)> set;
    // Result codes (magnitudes) by partition; the partitions of the sample
    // set default to OK, every other one to NONE.
    std::map<std::string, int> want;
    unsigned variant = 0;            // the bootstrap variant expected on the medium
    const char* console = nullptr;   // a line the run must print
    bool violations_allowed = false;
};

struct Outcome {
    emu::Stop stop;
    emu::DecodedResult result;
    std::string console;
    std::vector<std::string> violations;
    Flash start, flash;
    // The card's sectors before and after the run, and what reached it.
    std::string card_start, card_after;
    uint64_t card_commands = 0, card_transfers = 0;
    uint64_t time_ns = 0;  // the board's virtual time at the end
};

// Every sector of a card, in order.
std::string card_contents(const sim::SdCard& card) {
    std::string out(size_t{card.config().sectors} * 512, '\0');
    for (uint32_t s = 0; s < card.config().sectors; ++s) {
        card.read_sector(s, reinterpret_cast<uint8_t*>(&out[size_t{s} * 512]));
    }
    return out;
}

Outcome run(const Scenario& s, const Reference* ref) {
    Outcome r;
    emu::Options options = s.options;
    options.console = [&r](uint8_t b) { r.console += static_cast<char>(b); };
    emu::Agent agent(options);
    agent.load(s.image);
    if (s.programmed) {
        Flash start = ref->flash;
        if (s.medium) s.medium(start);
        const std::string path = temp("start.bin");
        std::ofstream(path, std::ios::binary) << serialise(start);
        agent.load_flash(path);
        unlink(path.c_str());
    }
    sim::NandChip& chip = *agent.board().fio.chip();
    emu::NandOptions nand;
    std::vector<const char*> argv;
    for (const std::string& a : s.faults) argv.push_back(a.c_str());
    for (int i = 0; i < static_cast<int>(argv.size()); ++i) {
        std::string error;
        EXPECT_EQ(emu::parse_nand_option(static_cast<int>(argv.size()), argv.data(), i, nand,
                                         &error),
                  emu::OptionParse::Taken)
            << argv[i] << ": " << error;
    }
    std::string error;
    EXPECT_TRUE(emu::apply_nand_options(nand, chip, &error)) << error;
    if (s.chip) s.chip(chip);
    {
        // The medium as the run finds it, the markers of the faults set.
        const std::string path = temp("start.bin");
        agent.save_flash(path);
        EXPECT_EQ(medium::load(path, r.start), "");
        unlink(path.c_str());
    }
    for (const auto& [chan, value] : s.adc) agent.board().adc.set_channel(chan, value);
    sim::SdCard* card = s.options.cards.empty() ? nullptr
                                                : agent.board().card_in(s.options.cards[0].slot);
    if (card) {
        // A card written before: a pattern in every sector, the sector's
        // number in each of its words.
        for (uint32_t n = 0; n < card->config().sectors; ++n) {
            uint8_t sector[512];
            for (int i = 0; i < 512; i += 4) std::memcpy(sector + i, &n, 4);
            sector[0] ^= 0xa5;
            card->write_sector(n, sector);
        }
        if (s.card) s.card(card->faults);
        r.card_start = card_contents(*card);
    }
    r.stop = agent.run();
    r.time_ns = agent.board().time.now_ns();
    if (card) {
        r.card_after = card_contents(*card);
        r.card_commands = card->commands;
        r.card_transfers = card->data_transfers;
    }
    if (r.stop.kind == emu::StopKind::Done) r.result = emu::decode_result(agent.result_block());
    for (const auto& v : agent.board().violations) r.violations.push_back(v);
    const std::string path = temp("after.bin");
    agent.save_flash(path);
    EXPECT_EQ(medium::load(path, r.flash), "");
    unlink(path.c_str());
    return r;
}

const Reference& reference() {
    static const Reference ref = [] {
        Reference ref;
        Scenario s;
        Outcome r = run(s, nullptr);
        EXPECT_EQ(r.stop.kind, emu::StopKind::Done) << emu::describe(r.stop);
        ref.flash = r.flash;
        ref.console = r.console;
        ref.file = serialise(r.flash);
        medium::Ptb ptb;
        medium::Meta meta;
        const Range ptb_range = medium::startup_ranges(r.flash)[medium::PTB];
        EXPECT_EQ(medium::read_ptb_block(r.flash, ptb_range, ptb, meta, &ref.ptb_block), "");
        EXPECT_TRUE(meta.crc_ok());
        for (int id = 0; id < 20; ++id) ref.range[id] = meta.range(id);
        ref.meta_page = 4096 / r.flash.main_size;
        ref.meta_offset = 4096 % r.flash.main_size;
        return ref;
    }();
    return ref;
}

// ---- judging ----------------------------------------------------------------

void judge(const Row& row, const Scenario& s, const Outcome& r) {
    ASSERT_EQ(r.stop.kind, emu::StopKind::Done) << emu::describe(r.stop) << "\n" << r.console;
    ASSERT_TRUE(r.result.initialised) << r.console;
    for (const std::string& v : r.violations) {
        EXPECT_TRUE(row.violations_allowed && contains(v, " read ")) << v;
    }
    if (row.console) {
        EXPECT_TRUE(contains(r.console, row.console)) << r.console;
    }

    // The outcome per partition.
    for (size_t id = 0; id < r.result.rows.size(); ++id) {
        const emu::ResultRow& got = r.result.rows[id];
        int want = id == 0 || SAMPLE.count(got.name) ? OK : NONE;
        auto it = row.want.find(got.name);
        if (it != row.want.end()) want = it->second;
        SCOPED_TRACE(got.name + ": " + got.meaning);
        if (want == OK) {
            EXPECT_EQ(got.code, 0u);
            EXPECT_NE(got.length, 0u);
        } else if (want == NONE) {
            EXPECT_EQ(got.code, 0u);
            EXPECT_EQ(got.length, 0u);
        } else if (want == FAILED) {
            EXPECT_NE(got.code, 0u);
        } else {
            EXPECT_EQ(got.code, static_cast<uint32_t>(want));
        }
    }

    // The ranges: the meta block's when it is sound, else the start-up layout.
    Flash f = r.flash;
    for (uint32_t b : s.unreadable) {
        Flash::Page& p = f.pages[b * f.pages_per_block];
        if (p.main.empty()) {
            p.main.assign(f.main_size, '\xff');
            p.spare.assign(f.spare_size, '\xff');
        }
        p.spare.at(f.main_size == 512 ? 5 : 0) = 0;
    }
    for (uint32_t b : s.worn_after) EXPECT_TRUE(f.worn(b)) << "block " << b << " marked worn";
    std::array<Range, 15> startup = medium::startup_ranges(f);
    medium::Ptb ptb;
    medium::Meta meta;
    uint32_t ptb_block = 0;
    const bool table = medium::read_ptb_block(f, startup[medium::PTB], ptb, meta, &ptb_block) == "";
    const bool meta_ok = table && meta.magic == medium::META_MAGIC && meta.crc_ok();
    auto range_of = [&](int id) { return meta_ok ? meta.range(id) : startup.at(id); };

    // Every partition called successful is on the medium, byte for byte.
    for (size_t id = 0; id < 15 && id < r.result.rows.size(); ++id) {
        const emu::ResultRow& got = r.result.rows[id];
        if (got.code != 0 || got.length == 0) continue;
        SCOPED_TRACE(got.name + " called successful");
        medium::Image img;
        if (id == medium::BST) {
            img.body = medium::slurp(board_file("sample/bst-" + std::to_string(row.variant) +
                                                ".body"));
            img.img_len = static_cast<uint32_t>(img.body.size());
        } else {
            ASSERT_TRUE(SAMPLE.count(got.name));
            img = image_in_set(s.image, SAMPLE.at(got.name));
            ASSERT_TRUE(table) << "no partition table to carry its header";
            EXPECT_EQ(ptb.entry[id].header, img.header.substr(0, 24));
            EXPECT_EQ(ptb.entry[id].magic, medium::PTB_MAGIC);
        }
        ASSERT_TRUE(meta_ok || id == medium::BST) << "no sound meta block records its range";
        EXPECT_EQ(medium::check_body(f, range_of(static_cast<int>(id)), img), "");
    }

    // Nothing outside the partitions being written changes.
    std::set<uint32_t> allowed;
    auto allow = [&](Range rg) {
        for (uint32_t b = rg.first; b < rg.first + rg.count && b < f.blocks(); ++b) allowed.insert(b);
    };
    const std::array<Range, 15> start_layout = medium::startup_ranges(r.start);
    for (size_t id = 0; id < 15 && id < r.result.rows.size(); ++id) {
        const emu::ResultRow& got = r.result.rows[id];
        if (got.code == 0 && got.length == 0 && id != medium::PTB) continue;
        allow(startup.at(id));
        allow(start_layout.at(id));
        if (meta_ok) allow(meta.range(static_cast<int>(id)));
    }
    allow(startup[medium::PTB]);
    for (const char* pattern : {"Bbt0", "1tbB"}) {
        for (const Flash* g : {&r.start, static_cast<const Flash*>(&f)}) {
            int64_t b = table_block(*g, pattern);
            if (b >= 0) allowed.insert(static_cast<uint32_t>(b));
        }
    }
    for (uint32_t b : s.unreadable) allowed.insert(b);
    for (uint32_t b : s.also_written) allowed.insert(b);
    for (uint32_t b = 0; b < f.blocks(); ++b) {
        if (allowed.count(b)) continue;
        for (uint32_t p = 0; p < f.pages_per_block; ++p) {
            const Flash::Page* a = r.start.find(b, p);
            const Flash::Page* z = f.find(b, p);
            const bool same = (!a && !z) || (a && z && *a == *z);
            EXPECT_TRUE(same) << "block " << b << " page " << p
                              << " lies outside every partition written, and changed";
            if (!same) break;
        }
    }
}

// ---- the rows -----------------------------------------------------------------

std::string num(uint64_t n) { return std::to_string(n); }

void fault(Scenario& s, const std::string& option, const std::string& value) {
    s.faults.push_back(option);
    s.faults.push_back(value);
}

// A header word of the image in slot `name` of the set.
void patch_header(Scenario& s, const std::string& name, uint32_t off, uint32_t value) {
    set_image_word(s.image, image_set().slot.at(name).begin + off, value);
}

// The layout table's begin and end words of part `id`.
void patch_slot(Scenario& s, int id, uint32_t begin, uint32_t end) {
    set_image_word(s.image, image_set().table + 4 * id, begin);
    set_image_word(s.image, image_set().table + 128 + 4 * id, end);
}

std::string crc_le(const std::vector<uint8_t>& img, uint32_t at, uint32_t len) {
    return std::string(reinterpret_cast<const char*>(&img.at(at)), len);
}

const std::vector<Row>& nand_rows() {
    static const std::vector<Row> rows = {
        {"Clean", [](Scenario&, const Reference&) {}, {}},
        {"SecondUpdateOverAProgrammedPart", [](Scenario& s, const Reference&) { s.programmed = true; },
         {}},

        // Factory-bad blocks.
        {"BadBlockFirstOfBootstrap",
         [](Scenario& s, const Reference& l) { fault(s, "--bad-block", num(l.first("bst"))); },
         {{"bst", FAILED}}},
        {"BadBlockFirstOfPtb",
         [](Scenario& s, const Reference& l) { fault(s, "--bad-block", num(l.first("ptb"))); }, {}},
        {"BadBlockLastOfPtb",
         [](Scenario& s, const Reference& l) { fault(s, "--bad-block", num(l.last("ptb"))); }, {}},
        {"BadBlockFirstOfFirmware",
         [](Scenario& s, const Reference& l) { fault(s, "--bad-block", num(l.first("pri"))); }, {}},
        {"BadBlockMiddleOfFirmware",
         [](Scenario& s, const Reference& l) { fault(s, "--bad-block", num(l.first("pri") + 2)); }, {}},
        {"BadBlockLastOfFirmware",
         [](Scenario& s, const Reference& l) { fault(s, "--bad-block", num(l.last("pri"))); }, {}},
        {"BadBlockFirstOfBackup",
         [](Scenario& s, const Reference& l) { fault(s, "--bad-block", num(l.first("bak"))); }, {}},
        {"BadBlockMiddleOfBackup",
         [](Scenario& s, const Reference& l) { fault(s, "--bad-block", num(l.first("bak") + 1)); }, {}},
        {"BadBlockInGrownHal",
         [](Scenario& s, const Reference& l) { fault(s, "--bad-block", num(l.first("hal"))); }, {}},
        {"BadBlocksInHalAndItsGrownTail",
         [](Scenario& s, const Reference& l) {
             fault(s, "--bad-block", num(l.first("hal")));
             fault(s, "--bad-block", num(l.last("hal") + 1));
         },
         {}},
        {"BadBlockLastOfDevice",
         [](Scenario& s, const Reference& l) { fault(s, "--bad-block", num(l.flash.blocks() - 1)); },
         {}},

        // Worn blocks: marked during the run, and marked by an earlier run.
        {"ProgramFailureMarksAFirmwareBlockWorn",
         [](Scenario& s, const Reference& l) {
             fault(s, "--fail-program", num(l.first("pri") + 1) + ":10");
             s.worn_after = {l.first("pri") + 1};
         },
         {}},
        // Every program of the block fails, its worn marker's too: the
        // partition is reported failed rather than left with an unmarked
        // bad block in it.
        {"ProgramFailureOnAWholeBlock",
         [](Scenario& s, const Reference& l) { fault(s, "--fail-program", num(l.first("pri") + 1)); },
         {{"pri", 6}}},
        {"WornAtTheStart",
         [](Scenario& s, const Reference& l) { fault(s, "--worn-block", num(l.first("pri") + 1)); },
         {}},
        {"WornAtTheStartOfHal",
         [](Scenario& s, const Reference& l) { fault(s, "--worn-block", num(l.first("hal"))); }, {}},

        // Program, erase and read faults.
        {"ProgramFailureOnOnePage",
         [](Scenario& s, const Reference& l) {
             fault(s, "--fail-program", num(l.first("sec")) + ":5");
             s.worn_after = {l.first("sec")};
         },
         {}},
        {"EraseFailureInFirmware",
         [](Scenario& s, const Reference& l) {
             fault(s, "--fail-erase", num(l.first("rom") + 1));
             s.worn_after = {l.first("rom") + 1};
         },
         {}},
        {"EraseFailureInPtb",
         [](Scenario& s, const Reference& l) { fault(s, "--fail-erase", num(l.first("ptb"))); }, {}},
        // The partition table cannot be stored: every partition is reported
        // failed with "set ptb failed".
        // The same over a programmed part: the block keeps its old data.
        {"EraseFailureInPtbOverOldData",
         [](Scenario& s, const Reference& l) {
             s.programmed = true;
             fault(s, "--fail-erase", num(l.first("ptb")));
         },
         {}},
        {"EraseFailureInFirmwareOverOldData",
         [](Scenario& s, const Reference& l) {
             s.programmed = true;
             fault(s, "--fail-erase", num(l.first("pri") + 2));
             s.worn_after = {l.first("pri") + 2};
         },
         {}},
        {"ProgramFailureInPtb",
         [](Scenario& s, const Reference& l) { fault(s, "--fail-program", num(l.first("ptb"))); },
         {{"bst", 8}, {"bld", 8}, {"hal", 8}, {"pri", 8}, {"sec", 8}, {"bak", 8}, {"rom", 8},
          {"dsp", 8}, {"swp", 8}, {"add", 8}, {"adc", 8}}},
        {"StuckBitCaughtByReadBack",
         [](Scenario& s, const Reference& l) {
             // Page 1 of "pri": body bytes; a bit that the data sets reads 0.
             const auto& body = l.flash.main(l.first("pri"), 1);
             uint32_t byte = 0;
             while (byte < body.size() && (static_cast<uint8_t>(body[byte]) & 0x10) == 0) ++byte;
             fault(s, "--stuck-bit", num(l.first("pri")) + ":1:" + num(byte) + ":4:0");
             s.worn_after = {l.first("pri")};
         },
         {}},
        {"FlippedBitFlaggedByEcc",
         [](Scenario& s, const Reference& l) {
             fault(s, "--flip-bit", num(l.first("dsp")) + ":2:100:3");
             s.worn_after = {l.first("dsp")};
         },
         {}},
        {"TwoFlippedBitsInOneSector",
         [](Scenario& s, const Reference& l) {
             fault(s, "--flip-bit", num(l.first("bld")) + ":3:7:0");
             fault(s, "--flip-bit", num(l.first("bld")) + ":3:300:6");
             s.worn_after = {l.first("bld")};
         },
         {}},
        {"TransferErrorOnAPage",
         [](Scenario& s, const Reference& l) {
             fault(s, "--fail-transfer", num(l.first("swp")) + ":0");
             s.unreadable = {l.first("swp")};
         },
         {}},
        {"TransferErrorInsideTheData",
         [](Scenario& s, const Reference& l) {
             fault(s, "--fail-transfer", num(l.first("rom")) + ":7");
             s.worn_after = {l.first("rom")};
         },
         {}},

        // The stored bad-block table.
        {"BadBlockTableMainCopyDestroyed",
         [](Scenario& s, const Reference&) {
             s.programmed = true;
             s.medium = [](Flash& f) { erase_block(f, static_cast<uint32_t>(table_block(f, "Bbt0"))); };
         },
         {}},
        {"BadBlockTableBothCopiesDestroyed",
         [](Scenario& s, const Reference&) {
             s.programmed = true;
             s.medium = [](Flash& f) {
                 erase_block(f, static_cast<uint32_t>(table_block(f, "Bbt0")));
                 erase_block(f, static_cast<uint32_t>(table_block(f, "1tbB")));
             };
         },
         {}},

        {"BadBlockTableBlocksDeliveredBad",
         [](Scenario& s, const Reference& l) {
             fault(s, "--bad-block", num(l.flash.blocks() - 1));
             fault(s, "--bad-block", num(l.flash.blocks() - 2));
         },
         {}},
        {"ProgramFailureInTheTableBlock",
         [](Scenario& s, const Reference& l) {
             // The block chosen for the main copy fails: the program says
             // "Error while writing bad block table." and stores no copy this
             // run (the next run builds the table from the markers again); the
             // partitions are programmed all the same.
             const uint32_t b = static_cast<uint32_t>(table_block(l.flash, "Bbt0"));
             fault(s, "--fail-program", num(b));
             s.also_written = {b};
         },
         {},
         0,
         "Error while writing bad block table."},
        {"EraseFailureInTheTableBlock",
         [](Scenario& s, const Reference& l) {
             s.programmed = true;
             fault(s, "--fail-erase", num(table_block(l.flash, "Bbt0")));
         },
         {}},
        {"PtbPageUnreadable",
         [](Scenario& s, const Reference& l) {
             fault(s, "--fail-transfer", num(l.first("ptb")) + ":1");
             s.unreadable = {l.first("ptb")};
         },
         {}},
        // No block of "ptb" left: the table cannot be stored.
        {"EveryPtbBlockBad",
         [](Scenario& s, const Reference& l) {
             for (uint32_t b = l.first("ptb"); b <= l.last("ptb"); ++b) fault(s, "--bad-block", num(b));
         },
         {{"bst", 8}, {"bld", 8}, {"hal", 8}, {"pri", 8}, {"sec", 8}, {"bak", 8}, {"rom", 8},
          {"dsp", 8}, {"swp", 8}, {"add", 8}, {"adc", 8}}},

        // The stored meta block and partition table.
        {"MetaWithBadCrc",
         [](Scenario& s, const Reference& l) {
             s.programmed = true;
             s.medium = [&l](Flash& f) {
                 std::string m = f.main(l.ptb_block, l.meta_page).substr(l.meta_offset, 2048);
                 m[548] ^= 0x01;
                 rewrite_main(f, l.ptb_block, l.meta_page, l.meta_offset, m);
             };
         },
         {}},
        {"MetaWithRangesPastTheDevice",
         [](Scenario& s, const Reference& l) {
             s.programmed = true;
             s.medium = [&l](Flash& f) {
                 std::string m = f.main(l.ptb_block, l.meta_page).substr(l.meta_offset, 2048);
                 put32(m, 16 * medium::PRI + 4, f.blocks() * 2);
                 put32(m, 548, medium::crc32(m.substr(0, 548)));
                 rewrite_main(f, l.ptb_block, l.meta_page, l.meta_offset, m);
             };
         },
         {}},
        {"MetaAllErased",
         [](Scenario& s, const Reference& l) {
             s.programmed = true;
             s.medium = [&l](Flash& f) {
                 rewrite_main(f, l.ptb_block, l.meta_page, l.meta_offset, std::string(2048, '\xff'));
             };
         },
         {}},
        {"PtbWithBadDeviceMagic",
         [](Scenario& s, const Reference& l) {
             s.programmed = true;
             s.medium = [&l](Flash& f) {
                 const uint32_t at = 896 + 1290;
                 const uint32_t page = at / f.main_size, off = at % f.main_size;
                 std::string w = f.main(l.ptb_block, page).substr(off, 4);
                 w[0] ^= 0x5a;
                 rewrite_main(f, l.ptb_block, page, off, w);
             };
         },
         {}},

        // Damaged images in the set.
        {"ImageBadMagic",
         [](Scenario& s, const Reference&) { patch_header(s, "sec", H_MAGIC, 0x12345678); },
         {{"sec", 1}}},
        {"ImageBadCrc",
         [](Scenario& s, const Reference&) {
             s.image.at(image_set().slot.at("rom").begin + 256 + 1000) ^= 0x40;
         },
         {{"rom", 3}}},
        {"ImageZeroVersion",
         [](Scenario& s, const Reference&) { patch_header(s, "swp", H_VER, 0); }, {{"swp", 4}}},
        {"ImageZeroDate",
         [](Scenario& s, const Reference&) { patch_header(s, "bld", H_DATE, 0); }, {{"bld", 5}}},
        {"ImageBodyLongerThanItsSlot",
         [](Scenario& s, const Reference&) {
             const Slot sl = image_set().slot.at("sec");
             patch_header(s, "sec", H_LEN, sl.end - sl.begin - 256 + 1);
         },
         {{"sec", 2}}},
        {"ImageBodyLongerThanItsPartition",
         [](Scenario& s, const Reference& l) {
             // "hal"'s slot stretched over the images behind it, its length
             // one past its partition, its CRC over the bytes it now covers.
             const Slot sl = image_set().slot.at("hal");
             const uint32_t len = l.range[medium::HAL].count * l.flash.block_bytes() + 1;
             patch_slot(s, medium::HAL, sl.begin, image_set().table);
             patch_header(s, "hal", H_LEN, len);
             patch_header(s, "hal", H_CRC, medium::crc32(crc_le(s.image, sl.begin + 256, len)));
         },
         {{"hal", 2}, {"add", 2}}},
        {"ImageLengthWrapsTheAddressSpace",
         [](Scenario& s, const Reference&) { patch_header(s, "sec", H_LEN, 0xffffff00); },
         {{"sec", 2}}},
        {"ImageLengthAllOnes",
         [](Scenario& s, const Reference&) { patch_header(s, "rom", H_LEN, 0xffffffff); },
         {{"rom", 2}}},
        {"ImageZeroLengthBody",
         [](Scenario& s, const Reference&) {
             patch_header(s, "swp", H_LEN, 0);
             patch_header(s, "swp", H_CRC, 0);
         },
         {}},
        {"LayoutSlotOutsideTheImageSet",
         [](Scenario& s, const Reference&) {
             patch_slot(s, medium::SEC, 0x0f000000, 0x0f020100);
         },
         {{"sec", FAILED}}},

        {"LayoutSlotEndBeforeBegin",
         [](Scenario& s, const Reference&) {
             const Slot sl = image_set().slot.at("sec");
             patch_slot(s, medium::SEC, sl.end, sl.begin);
         },
         // An empty slot: no image for the partition, nothing attempted.
         {{"sec", NONE}}},
        {"LayoutSlotOverTheTable",
         [](Scenario& s, const Reference&) {
             const Slot sl = image_set().slot.at("swp");
             patch_slot(s, medium::SWP, sl.begin, image_set().table + 0x10000);
         },
         {{"swp", FAILED}}},
        {"LayoutSlotShorterThanAHeader",
         [](Scenario& s, const Reference&) {
             const Slot sl = image_set().slot.at("bld");
             patch_slot(s, medium::BLD, sl.begin, sl.begin + 100);
         },
         {{"bld", FAILED}}},
        // Board readings on and off the edges of the two variant-1 rows
        // (34 and 406: readings strictly between nominal - 30 and + 15).
        {"AdcBelowEdb1", [](Scenario& s, const Reference&) { s.adc = {{3, 4}}; }, {}, 0},
        {"AdcLowEdgeOfEdb1", [](Scenario& s, const Reference&) { s.adc = {{3, 5}}; }, {}, 1},
        {"AdcHighEdgeOfEdb1", [](Scenario& s, const Reference&) { s.adc = {{3, 48}}; }, {}, 1},
        {"AdcAboveEdb1", [](Scenario& s, const Reference&) { s.adc = {{3, 49}}; }, {}, 0},
        {"AdcEdb2", [](Scenario& s, const Reference&) { s.adc = {{3, 85}}; }, {}, 0},
        {"AdcBelowEvt1", [](Scenario& s, const Reference&) { s.adc = {{3, 376}}; }, {}, 0},
        {"AdcLowEdgeOfEvt1", [](Scenario& s, const Reference&) { s.adc = {{3, 377}}; }, {}, 1},
        {"AdcHighEdgeOfEvt1", [](Scenario& s, const Reference&) { s.adc = {{3, 420}}; }, {}, 1},
        {"AdcAboveEvt1", [](Scenario& s, const Reference&) { s.adc = {{3, 421}}; }, {}, 0},
        {"AdcTopOfRange", [](Scenario& s, const Reference&) { s.adc = {{3, 4095}}; }, {}, 0},

        // Corrupt variant records.
        {"VariantZeroLongerThanTheSlot",
         [](Scenario& s, const Reference&) {
             const Slot sl = image_set().slot.at("bst");
             patch_header(s, "bst", H_VARIANTS + 4, sl.end - sl.begin - 256 + 1);
         },
         {{"bst", FAILED}}},
        {"VariantOneWrapsPastTheSlot",
         [](Scenario& s, const Reference&) {
             s.adc = {{3, 34}};
             patch_header(s, "bst", H_VARIANTS + 12, 0xfffff900);
         },
         {{"bst", FAILED}}},
        {"VariantOneMissing",
         [](Scenario& s, const Reference&) {
             s.adc = {{3, 34}};
             patch_header(s, "bst", H_VARIANTS - 4, 1);
         },
         {{"bst", FAILED}}},
        {"VariantRecordWithWrongCrc",
         [](Scenario& s, const Reference&) {
             patch_header(s, "bst", H_VARIANTS, 0x1234);
         },
         {{"bst", FAILED}}},

        {"VariantCountHuge",
         [](Scenario& s, const Reference&) { patch_header(s, "bst", H_VARIANTS - 4, 0x7fffffff); },
         {}},
        {"VariantRecordsZero",
         [](Scenario& s, const Reference&) {
             patch_header(s, "bst", H_VARIANTS, 0);
             patch_header(s, "bst", H_VARIANTS + 4, 0);
         },
         {{"bst", FAILED}}},
        // Other chips.
        {"NoNandId", [](Scenario& s, const Reference&) { s.faults.push_back("--no-nand-id"); }, {}},
        {"UnknownId",
         [](Scenario& s, const Reference&) {
             s.options.nand = sim::NandChipConfig::make(0x98123456, 1, 2048, 64, 2048, 64);
         },
         {}},
        {"SmallPages",
         [](Scenario& s, const Reference&) {
             s.options.nand = sim::NandChipConfig::make(0xec76a5c0, 1, 4096, 32, 512, 16);
         },
         // 64 MiB: the partitions from "dsp" on lie past the part's end.
         {{"dsp", 6}, {"swp", 6}, {"add", 6}, {"adc", 6}, {"cal", 11}}},
        {"NoDieAnswersTheProbe",
         [](Scenario& s, const Reference&) {
             // The part answers the identification, then no READ ID at all.
             s.chip = [](sim::NandChip& c) { c.zero_id_reads(1000000, 1); };
         },
         {{"bst", 7}, {"bld", 7}, {"hal", 7}, {"pri", 7}, {"sec", 7}, {"bak", 7}, {"rom", 7},
          {"dsp", 7}, {"swp", 7}, {"add", 7}, {"adc", 7}},
         0,
         "nand init failed"},
        // The board's part cut to 1600 blocks under the same ID: the program
        // takes the geometry from the ID's record (2048 blocks), so the
        // start-up scan reads the markers of the missing blocks (reads past
        // the part, which the model records; nothing is written there), the
        // firmware partitions fit and the media partitions run short.
        {"CutDownPartWithMediaShortage",
         [](Scenario& s, const Reference&) {
             s.options.nand = sim::NandChipConfig::make(0xecda1015, 1, 1600, 64, 2048, 64);
         },
         {{"raw", 11}},
         0,
         "more blocks (",
         true},
        {"FourDies",
         [](Scenario& s, const Reference&) {
             s.options.nand = sim::NandChipConfig::make(0xecd35195, 4, 8192, 64, 2048, 64);
         },
         {}},
    };
    return rows;
}

class FaultMatrix : public testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        ASSERT_FALSE(program_image().empty())
            << board_file("flprog.bin") << " is missing: build the board image first (make board)";
        ASSERT_EQ(reference().range[medium::BST].count, 1u);
    }
};

TEST_P(FaultMatrix, Nand) {
    const Row& row = nand_rows().at(GetParam());
    Scenario s;
    row.set(s, reference());
    Outcome r = run(s, &reference());
    judge(row, s, r);
}

INSTANTIATE_TEST_SUITE_P(Row, FaultMatrix, testing::Range(size_t{0}, nand_rows().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return std::string(nand_rows().at(info.param).name);
                         });

// ---- card media (SD/MMC) -----------------------------------------------------

// A card in slot 3 with a fault of its own, written all over before the run
// (a pattern in every sector). The update sequence starts the sector-media
// layer without a slot, so no card is ever identified: on an SD boot every
// sector range is empty and each partition-table and meta read goes to the
// first host in its start-up state, which answers with its command time-out.
// Whatever the card's fault, each run reaches its breakpoint with no
// violation, reports what an SD boot with a sound card reports (the
// bootstrap not written on this boot medium, the media partitions empty,
// and the firmware partitions "program ok": a sector range of 0 sectors
// writes nothing and counts as done, and so does the partition table's
// write on a layer never laid out), within the sound run's virtual time,
// and leaves every sector of the card as it was. On a NAND
// boot the update runs as on a board without the card, and the card stays
// untouched.
struct CardRow {
    const char* name;
    sim::CardType type;
    std::function<void(sim::CardFaults&)> fault;
};

const std::vector<CardRow>& card_rows() {
    using sim::CardFaults;
    using sim::CardType;
    static const std::vector<CardRow> rows = {
        {"Sound", CardType::SDHC, [](CardFaults&) {}},
        {"NeverReady", CardType::SDHC, [](CardFaults& f) { f.never_ready = true; }},
        {"NeverReadyMmc", CardType::MMC_V4, [](CardFaults& f) { f.never_ready = true; }},
        {"NoResponse", CardType::SDHC, [](CardFaults& f) { f.no_response = true; }},
        {"CrcErrorOnTheFirstTransfer", CardType::SDHC, [](CardFaults& f) { f.crc_error_on = 1; }},
        {"CrcErrorOnTheThirdTransfer", CardType::SDSC_V2,
         [](CardFaults& f) { f.crc_error_on = 3; }},
        {"StalledDataPhase", CardType::SDHC, [](CardFaults& f) { f.stall_data = true; }},
        {"StallOnTheSecondTransfer", CardType::MMC_V4, [](CardFaults& f) { f.stall_on = 2; }},
        {"RejectedBusWidth", CardType::SDHC, [](CardFaults& f) { f.reject_bus_width = true; }},
        {"RejectedBusWidthMmc", CardType::MMC_V4,
         [](CardFaults& f) { f.reject_bus_width = true; }},
    };
    return rows;
}

Scenario card_scenario(const CardRow& row, bool sd_boot) {
    Scenario s;
    if (sd_boot) s.options.boot_straps = emu::BOOT_STRAPS_SD;
    sim::CardConfig config;
    config.type = row.type;
    config.sectors = 8192;  // 4 MiB
    s.options.cards.push_back({3, config});
    s.card = row.fault;
    return s;
}

// The SD boot with the sound card, which every faulty card's run must match.
const Outcome& sound_sd_boot() {
    static const Outcome r = run(card_scenario(card_rows().at(0), true), nullptr);
    return r;
}

class CardMatrix : public testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        ASSERT_FALSE(program_image().empty())
            << board_file("flprog.bin") << " is missing: build the board image first (make board)";
    }
};

TEST_P(CardMatrix, SdBoot) {
    const CardRow& row = card_rows().at(GetParam());
    const Outcome r = run(card_scenario(row, true), nullptr);
    ASSERT_EQ(r.stop.kind, emu::StopKind::Done) << emu::describe(r.stop) << "\n" << r.console;
    ASSERT_TRUE(r.result.initialised) << r.console;
    EXPECT_TRUE(r.violations.empty()) << r.violations[0];

    // The report: the bootstrap not written on this boot medium, the media
    // partitions empty, every word as with the sound card.
    const Outcome& sound = sound_sd_boot();
    ASSERT_EQ(r.result.rows.size(), sound.result.rows.size());
    for (size_t id = 0; id < r.result.rows.size(); ++id) {
        const emu::ResultRow& got = r.result.rows[id];
        SCOPED_TRACE(got.name + ": " + got.meaning);
        if (id == medium::BST) {
            EXPECT_EQ(got.code, 9u);
        }
        if (id >= 15) {
            EXPECT_EQ(got.code, 0u);
            EXPECT_EQ(got.length, 0u);
        }
        EXPECT_EQ(got.code, sound.result.rows[id].code);
        EXPECT_EQ(got.length, sound.result.rows[id].length);
    }
    EXPECT_TRUE(contains(r.console, "failed: (code -9, not written on this boot medium)!\r\n"))
        << r.console;
    EXPECT_EQ(r.console, sound.console);

    // No hang: the host answers every read with its time-out, so the run
    // takes the sound card's virtual time and instructions.
    EXPECT_EQ(r.time_ns, sound.time_ns);
    EXPECT_EQ(r.stop.instructions, sound.stop.instructions);

    // The card: never addressed, every sector as it was.
    EXPECT_EQ(r.card_commands, 0u);
    EXPECT_EQ(r.card_transfers, 0u);
    EXPECT_TRUE(r.card_after == r.card_start) << "the card's contents changed";
    // The NAND's own bad-block table is all the run writes.
    EXPECT_EQ(r.stop.flash_ops, sound.stop.flash_ops);
    EXPECT_TRUE(serialise(r.flash) == serialise(sound.flash));
}

TEST_P(CardMatrix, NandBoot) {
    const CardRow& row = card_rows().at(GetParam());
    Scenario s = card_scenario(row, false);
    const Outcome r = run(s, &reference());
    // The NAND is judged as in the clean row.
    judge(Row{row.name, nullptr, {}}, s, r);
    EXPECT_EQ(r.console, reference().console) << "as on a board without the card";
    EXPECT_EQ(r.card_commands, 0u);
    EXPECT_EQ(r.card_transfers, 0u);
    EXPECT_TRUE(r.card_after == r.card_start) << "the card's contents changed";
}

INSTANTIATE_TEST_SUITE_P(Card, CardMatrix, testing::Range(size_t{0}, card_rows().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return std::string(card_rows().at(info.param).name);
                         });

}  // namespace
