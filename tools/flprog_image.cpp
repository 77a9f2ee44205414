// flprog-image: makes firmware images and lays a set of them, with the image
// layout table, into the program image.
//
//   flprog-image make -o OUT [--version MAJ.MIN] [--date YYYY/MM/DD]
//                     [--load ADDR] [--flags N] BODY
//   flprog-image make -o OUT [options] --variant FILE [--variant FILE]...
//       One firmware image: the 256-byte header (CRC-32 of the body,
//       version, date, body length, load address, flags, magic) and the
//       body. With --variant the image is a multi-variant bootstrap: the
//       variants back to back as the body, and one {crc32, length} record
//       per variant in the header.
//
//   flprog-image body -o OUT --size N --seed N
//       N bytes of deterministic pseudo-random data, for sample bodies.
//
//   flprog-image lay [--start ADDR] [--end ADDR] [--align N] --images OUT
//                    --table OUT [--manifest OUT] [NAME=IMAGE ...]
//       The embedded image set, one image per partition name, for a program
//       whose code and read-only data end at ADDR --start and whose memory
//       use ends at --end when it carries no images; any image needs both.
//       Writes the images (from --start on, each on an N-byte boundary from
//       the load base, 2048 by default, in partition order) and the layout
//       table that follows them; the build links both behind the code.
//       --manifest lists where every image and the table went.
//
// Bad input gets one line on stderr and exit status 1, and nothing is
// written (no arguments at all get the whole usage on stderr instead); no
// output may name one of the inputs, or another output, and one that exists
// must be a regular file (a symbolic link is followed to the file it names,
// which is replaced). An output that cannot be written (a full disk, a
// file-size limit) gets its line and exit status 1, and none is written.
// SIGHUP, SIGINT or SIGTERM leaves every output as it was, with exit status
// 128 + the signal. Numbers are decimal, or hexadecimal with 0x in front.
// An option other than --variant given twice is refused.
#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image_format.h"
#include "sim/atomic_file.h"

using namespace tools;

namespace {

constexpr uint64_t MAX_BODY = 0x10000000;  // the whole DRAM window

[[noreturn]] void fail(const std::string& msg) {
    sim::remove_temp_files();  // the outputs written so far stay as they were
    std::fprintf(stderr, "flprog-image: %s\n", msg.c_str());
    std::exit(1);
}

// SIGHUP, SIGINT or SIGTERM (sim::INTERRUPT_SIGNALS): the outputs not yet in
// place stay as they were.
extern "C" void on_interrupt(int sig) {
    sim::remove_temp_files();
    static const char line[] = "flprog-image: interrupted; no output written\n";
    ssize_t n = ::write(STDERR_FILENO, line, sizeof line - 1);
    (void)n;
    _exit(128 + sig);
}

// The partitions `lay` takes, for the usage and for the refusal of any other.
std::string slot_list() { return "an image goes to one of: " + slot_names(); }

std::string hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08" PRIx32, v);
    return buf;
}

std::string usage_text() {
    return "usage: flprog-image make -o OUT [--version MAJ.MIN] [--date YYYY/MM/DD]\n"
           "                         [--load ADDR] [--flags N]\n"
           "                         (BODY | --variant FILE [--variant FILE]...)\n"
           "       flprog-image body -o OUT --size N --seed N\n"
           "       flprog-image lay [--start ADDR] [--end ADDR] [--align N] --images OUT\n"
           "                        --table OUT [--manifest OUT] [NAME=IMAGE ...]\n"
           "       flprog-image --help\n"
           "make: one firmware image, its header then BODY (with --variant: a bootstrap,\n"
           "  its variants back to back); by default --version 1.0, --date today (local\n"
           "  time), --load 0, --flags 0.\n"
           "body: N bytes of pseudo-random data, the same for the same seed on every host.\n"
           "lay: the image set and its layout table, each image on an N-byte boundary\n"
           "  from the load address (--align, default " + std::to_string(DEFAULT_IMAGE_ALIGN) +
           "); NAME is the partition\n"
           "  the image goes to: " + slot_names() + "\n"
           "  (" + slotless_names() + " have no image slot).\n"
           "  Any NAME=IMAGE needs both --start and --end, addresses in the program\n"
           "  image as loaded at " + hex32(LOAD_ADDRESS) + ". --start is where the image set begins:\n"
           "  where the code and read-only data of the program linked without images\n"
           "  end (a word address, below the result block at " + hex32(RESULT_ADDRESS) + "). --end,\n"
           "  not below --start, is where that program's memory ends (its\n"
           "  zero-initialised data and page tables): the set moves that end up by its\n"
           "  size, and with up to " + std::to_string(ALIGNMENT_SLACK / 1024) +
           " KiB of alignment it must still fit below the\n"
           "  result block.\n"
           "  Without NAME=IMAGE the set is empty (--images gets 0 bytes).\n"
           "Numbers are decimal, or hexadecimal with 0x in front. Each option but\n"
           "  --variant comes at most once.\n"
           "Exit status: 0 every output written; 1 bad usage or input, or an output that\n"
           "  cannot be written (a full disk, a file-size limit): one line on stderr (with\n"
           "  no arguments, this text on stderr), and nothing written; 129, 130 or 143\n"
           "  interrupted (SIGHUP, SIGINT, SIGTERM): nothing written.\n";
}

// --help: the usage on stdout, success.
[[noreturn]] void help() {
    std::fputs(usage_text().c_str(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) fail("the usage could not all be written to stdout");
    std::exit(0);
}

// No arguments at all: the whole usage on stderr, as a failure.
[[noreturn]] void usage() {
    std::fputs(usage_text().c_str(), stderr);
    std::exit(1);
}

std::vector<uint8_t> read_file(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) fail("cannot read " + path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) fail("cannot read " + path + ": not a regular file");
    if (static_cast<uint64_t>(st.st_size) > MAX_BODY) fail(path + " is larger than the DRAM window");
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) fail("cannot read " + path + ": " + std::strerror(errno));
    std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
    size_t got = data.empty() ? 0 : std::fread(data.data(), 1, data.size(), f);
    bool bad = got != data.size() || std::ferror(f);
    std::fclose(f);
    if (bad) fail("cannot read " + path);
    return data;
}

// Output files are written in full under a fresh temporary name beside
// them and then renamed into place (sim/atomic_file.h), so that a failure or
// an interruption leaves every output as it was.
struct Output {
    std::string path;
    std::vector<uint8_t> data;
};

void write_all(const std::vector<Output>& outputs) {
    std::vector<sim::AtomicFile> files(outputs.size());
    std::string error;
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (!files[i].open(outputs[i].path, &error)) fail(error);
        files[i].write(outputs[i].data.data(), outputs[i].data.size());
        if (!files[i].finish(&error)) fail(error);
    }
    // Every output is written by now: an interrupt no longer stops the renames.
    sim::block_interrupt_signals();
    for (sim::AtomicFile& f : files) {
        if (!f.commit(&error)) fail(error);
    }
}

// Every output can be saved where it is named: an existing one is a regular
// file (or a link to one), and a file can be created beside it.
void check_outputs(const std::vector<std::pair<std::string, std::string>>& outputs) {
    std::string error;
    for (const auto& o : outputs) {
        if (!sim::check_output(o.second, &error)) fail(error);
    }
}

bool same_file(const std::string& a, const std::string& b) { return sim::same_target(a, b); }

// Refuses an output that is one of the inputs or another output, or one
// that cannot be saved where it is named, before anything is read or
// written. Each entry: what the command line calls the file, and its path.
using Named = std::pair<std::string, std::string>;
void check_distinct(const std::vector<Named>& outputs, const std::vector<Named>& inputs) {
    for (size_t i = 0; i < outputs.size(); ++i) {
        for (const Named& in : inputs) {
            if (same_file(outputs[i].second, in.second)) {
                fail("the output " + outputs[i].second + " (" + outputs[i].first + ") is also an input (" +
                     in.first + "): not written over");
            }
        }
        for (size_t j = 0; j < i; ++j) {
            if (same_file(outputs[i].second, outputs[j].second)) {
                fail("the outputs " + outputs[j].first + " and " + outputs[i].first + " name the same file " +
                     outputs[i].second);
            }
        }
    }
    check_outputs(outputs);
}

// A decimal number, or a hexadecimal one after 0x; nothing else (no sign,
// no spaces, no octal).
bool parse_u64(const std::string& s, uint64_t& out) {
    bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    std::string digits = hex ? s.substr(2) : s;
    if (digits.empty()) return false;
    for (char c : digits) {
        if (!(hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c)))) {
            return false;
        }
    }
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(digits.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || *end != 0) return false;
    out = v;
    return true;
}

uint32_t parse_u32(const std::string& what, const std::string& s) {
    uint64_t v;
    if (!parse_u64(s, v) || v > 0xffffffffu) fail(what + " wants a 32-bit number, not '" + s + "'");
    return static_cast<uint32_t>(v);
}

// "MAJ.MIN" -> (major << 16) | minor.
uint32_t parse_version(const std::string& s) {
    size_t dot = s.find('.');
    uint64_t major, minor;
    if (dot == std::string::npos || !parse_u64(s.substr(0, dot), major) ||
        !parse_u64(s.substr(dot + 1), minor) || major > 0xffff || minor > 0xffff) {
        fail("--version wants MAJOR.MINOR (each 0-65535), not '" + s + "'");
    }
    uint32_t v = static_cast<uint32_t>(major << 16 | minor);
    if (v == 0) fail("--version 0.0 is not a valid version");
    return v;
}

bool leap_year(uint64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// "YYYY/MM/DD" (or with '-') -> (year << 16) | (month << 8) | day, a day the
// month has.
uint32_t parse_date(const std::string& s) {
    static const unsigned DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const std::string bad = "--date wants YEAR/MONTH/DAY, not '" + s + "'";
    size_t a = s.find_first_of("/-");
    if (a == std::string::npos) fail(bad);
    size_t b = s.find(s[a], a + 1);
    if (b == std::string::npos) fail(bad);
    uint64_t y, m, d;
    auto decimal = [](const std::string& part, uint64_t& v) {
        return !part.empty() && part.size() <= 5 && part.find_first_not_of("0123456789") == std::string::npos &&
               parse_u64(part, v);
    };
    if (!decimal(s.substr(0, a), y) || !decimal(s.substr(a + 1, b - a - 1), m) || !decimal(s.substr(b + 1), d) ||
        y == 0 || y > 0xffff || m < 1 || m > 12 || d < 1) {
        fail(bad);
    }
    unsigned days = DAYS[m - 1] + (m == 2 && leap_year(y) ? 1 : 0);
    if (d > days) {
        fail("--date " + s + ": month " + std::to_string(m) + " of " + std::to_string(y) + " has " +
             std::to_string(days) + " days");
    }
    return static_cast<uint32_t>(y << 16 | m << 8 | d);
}

uint32_t today() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return static_cast<uint32_t>(tm.tm_year + 1900) << 16 | static_cast<uint32_t>(tm.tm_mon + 1) << 8 |
           static_cast<uint32_t>(tm.tm_mday);
}

// Takes the value of an option, either "--opt VALUE" or "--opt=VALUE". A
// value that looks like an option is taken for a forgotten value. An option
// that is not `repeatable` is refused when it comes a second time, rather
// than the second value silently replacing the first.
bool option(const std::vector<std::string>& args, size_t& i, const char* name, std::string& value,
            bool repeatable = false) {
    static std::set<std::string> seen;  // one command per process
    const std::string& a = args[i];
    size_t n = std::strlen(name);
    bool apart = a == name;
    if (!apart && !(a.size() > n && a.compare(0, n, name) == 0 && a[n] == '=')) return false;
    if (!repeatable && !seen.insert(name).second) fail(std::string(name) + " given twice");
    if (!apart) {
        value = a.substr(n + 1);
        return true;
    }
    if (i + 1 >= args.size()) fail(std::string(name) + " wants a value");
    value = args[++i];
    if (value.size() > 1 && value[0] == '-' && !std::isdigit(static_cast<unsigned char>(value[1]))) {
        fail(std::string(name) + " wants a value, not the option " + value);
    }
    return true;
}

bool is_help(const std::string& a) { return a == "--help" || a == "-h"; }

// ---- make ------------------------------------------------------------------------

// The refusal of a body given beside --variant files, naming the body.
std::string beside_variants(const std::string& body) {
    return body + ": a body beside --variant files; with --variant, every file comes after its own --variant";
}

int cmd_make(const std::vector<std::string>& args) {
    std::string out, body_path, value;
    std::vector<std::string> variants;
    uint32_t version = 1 << 16, date = 0, load = 0, flags = 0;
    bool have_date = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (is_help(args[i])) help();
        if (option(args, i, "-o", out)) continue;
        if (option(args, i, "--version", value)) { version = parse_version(value); continue; }
        if (option(args, i, "--date", value)) { date = parse_date(value); have_date = true; continue; }
        if (option(args, i, "--load", value)) { load = parse_u32("--load", value); continue; }
        if (option(args, i, "--flags", value)) { flags = parse_u32("--flags", value); continue; }
        if (option(args, i, "--variant", value, true)) { variants.push_back(value); continue; }
        if (args[i].size() > 1 && args[i][0] == '-') fail("unknown option " + args[i]);
        // A file that comes without --variant is a body; the line names the
        // stray one, a variant file often being one that lost its --variant.
        if (!body_path.empty()) {
            fail(args[i] + ": a second body; make takes one BODY, or a bootstrap's variants each after its own "
                 "--variant");
        }
        if (!variants.empty()) fail(beside_variants(args[i]));
        body_path = args[i];
    }
    if (!body_path.empty() && !variants.empty()) fail(beside_variants(body_path));
    if (out.empty()) fail("make wants -o OUT");
    if (body_path.empty() && variants.empty()) fail("make wants a BODY file, or --variant files for a bootstrap");
    if (variants.size() > MAX_VARIANTS) fail("at most " + std::to_string(MAX_VARIANTS) + " variants fit the header");
    if (!have_date) date = today();
    std::vector<Named> inputs;
    if (!body_path.empty()) inputs.push_back({"BODY", body_path});
    for (const std::string& v : variants) inputs.push_back({"--variant", v});
    check_distinct({{"-o", out}}, inputs);

    std::vector<uint8_t> header(HEADER_SIZE, 0), body;
    if (!variants.empty()) {
        put32(&header[H_VARIANT_COUNT], static_cast<uint32_t>(variants.size()));
        for (size_t v = 0; v < variants.size(); ++v) {
            std::vector<uint8_t> part = read_file(variants[v]);
            if (part.empty()) fail("variant " + variants[v] + " is empty");
            put32(&header[H_VARIANTS + VARIANT_RECORD_SIZE * v], crc32_of(part.data(), part.size()));
            put32(&header[H_VARIANTS + VARIANT_RECORD_SIZE * v + 4], static_cast<uint32_t>(part.size()));
            body.insert(body.end(), part.begin(), part.end());
        }
    } else {
        body = read_file(body_path);
    }
    if (body.size() + HEADER_SIZE > MAX_BODY) fail("the image would not fit the DRAM window");

    put32(&header[H_CRC32], crc32_of(body.data(), body.size()));
    put32(&header[H_VER_NUM], version);
    put32(&header[H_VER_DATE], date);
    put32(&header[H_IMG_LEN], static_cast<uint32_t>(body.size()));
    put32(&header[H_MEM_ADDR], load);
    put32(&header[H_FLAG], flags);
    put32(&header[H_MAGIC], IMAGE_MAGIC);

    header.insert(header.end(), body.begin(), body.end());
    write_all({{out, header}});
    return 0;
}

// ---- body ------------------------------------------------------------------------

int cmd_body(const std::vector<std::string>& args) {
    std::string out, value;
    uint64_t size = 0, seed = 0;
    bool have_size = false, have_seed = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (is_help(args[i])) help();
        if (option(args, i, "-o", out)) continue;
        if (option(args, i, "--size", value)) {
            if (!parse_u64(value, size) || size > MAX_BODY) fail("--size wants a byte count up to 256 MiB");
            have_size = true;
            continue;
        }
        if (option(args, i, "--seed", value)) {
            if (!parse_u64(value, seed)) fail("--seed wants a number");
            have_seed = true;
            continue;
        }
        fail("unknown argument " + args[i]);
    }
    if (out.empty() || !have_size || !have_seed) fail("body wants -o OUT, --size N and --seed N");
    check_outputs({{"-o", out}});

    // splitmix64: the same bytes for the same seed on every host.
    std::vector<uint8_t> data(static_cast<size_t>(size));
    uint64_t state = seed;
    for (size_t i = 0; i < data.size(); i += 8) {
        state += 0x9e3779b97f4a7c15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        for (size_t b = 0; b < 8 && i + b < data.size(); ++b) data[i + b] = static_cast<uint8_t>(z >> (8 * b));
    }
    write_all({{out, data}});
    return 0;
}

// ---- lay -------------------------------------------------------------------------

struct Image {
    int id;
    std::string name;
    std::string path;
    std::vector<uint8_t> data;
    uint32_t begin = 0;  // offsets from the load base
    uint32_t end = 0;
};

// Rejects an image that the program would not accept in its partition.
void check_image(const Image& im) {
    const std::string who = im.name + " (" + im.path + "): ";
    const std::vector<uint8_t>& d = im.data;
    if (d.size() < HEADER_SIZE) fail(who + std::to_string(d.size()) + " bytes, shorter than an image header");
    if (get32(&d[H_MAGIC]) != IMAGE_MAGIC) fail(who + "not a firmware image (magic " + hex32(get32(&d[H_MAGIC])) + ")");
    if (get32(&d[H_VER_NUM]) == 0) fail(who + "version is 0");
    if (get32(&d[H_VER_DATE]) == 0) fail(who + "date is 0");
    uint32_t img_len = get32(&d[H_IMG_LEN]);
    if (img_len != d.size() - HEADER_SIZE) {
        fail(who + "the header gives a body of " + std::to_string(img_len) + " bytes, the file holds " +
             std::to_string(d.size() - HEADER_SIZE));
    }
    if (crc32_of(d.data() + HEADER_SIZE, img_len) != get32(&d[H_CRC32])) fail(who + "the body's CRC-32 does not match its header");

    uint32_t limit = PART_SIZES[im.id];
    if (im.id == BST_ID) {
        uint32_t count = get32(&d[H_VARIANT_COUNT]);
        if (count == 0) {
            if (img_len > BST_VARIANT_MAX) {
                fail(who + "body of " + std::to_string(img_len) + " bytes is larger than its partition (" +
                     std::to_string(BST_VARIANT_MAX) + " bytes)");
            }
            return;
        }
        if (count > MAX_VARIANTS) fail(who + "variant count " + std::to_string(count) + " does not fit the header");
        uint64_t sum = 0;
        for (uint32_t v = 0; v < count; ++v) {
            uint32_t crc = get32(&d[H_VARIANTS + VARIANT_RECORD_SIZE * v]);
            uint32_t len = get32(&d[H_VARIANTS + VARIANT_RECORD_SIZE * v + 4]);
            if (len == 0 || len > BST_VARIANT_MAX) {
                fail(who + "variant " + std::to_string(v) + " of " + std::to_string(len) +
                     " bytes does not fit its partition (" + std::to_string(BST_VARIANT_MAX) + " bytes)");
            }
            if (sum + len > img_len || crc32_of(d.data() + HEADER_SIZE + sum, len) != crc) {
                fail(who + "variant " + std::to_string(v) + " does not match its record");
            }
            sum += len;
        }
        if (sum != img_len) fail(who + "the variants do not add up to the body");
        return;
    }
    if (img_len > limit) {
        fail(who + "body of " + std::to_string(img_len) + " bytes is larger than its partition (" +
             std::to_string(limit) + " bytes)");
    }
}

uint64_t align_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

int cmd_lay(const std::vector<std::string>& args) {
    std::string images_out, table_out, manifest_out, value;
    uint32_t start = 0, end = 0, align = DEFAULT_IMAGE_ALIGN;
    bool have_start = false, have_end = false;
    std::vector<Image> images;
    for (size_t i = 0; i < args.size(); ++i) {
        if (is_help(args[i])) help();
        if (option(args, i, "--images", images_out)) continue;
        if (option(args, i, "--table", table_out)) continue;
        if (option(args, i, "--manifest", manifest_out)) continue;
        if (option(args, i, "--start", value)) { start = parse_u32("--start", value); have_start = true; continue; }
        if (option(args, i, "--end", value)) { end = parse_u32("--end", value); have_end = true; continue; }
        if (option(args, i, "--align", value)) {
            align = parse_u32("--align", value);
            if (align == 0 || (align & (align - 1)) != 0 || align > 0x100000) {
                fail("--align wants a power of two up to 1 MiB");
            }
            continue;
        }
        const std::string& a = args[i];
        size_t eq = a.find('=');
        if (a.empty() || a[0] == '-' || eq == std::string::npos) fail("unknown argument " + a + " (want NAME=IMAGE)");
        Image im;
        im.name = a.substr(0, eq);
        im.path = a.substr(eq + 1);
        im.id = part_id_of(im.name);
        if (im.id < 0) fail("unknown partition name '" + im.name + "' (" + slot_list() + ")");
        if (im.id == PTB_ID || im.id >= FIRMWARE_PARTS) {
            fail("partition " + im.name + " has no image slot (" + slot_list() + ")");
        }
        for (const Image& other : images) {
            if (other.id == im.id) fail("partition " + im.name + " given twice");
        }
        images.push_back(im);
    }
    if (images_out.empty() || table_out.empty()) fail("lay wants --images OUT and --table OUT");
    if (!images.empty() && (!have_start || !have_end)) fail("lay wants --start and --end to place images");
    if (have_start && (start < LOAD_ADDRESS || start >= RESULT_ADDRESS || start % 4 != 0)) {
        fail("--start " + hex32(start) + " is not a word address between the load address and the result block");
    }
    if (have_end && have_start && end < start) fail("--end lies below --start");
    std::vector<Named> output_names = {{"--images", images_out}, {"--table", table_out}};
    if (!manifest_out.empty()) output_names.push_back({"--manifest", manifest_out});
    std::vector<Named> inputs;
    for (const Image& im : images) inputs.push_back({im.name + "=", im.path});
    check_distinct(output_names, inputs);

    for (Image& im : images) {
        im.data = read_file(im.path);
        check_image(im);
    }
    // Partition order, whatever the order of the arguments.
    std::vector<Image> ordered;
    for (int id = 0; id < FIRMWARE_PARTS; ++id) {
        for (Image& im : images) {
            if (im.id == id) ordered.push_back(std::move(im));
        }
    }

    // Place the images, then check that the program still fits: everything
    // behind the code section moves up by the size of what is laid in.
    uint64_t pos = start;  // address of the next free byte
    uint64_t total = 0;
    for (Image& im : ordered) {
        uint64_t at = LOAD_ADDRESS + align_up(pos - LOAD_ADDRESS, align);
        pos = at + im.data.size();
        total += im.data.size();
        im.begin = static_cast<uint32_t>(at - LOAD_ADDRESS);
        im.end = static_cast<uint32_t>(pos - LOAD_ADDRESS);
    }
    uint64_t blob_size = ordered.empty() ? 0 : align_up(pos - start, 4);
    uint64_t need = uint64_t{end} + blob_size + ALIGNMENT_SLACK;
    if (!ordered.empty() && need > RESULT_ADDRESS) {
        fail("the image set (" + std::to_string(total) + " bytes) does not fit the DRAM window below the "
             "result block at " + hex32(RESULT_ADDRESS) + ": " + std::to_string(need - RESULT_ADDRESS) +
             " bytes too many");
    }

    std::vector<uint8_t> blob(static_cast<size_t>(blob_size), 0);
    for (const Image& im : ordered) {
        std::copy(im.data.begin(), im.data.end(),
                  blob.begin() + static_cast<std::ptrdiff_t>(LOAD_ADDRESS + im.begin - start));
    }

    std::vector<uint8_t> table = empty_table();
    for (const Image& im : ordered) {
        put32(&table[T_BEGIN + 4 * im.id], im.begin);
        put32(&table[T_END + 4 * im.id], im.end);
    }

    std::vector<Output> outputs = {{images_out, blob}, {table_out, table}};
    if (!manifest_out.empty()) {
        std::string m;
        if (have_start) m = "table " + hex32(static_cast<uint32_t>(start + blob.size() - LOAD_ADDRESS)) + "\n";
        for (const Image& im : ordered) m += im.name + " " + hex32(im.begin) + " " + hex32(im.end) + "\n";
        outputs.push_back({manifest_out, std::vector<uint8_t>(m.begin(), m.end())});
    }
    write_all(outputs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Past a file-size limit (ulimit -f) a write then fails with "File too
    // large", and the tool stops as on a full disk, its temporary files
    // removed, rather than being killed with them left.
    ::signal(SIGXFSZ, SIG_IGN);
    for (int sig : sim::INTERRUPT_SIGNALS) {
        struct sigaction old;
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = on_interrupt;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
    if (argc < 2) usage();
    std::string cmd = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (cmd == "make") return cmd_make(args);
    if (cmd == "body") return cmd_body(args);
    if (cmd == "lay") return cmd_lay(args);
    if (is_help(cmd) || cmd == "help") help();
    fail("unknown command '" + cmd + "' (make, body or lay)");
}
