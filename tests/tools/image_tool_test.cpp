// flprog-image, run as a command: images made and laid in are read back
// through the layout table and validated with the program's own code, and
// every bad input ends in a message, a failure status and no output.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "engine/bytes.h"
#include "engine/crc32.h"
#include "engine/firmfl.h"
#include "engine/flprog.h"
#include "engine/partition.h"

namespace {

constexpr u32 LOAD = 0xc8000000;

// Reads the whole file in binary. A file that cannot be opened gives an empty vector and no error,
// so tests check the size before they index into the result.
std::vector<u8> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Follows symbolic links, so a link whose target does not exist counts as absent.
// BadInputIsRefusedWithAMessageAndNothingWritten relies on this for the output behind images.link.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The names in a directory, sorted.
std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    // A directory that cannot be opened yields an empty list, the same as an empty one.
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    // readdir gives no fixed order, and the tests compare with lists written in sorted order.
    std::sort(names.begin(), names.end());
    return names;
}

// Gives each test a directory of its own and runs the real executable through the shell. image()
// builds ready-made inputs with the tool itself, tool() and shell() leave the exit status and both
// output streams for checking, and slurp() reads the files back.
class ImageTool : public BoardTest {
protected:
    ImageTool() {
        // Has to be a writable array, because mkdtemp replaces the six X characters in place.
        char tmpl[] = "/tmp/flprog-image-test-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
    }
    // The captured streams lie beside the directory and not in it, so they have to be removed by
    // name.
    ~ImageTool() override { std::system(("rm -rf " + dir_ + " " + dir_ + ".out " + dir_ + ".err").c_str()); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Runs the tool with `args` in the test's directory; its exit status,
    // stdout in out_ and stderr in err_ (both kept outside the directory).
    int tool(const std::string& args) { return shell(std::string(FLPROG_IMAGE_TOOL) + " " + args); }

    // Runs the shell command `command` as tool() runs the tool.
    int shell(const std::string& command) {
        // The redirections belong to the last command of the chain. They point outside the
        // directory so that listing() sees only what the tool and the test put there. An argument
        // with shell characters must come quoted in `command`.
        std::string cmd = "cd " + dir_ + " && " + command + " >" + dir_ + ".out 2>" + dir_ + ".err";
        int rc = std::system(cmd.c_str());
        std::vector<u8> o = slurp(dir_ + ".out"), e = slurp(dir_ + ".err");
        out_.assign(o.begin(), o.end());
        err_.assign(e.begin(), e.end());
        // std::system returns a wait status, from which the exit code must be extracted. -1 marks
        // a shell that did not exit normally and cannot be confused with an exit code.
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }

    // A body of n pseudo-random bytes and an image of it.
    std::string image(const std::string& name, u32 n, const std::string& options = "") {
        // The seed depends on size and name length, for example 100 + 3 = 103 for "hal", so a
        // rerun produces the same bytes. The checks here are non-fatal because a fatal one cannot
        // be used in a function that returns a value.
        EXPECT_EQ(tool("body -o " + path(name + ".body") + " --size " + std::to_string(n) + " --seed " +
                       std::to_string(n + name.size())), 0) << err_;
        // A fixed version and date keep the image independent of the day on which the test runs.
        // `options` comes after them and before the body file.
        EXPECT_EQ(tool("make -o " + path(name + ".img") + " --version 1.3 --date 2013/8/13 " + options +
                       " " + path(name + ".body")), 0) << err_;
        return path(name + ".img");
    }

    std::string dir_;
    std::string out_;
    std::string err_;
};

TEST_F(ImageTool, MakeWritesEveryHeaderField) {
    ASSERT_EQ(tool("body -o " + path("b") + " --size 3000 --seed 9"), 0) << err_;
    ASSERT_EQ(tool("make -o " + path("i") + " --version 2.6 --date 2014-12-31 --load 0xc0208000 --flags 0x18 " +
                   path("b")), 0) << err_;
    std::vector<u8> body = slurp(path("b")), im = slurp(path("i"));
    // The header takes 256 bytes and the body follows at once, without padding.
    ASSERT_EQ(im.size(), 256u + 3000);
    // The checksum covers the body alone, so changing a header field does not alter it.
    EXPECT_EQ(le32_get(&im[IH_CRC32]), crc32(body.data(), 3000));
    EXPECT_EQ(le32_get(&im[IH_VER_NUM]), 2u << 16 | 6);
    // The day is in the lowest byte, the month above it and the year in the upper half: 2014-12-31
    // becomes 0x07de0c1f.
    EXPECT_EQ(le32_get(&im[IH_VER_DATE]), 2014u << 16 | 12 << 8 | 31);
    EXPECT_EQ(le32_get(&im[IH_IMG_LEN]), 3000u);
    EXPECT_EQ(le32_get(&im[IH_MEM_ADDR]), 0xc0208000u);
    EXPECT_EQ(le32_get(&im[IH_FLAG]), 0x18u);
    EXPECT_EQ(le32_get(&im[IH_MAGIC]), IMAGE_MAGIC);
    EXPECT_EQ(le32_get(&im[IH_VARIANT_COUNT]), 0u);
    // With no variants, everything from the first variant record to the end of the header has to
    // be zero.
    for (u32 i = IH_VARIANTS; i < 256; ++i) ASSERT_EQ(im[i], 0) << "header byte " << i;
    EXPECT_TRUE(std::equal(body.begin(), body.end(), im.begin() + 256));

    // The same seed gives the same body.
    ASSERT_EQ(tool("body -o " + path("b2") + " --size 3000 --seed 9"), 0);
    // A repeatable body is what allows the other tests to build their inputs from a seed alone.
    EXPECT_EQ(slurp(path("b2")), body);
}

// The defaults the usage gives: version 1.0, today's local date, load
// address 0, flags 0.
TEST_F(ImageTool, MakeWithoutOptionsWritesTheDefaultsItsUsageGives) {
    ASSERT_EQ(tool("--help"), 0);
    EXPECT_NE(out_.find("by default --version 1.0, --date today (local\n  time), --load 0, --flags 0."),
              std::string::npos) << out_;
    auto today = [] {
        // Uses local time, as the help text promises. Around midnight UTC would give another day
        // in most time zones.
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        // struct tm counts years from 1900 and months from 0, hence the two additions.
        return u32(tm.tm_year + 1900) << 16 | u32(tm.tm_mon + 1) << 8 | u32(tm.tm_mday);
    };
    ASSERT_EQ(tool("body -o " + path("b") + " --size 10 --seed 1"), 0) << err_;
    // The date is taken before and after the tool runs, and either one is accepted, so a run
    // across midnight does not fail the test.
    const u32 before = today();
    ASSERT_EQ(tool("make -o " + path("i") + " " + path("b")), 0) << err_;
    const u32 after = today();
    std::vector<u8> im = slurp(path("i"));
    // 256 bytes of header and 10 of body.
    ASSERT_EQ(im.size(), 266u);
    EXPECT_EQ(le32_get(&im[IH_VER_NUM]), 1u << 16);
    const u32 date = le32_get(&im[IH_VER_DATE]);
    EXPECT_TRUE(date == before || date == after) << std::hex << date;
    EXPECT_EQ(le32_get(&im[IH_MEM_ADDR]), 0u);
    EXPECT_EQ(le32_get(&im[IH_FLAG]), 0u);
}

TEST_F(ImageTool, BootstrapCarriesOneRecordPerVariant) {
    for (const char* v : {"v0", "v1"}) {
        // v[1] is the character '0' or '1', appended as text, so the two variants get the seeds 0
        // and 1 and their contents differ.
        ASSERT_EQ(tool(std::string("body -o ") + path(v) + " --size 2048 --seed " + v[1]), 0);
    }
    ASSERT_EQ(tool("make -o " + path("bst") + " --version 1.0 --date 2013/8/13 --variant " + path("v0") +
                   " --variant " + path("v1")), 0) << err_;
    std::vector<u8> v0 = slurp(path("v0")), v1 = slurp(path("v1")), im = slurp(path("bst"));
    ASSERT_EQ(im.size(), 256u + 4096);
    EXPECT_EQ(le32_get(&im[IH_IMG_LEN]), 4096u);
    // The checksum in the header spans both variants together, while each record below has the
    // checksum of its own variant.
    EXPECT_EQ(le32_get(&im[IH_CRC32]), crc32(&im[256], 4096));
    EXPECT_EQ(le32_get(&im[IH_VARIANT_COUNT]), 2u);
    // A record takes 8 bytes, checksum then length, so the second one starts at IH_VARIANTS + 8.
    EXPECT_EQ(le32_get(&im[IH_VARIANTS]), crc32(v0.data(), 2048));
    EXPECT_EQ(le32_get(&im[IH_VARIANTS + 4]), 2048u);
    EXPECT_EQ(le32_get(&im[IH_VARIANTS + 8]), crc32(v1.data(), 2048));
    EXPECT_EQ(le32_get(&im[IH_VARIANTS + 12]), 2048u);
    // The bodies follow one another in the order of the options: the second starts 2048 bytes
    // after the header.
    EXPECT_TRUE(std::equal(v1.begin(), v1.end(), im.begin() + 256 + 2048));
}

// Lays a set in and reads it back the way the program does: through the
// table's begin and end words, validating every image with the program's
// own validation.
TEST_F(ImageTool, LaidSetReadsBackThroughTheTableAndValidates) {
    struct Part {
        int id;
        u32 body;
    };
    // Listed out of id order to show that the tool sorts them. The body sizes 77, 70001 and 3 are
    // no multiples of 4, which exercises the padding, and hal has an empty body.
    const Part parts[] = {{PART_SWP, 77}, {PART_BLD, 5000}, {PART_HAL, 0}, {PART_PRI, 70001}, {PART_ADC, 3}};
    std::string pairs;
    for (const Part& p : parts) pairs += std::string(" ") + g_part_str[p.id] + "=" + image(g_part_str[p.id], p.body);

    // With 1 the images may follow one another directly; with 2048 gaps appear between them. The
    // same files are written again in the second pass.
    for (u32 align : {2048u, 1u}) {
        SCOPED_TRACE(align);
        // Its offset from the load base is 0x12344. At an alignment of 2048 the first image can
        // therefore begin no earlier than 0x12800.
        const u32 start = 0xc8012344;  // the end of the program's code
        ASSERT_EQ(tool("lay --start 0xc8012344 --end 0xc8030000 --align " + std::to_string(align) +
                       " --images " + path("images.bin") + " --table " + path("table.bin") +
                       " --manifest " + path("manifest") + pairs), 0) << err_;
        std::vector<u8> set = slurp(path("images.bin")), table = slurp(path("table.bin"));
        ASSERT_EQ(table.size(), LAYOUT_TABLE_SIZE);
        // The set is padded to a multiple of 4, and the start is one too, so the table behind it
        // lies on a word boundary.
        ASSERT_EQ(set.size() % 4, 0u);
        // The program image as loaded: the set from `start`, the table right behind.
        std::vector<u8> program(start - LOAD, 0);
        // Rebuilds the memory layout so that the offsets in the table can be used directly as
        // indexes into `program`.
        program.insert(program.end(), set.begin(), set.end());
        const u32 table_offset = static_cast<u32>(program.size());
        program.insert(program.end(), table.begin(), table.end());

        // Starts at the end of the code and moves up with each image, so a single comparison rules
        // out an overlap with the code, an overlap between images and a wrong order.
        u32 previous_end = start - LOAD;
        for (int id = 0; id < FIRMWARE_PARTS; ++id) {
            u32 begin = le32_get(&table[LT_BEGIN + 4 * id]), end = le32_get(&table[LT_END + 4 * id]);
            const Part* p = nullptr;
            // Looks up the part by id, since the list above is not sorted by it.
            for (const Part& q : parts) if (q.id == id) p = &q;
            if (!p) {
                // Both words have to be zero, which the OR checks at once. Equal but non-zero
                // words would also describe an empty slot and are not accepted here.
                EXPECT_EQ(begin | end, 0u) << g_part_str[id];
                continue;
            }
            // The end word excludes padding: bld gives exactly 256 + 5000 = 5256 whatever the
            // alignment.
            EXPECT_EQ(end - begin, 256 + p->body) << g_part_str[id];
            // The alignment applies to the offset from the load base, not to the position within
            // the images file.
            EXPECT_EQ(begin % align, 0u) << g_part_str[id];
            EXPECT_GE(begin, previous_end) << "images follow the code in partition order";
            EXPECT_LE(end, table_offset);
            previous_end = end;
            board.uart.tx.clear();
            // Runs the validation of the program itself on the image where it was laid, so tool
            // and program have to agree on header layout and checksum.
            EXPECT_EQ(flprog_validate_image(&program[begin], end - begin), FLPROG_OK) << g_part_str[id];
            EXPECT_EQ(slurp(path(std::string(g_part_str[id]) + ".img")),
                      std::vector<u8>(program.begin() + begin, program.begin() + end));
        }
        // The only gap allowed here is the padding to a multiple of 4, which is at most 3 bytes.
        EXPECT_LE(table_offset - previous_end, 3u) << "the table follows the last image";

        // The constant fields.
        EXPECT_EQ(le32_get(&table[0x100]), 0x33219fbdu);
        u32 sizes[15];
        // The expected sizes come from the program's own function, so the tool's table cannot
        // drift away from it unnoticed.
        get_part_size(sizes);
        for (int id = 0; id < 15; ++id) EXPECT_EQ(le32_get(&table[0x104 + 4 * id]), sizes[id]);
        const u32 media_sizes[5] = {0x1400000, 0, 0, 0x40000, 0x200000};
        // These five words continue the list of sizes, as ids 15 to 19.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(le32_get(&table[0x104 + 4 * (15 + i)]), media_sizes[i]);
        const u32 zones[4][5] = {{1000, 1000, 1000, 1000, 1000}, {24, 24, 24, 24, 24},
                                 {24, 24, 24, 5, 5}, {16, 16, 16, 0, 0}};
        // Four tables of ten words each, 40 bytes apart. Only the first five words of a table are
        // used and the rest must be zero. The last table ends at 0x184 + 160 = 0x224, where the
        // command line starts.
        for (int f = 0; f < 4; ++f) {
            for (int i = 0; i < 10; ++i) {
                EXPECT_EQ(le32_get(&table[0x184 + 40 * f + 4 * i]), i < 5 ? zones[f][i] : 0u) << f << "," << i;
            }
        }
        std::string cmdline(reinterpret_cast<const char*>(&table[0x224]), 1024);
        // The text has 40 characters, and 984 zero bytes fill the field up to 1024.
        EXPECT_EQ(cmdline, std::string("lcd=td030thea2 app_ucode=q5tx q5txfreq=1") + std::string(984, '\0'));

        std::vector<u8> manifest = slurp(path("manifest"));
        char line[64];
        std::snprintf(line, sizeof line, "table 0x%08x\n", table_offset);
        // Only the start of the manifest is checked: its first line has to give the table's offset
        // with eight hex digits.
        EXPECT_EQ(std::string(manifest.begin(), manifest.end()).rfind(line, 0), 0u);
    }
}

// The partitions that take an image are those of the program's own names
// with a slot in the layout table: the usage lists them and the partitions
// without one, lay takes each of the first into its slot, and its refusal of
// any other name lists them.
TEST_F(ImageTool, LayTakesThePartitionsItListsAndNamesThemWhenRefusingAnother) {
    std::string slots, slotless;
    for (int id = 0; id < NAMED_PARTS; ++id) {
        // ptb is an exception: its id lies within the slot range, but it takes no image, so it
        // belongs with the names that have no slot.
        std::string& list = id == PART_PTB || id >= FIRMWARE_PARTS ? slotless : slots;
        list += (list.empty() ? "" : " ") + std::string(g_part_str[id]);
    }
    ASSERT_EQ(tool("--help"), 0);
    // The list is matched with the text before it and the line end after it, so a missing, extra
    // or misplaced name fails the test.
    EXPECT_NE(out_.find("the image goes to: " + slots + "\n"), std::string::npos) << out_;
    EXPECT_NE(out_.find("(" + slotless + " have no image slot)"), std::string::npos) << out_;

    // A header with an empty body fits every slot, "pba" and "rmd" (0 bytes) too.
    const std::string empty = image("empty", 0);
    const std::string lay = "lay --start 0xc8012344 --end 0xc8030000 --images " + path("images.bin") +
                            " --table " + path("table.bin") + " ";
    for (int id = 0; id < FIRMWARE_PARTS; ++id) {
        if (id == PART_PTB) continue;
        SCOPED_TRACE(g_part_str[id]);
        // Each pass replaces images.bin and table.bin, so the table read next describes this one
        // partition.
        ASSERT_EQ(tool(lay + g_part_str[id] + "=" + empty), 0) << err_;
        std::vector<u8> table = slurp(path("table.bin"));
        ASSERT_EQ(table.size(), LAYOUT_TABLE_SIZE);
        // The difference is the bare header, 256 bytes, and it must stand in the slot of this id.
        EXPECT_EQ(le32_get(&table[LT_END + 4 * id]) - le32_get(&table[LT_BEGIN + 4 * id]), 256u);
    }
    // Two further names are added: one that is unknown and one that differs from a valid name only
    // in case, which must be refused too.
    std::string refused = slotless + " kernel BST";
    // Splits the list at spaces. For the last word find returns npos, which min turns into the
    // size, and the step to end + 1 then ends the loop.
    for (size_t at = 0, end; at < refused.size(); at = end + 1) {
        end = std::min(refused.find(' ', at), refused.size());
        const std::string name = refused.substr(at, end - at);
        SCOPED_TRACE(name);
        EXPECT_EQ(tool(lay + name + "=" + empty), 1);
        EXPECT_NE(err_.find("(an image goes to one of: " + slots + ")\n"), std::string::npos) << err_;
    }
}

// The board build takes the images of `make run IMAGES=...` by the same
// names as lay, and refuses a bad pair before anything is built, with one
// line in the tool's words.
TEST_F(ImageTool, ImagesForTheBuildAreCheckedByTheNamesLayTakes) {
    const std::string hal = image("hal", 100);
    ::mkdir(path("adir").c_str(), 0755);
    // Run only for its message: the list of names in the tool's own words becomes the expected
    // text for the build check below.
    ASSERT_EQ(tool("lay --images " + path("i") + " --table " + path("t") + " kernel=" + hal), 1);
    const size_t at = err_.find(" (an image goes to one of: ");
    ASSERT_NE(at, std::string::npos) << err_;
    // Takes everything from the list to the end but leaves out the final line break, which the
    // comparison adds back.
    const std::string list = err_.substr(at, err_.size() - 1 - at);

    const struct {
        std::string images;
        std::string err;  // "" when every pair is good
    } cases[] = {
        {"kernel=hal.img", "IMAGES: unknown partition name 'kernel'" + list},
        {"raw=hal.img", "IMAGES: partition raw has no image slot" + list},
        {"all=hal.img", "IMAGES: partition all has no image slot" + list},
        {"hal", "IMAGES: 'hal' is not NAME=IMAGE"},
        {"hal=missing.img", "IMAGES: hal=missing.img: no such file (" + path("missing.img") + ")"},
        {"hal=adir", "IMAGES: hal=adir: is a directory (" + path("adir") + ")"},
        {"hal=hal.img add=hal.img hal=" + hal, "IMAGES: partition hal given twice"},
        {"bld=hal.img;pri=missing.img", "IMAGES: pri=missing.img: no such file (" + path("missing.img") + ")"},
        {"bld=hal.img pri=" + hal + " adc=hal.img", ""},
    };
    // Relative file names are resolved against BASE_DIR, so "hal.img" means the one in the test's
    // directory. The rows separate pairs with a space or with a semicolon.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.images);
        // The quotes keep spaces and semicolons in the value from being taken by the shell. The
        // script exits with 0 for bad pairs as well; its message on stderr is what tells them
        // apart.
        EXPECT_EQ(shell(std::string(CMAKE_COMMAND) + " '-DIMAGES=" + c.images + "' -DBASE_DIR=" + dir_ + " -P " +
                        FLPROG_SOURCE_DIR + "/cmake/check_image_args.cmake"), 0);
        EXPECT_EQ(err_, c.err.empty() ? "" : c.err + "\n");
    }

    // make reads IMAGES with that check: one line, a failure, no recipe run
    // (-n: nothing would be built either way); a quote in a file name is
    // the name's own.
    for (const std::string& missing : {path("missing.img"), path("it's.img")}) {
        SCOPED_TRACE(missing);
        // Clearing these variables keeps a make that started the tests from passing its own flags
        // and nesting level on. IMAGES stands in double quotes so that the apostrophe in
        // "it's.img" reaches make unchanged.
        EXPECT_NE(shell("env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -n --no-print-directory -C " +
                        std::string(FLPROG_SOURCE_DIR) + " run \"IMAGES=hal=" + missing + "\""), 0);
        // With -n make would print each recipe line on stdout, so an empty stdout shows that it
        // stopped before any recipe.
        EXPECT_EQ(out_, "");
        EXPECT_NE(err_.find("IMAGES: hal=" + missing + ": no such file."), std::string::npos) << err_;
        // The first line break must be the last character, which means exactly one line.
        EXPECT_EQ(err_.find('\n'), err_.size() - 1) << "one line: " << err_;
    }
}

TEST_F(ImageTool, BadInputIsRefusedWithAMessageAndNothingWritten) {
    std::string hal = image("hal", 100);
    std::string big = image("big", 0x40001);
    ASSERT_EQ(tool("body -o " + path("junk") + " --size 600 --seed 1"), 0);
    std::vector<u8> broken = slurp(hal);
    broken[300] ^= 1;
    std::ofstream(path("broken.img"), std::ios::binary).write(reinterpret_cast<const char*>(broken.data()),
                                                             static_cast<std::streamsize>(broken.size()));
    // The image one byte longer (a zero its CRC-32 does not cover) and one
    // byte shorter than its header says.
    std::vector<u8> longer = slurp(hal);
    longer.push_back(0);
    std::ofstream(path("long.img"), std::ios::binary).write(reinterpret_cast<const char*>(longer.data()),
                                                           static_cast<std::streamsize>(longer.size()));
    std::ofstream(path("short.img"), std::ios::binary).write(reinterpret_cast<const char*>(longer.data()),
                                                            static_cast<std::streamsize>(longer.size() - 2));
    for (const char* v : {"v0", "v1"}) {
        ASSERT_EQ(tool(std::string("body -o ") + path(v) + " --size " + (v[1] == '0' ? "2048" : "2049") +
                       " --seed 3"), 0);
    }
    ASSERT_EQ(tool("make -o " + path("bst.img") + " --version 1.0 --date 2013/8/13 --variant " + path("v0") +
                   " --variant " + path("v1")), 0);
    ::mkdir(path("adir").c_str(), 0755);
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    // A link to the --images output, which does not exist yet.
    ASSERT_EQ(::symlink("images.bin", path("images.link").c_str()), 0);

    const std::string lay = "lay --start 0xc8012344 --end 0xc8030000 --images " + path("images.bin") +
                            " --table " + path("table.bin") + " ";
    struct Case {
        std::string args;
        std::string message;
    };
    std::vector<Case> cases = {
        {lay + "hal=" + path("missing.img"), "cannot read"},
        {lay + "hal=" + path("adir"), "cannot read"},
        {lay + "kernel=" + hal, "unknown partition name 'kernel' (an image goes to one of: bst bld "},
        {lay + "ptb=" + hal, "partition ptb has no image slot (an image goes to one of: bst bld "},
        {lay + "hal=" + hal + " add=" + hal + " hal=" + hal, "partition hal given twice"},
        {lay + "add=" + big, "larger than its partition (262144 bytes)"},
        {lay + "pba=" + hal, "larger than its partition (0 bytes)"},
        {lay + "bst=" + path("bst.img"), "variant 1 of 2049 bytes does not fit its partition"},
        {lay + "hal=" + path("junk"), "not a firmware image"},
        {lay + "hal=" + path("broken.img"), "CRC-32 does not match"},
        {lay + "hal=" + path("long.img"),
         "flprog-image: hal (" + path("long.img") + "): the header gives a body of 100 bytes, the file holds 101\n"},
        {lay + "hal=" + path("short.img"),
         "flprog-image: hal (" + path("short.img") + "): the header gives a body of 100 bytes, the file holds 99\n"},
        // An image is placed only with both addresses, and they must be in order.
        {"lay --images " + path("images.bin") + " --table " + path("table.bin") + " hal=" + hal,
         "lay wants --start and --end to place images"},
        {"lay --start 0xc8012344 --images " + path("images.bin") + " --table " + path("table.bin") + " hal=" + hal,
         "lay wants --start and --end to place images"},
        {"lay --end 0xc8030000 --images " + path("images.bin") + " --table " + path("table.bin") + " hal=" + hal,
         "lay wants --start and --end to place images"},
        {"lay --start 0xc8030000 --end 0xc8012344 --images " + path("images.bin") + " --table " +
             path("table.bin") + " hal=" + hal,
         "--end lies below --start"},
        {"lay --start 0xc7fffffc --end 0xc8030000 --images " + path("images.bin") + " --table " +
             path("table.bin") + " hal=" + hal,
         "--start 0xc7fffffc is not a word address between the load address and the result block"},
        {"lay --start 0xc8012344 --end 0xca8bb000 --images " + path("images.bin") + " --table " +
             path("table.bin") + " hal=" + hal,
         "does not fit the DRAM window below the result block"},
        {"make -o " + path("images.bin") + " --version 0.0 " + path("junk"), "not a valid version"},
        {"make -o " + path("images.bin") + " --date 2013/13/1 " + path("junk"), "--date wants"},
        {"make -o " + path("images.bin") + " --date 2013/1/1/1 " + path("junk"), "--date wants"},
        {"make -o " + path("images.bin") + " --date 2013/+1/1 " + path("junk"), "--date wants"},
        {"make -o " + path("images.bin") + " --date 2013/02/31 " + path("junk"), "month 2 of 2013 has 28 days"},
        {"make -o " + path("images.bin") + " --date 2013/2/29 " + path("junk"), "month 2 of 2013 has 28 days"},
        {"make -o " + path("images.bin") + " --date 1900/2/29 " + path("junk"), "month 2 of 1900 has 28 days"},
        {"make -o " + path("images.bin") + " --date 2012/2/30 " + path("junk"), "month 2 of 2012 has 29 days"},
        {"make -o " + path("images.bin") + " --date 2013/4/31 " + path("junk"), "month 4 of 2013 has 30 days"},
        {"make -o " + path("images.bin") + " --date 2013/12/32 " + path("junk"), "month 12 of 2013 has 31 days"},
        {"make -o " + path("images.bin") + " --version 1.0", "make wants a BODY file, or --variant files"},
        // A file without an option of its own, beside a body or variants: the
        // line names it.
        {"make -o " + path("images.bin") + " --variant " + path("v0") + " " + path("v1"),
         "flprog-image: " + path("v1") + ": a body beside --variant files; with --variant, every file comes "
         "after its own --variant\n"},
        {"make -o " + path("images.bin") + " " + path("junk") + " --variant " + path("v0"),
         "flprog-image: " + path("junk") + ": a body beside --variant files; with --variant, every file comes "
         "after its own --variant\n"},
        {"make -o " + path("images.bin") + " " + path("junk") + " " + path("v0") + " --variant " + path("v1"),
         "flprog-image: " + path("v0") + ": a second body; make takes one BODY, or a bootstrap's variants each "
         "after its own --variant\n"},
        {"make -o --version 1.0 " + path("junk"), "-o wants a value, not the option --version"},
        {"make -o " + path("images.bin") + " --load 0x " + path("junk"), "--load wants a 32-bit number"},
        {"make -o " + path("images.bin") + " --load +5 " + path("junk"), "--load wants a 32-bit number"},
        {"make -o " + path("images.bin") + " --flags 1e3 " + path("junk"), "--flags wants a 32-bit number"},
        {"make -o " + path("images.bin") + " --flags 0x100000000 " + path("junk"), "--flags wants a 32-bit number"},
        {"body -o " + path("images.bin") + " --size 08x --seed 1", "--size wants a byte count"},
        {"body -o " + path("images.bin") + " --size -1 --seed 1", "--size wants a byte count"},
        {"lay --images " + path("adir") + " --table " + path("table.bin"), "adir: is a directory"},
        // Every output is checked before anything is written: neither is left.
        {"lay --images " + path("images.bin") + " --table " + path("nodir/table.bin"),
         "nodir/table.bin: cannot create: No such file or directory"},
        {"lay --images " + path("images.bin") + " --table " + path("fifo"), "fifo: is not a regular file"},
        {"make -o " + path("fifo") + " " + path("junk"), "fifo: is not a regular file"},
        {"body -o " + path("fifo") + " --size 10 --seed 1", "fifo: is not a regular file"},
        {"body -o " + path("nodir/b") + " --size 10 --seed 1", "nodir/b: cannot create: No such file or directory"},
        {"lay --images " + path("images.bin") + " --table " + path("images.link"),
         "the outputs --images and --table name the same file " + path("images.link")},
        {"lay --images " + path("images.bin") + " --table " + dir_ + "/./table.bin --manifest " + path("table.bin"),
         "the outputs --table and --manifest name the same file"},
    };
    // Every option that takes one value, given twice: refused, not the
    // second silently taking the first one's place.
    const std::string junk = " " + path("junk");
    const std::pair<std::string, std::string> single[] = {
        {"make -o " + path("images.bin") + " -o", path("table.bin") + junk},
        {"make -o " + path("images.bin") + " --version", "1.0" + junk},
        {"make -o " + path("images.bin") + " --date", "2013/8/13" + junk},
        {"make -o " + path("images.bin") + " --load", "0" + junk},
        {"make -o " + path("images.bin") + " --flags", "0" + junk},
        {"body -o " + path("images.bin") + " --seed 1 --size", "10"},
        {"body -o " + path("images.bin") + " --size 10 --seed", "1"},
        {"lay --images " + path("images.bin") + " --table " + path("table.bin") + " --start", "0xc8012344"},
        {"lay --images " + path("images.bin") + " --table " + path("table.bin") + " --end", "0xc8030000"},
        {"lay --images " + path("images.bin") + " --table " + path("table.bin") + " --align", "16"},
        {"lay --images " + path("images.bin") + " --table " + path("table.bin") + " --manifest", path("m")},
        {"lay --table " + path("table.bin") + " --images", path("images.bin")},
    };
    for (const auto& o : single) {
        const std::string name = o.first.substr(o.first.rfind(' ') + 1);
        cases.push_back({o.first + " " + o.second + " " + name + "=" + o.second,
                         "flprog-image: " + name + " given twice\n"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(tool(c.args), 1);
        EXPECT_NE(err_.find(c.message), std::string::npos) << err_;
        EXPECT_FALSE(exists(path("images.bin")));
        EXPECT_FALSE(exists(path("table.bin")));
        EXPECT_EQ(err_.find('\n'), err_.size() - 1) << "one line: " << err_;
    }
    // No temporary file is left behind, and the FIFO is not replaced by a file.
    EXPECT_EQ(listing(dir_), (std::vector<std::string>{"adir", "big.body", "big.img", "broken.img", "bst.img", "fifo",
                                                       "hal.body", "hal.img", "images.link", "junk", "long.img",
                                                       "short.img", "v0", "v1"}));
    struct stat st;
    EXPECT_TRUE(::lstat(path("fifo").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
}

// An output named through a symbolic link replaces the file the link names,
// one that does not exist yet included, and the link stays.
TEST_F(ImageTool, OutputThroughALinkReplacesTheFileItNames) {
    // Starts with 7 bytes of other content, so a size of 300 afterwards proves that the file was
    // replaced and not appended to.
    std::ofstream(path("old.img")) << "earlier";
    // One link has a relative target and the other an absolute one. The relative target has to be
    // resolved from the directory of the link.
    ASSERT_EQ(::symlink("old.img", path("old.link").c_str()), 0);
    ASSERT_EQ(::symlink(path("new.img").c_str(), path("new.link").c_str()), 0);
    for (const char* name : {"old", "new"}) {
        SCOPED_TRACE(name);
        const std::string link = path(std::string(name) + ".link");
        EXPECT_EQ(tool("body -o " + link + " --size 300 --seed 4"), 0) << err_;
        struct stat st;
        // stat would follow the link and report the target, so only lstat can show that the link
        // itself was kept.
        EXPECT_TRUE(::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
        EXPECT_EQ(slurp(path(std::string(name) + ".img")).size(), 300u);
    }
    // Also shows that no temporary file remains beside the targets.
    EXPECT_EQ(listing(dir_), (std::vector<std::string>{"new.img", "new.link", "old.img", "old.link"}));
}

// A child process, killed and reaped when a failed check leaves it behind.
struct Child {
    pid_t pid = -1;
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// A signal while the output is written: no output is left, nor any temporary
// file, and the status is 128 + the signal. The tool is started with the
// three signals at their default (a command a shell starts in the background
// inherits SIGINT ignored, and the tool leaves an ignored signal ignored) and
// none blocked, and with tests/shim/stop_at_sync.cpp preloaded: it stops
// itself at its first fsync, once the temporary file of its output is
// written and before it is renamed into place, so the signal lands in that
// state every run whatever the machine's load; SIGCONT then lets it take the
// signal.
TEST_F(ImageTool, InterruptLeavesNoOutputAndNoTemporaryFile) {
    const std::string out = path("big"), err = dir_ + ".err";
    for (int sig : {SIGHUP, SIGINT, SIGTERM}) {
        SCOPED_TRACE(::strsignal(sig));
        Child child;
        child.pid = ::fork();
        ASSERT_GE(child.pid, 0);
        if (child.pid == 0) {
            const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, STDERR_FILENO);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int s : {SIGHUP, SIGINT, SIGTERM}) ::signal(s, SIG_DFL);
            ::setenv("LD_PRELOAD", STOP_AT_SYNC, 1);
            ::execl(FLPROG_IMAGE_TOOL, FLPROG_IMAGE_TOOL, "body", "-o", out.c_str(), "--size", "0x100000",
                    "--seed", "1", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child.pid, &status, WUNTRACED), child.pid);
        ASSERT_TRUE(WIFSTOPPED(status)) << "the tool ended without stopping: " << status;
        // Stopped at the sync: the whole output in its temporary file, not
        // yet in place.
        const std::vector<std::string> names = listing(dir_);
        ASSERT_EQ(names.size(), 1u);
        ASSERT_EQ(names[0].rfind("big.", 0), 0u) << names[0];
        EXPECT_EQ(slurp(path(names[0])).size(), 0x100000u);
        ASSERT_EQ(::kill(child.pid, sig), 0);
        ASSERT_EQ(::kill(child.pid, SIGCONT), 0);
        ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
        child.pid = -1;

        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig)
            << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                    : "exit status " + std::to_string(WEXITSTATUS(status)));
        std::vector<u8> e = slurp(err);
        EXPECT_EQ(std::string(e.begin(), e.end()), "flprog-image: interrupted; no output written\n");
        EXPECT_EQ(listing(dir_), std::vector<std::string>{});
        for (const std::string& name : listing(dir_)) ::unlink(path(name).c_str());  // the next signal's run
    }
}

// Past a file-size limit the tool stops as on a full disk: one line, exit
// 1, the output as it was and no temporary file beside it.
TEST_F(ImageTool, FileSizeLimitLeavesTheOutputAsItWasAndNoTemporaryFile) {
    { std::ofstream(path("big")) << "earlier"; }
    EXPECT_EQ(shell("ulimit -f 8; " + std::string(FLPROG_IMAGE_TOOL) + " body -o " + path("big") +
                    " --size 0x100000 --seed 1"),
              1)
        << "killed by SIGXFSZ if not 1";
    EXPECT_EQ(err_, "flprog-image: " + path("big") + ": cannot write: File too large\n");
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"big"});
    const std::vector<u8> kept = slurp(path("big"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "earlier");

    // The usage (some 2 KB) on stdout past the limit: cut short, exit 1.
    EXPECT_EQ(shell("ulimit -f 1; " + std::string(FLPROG_IMAGE_TOOL) + " --help"), 1);
    EXPECT_EQ(err_, "flprog-image: the usage could not all be written to stdout\n");
}

// An output named with as many characters as its folder takes is written,
// although its usual temporary name (seven characters more) would not fit
// there; a name one longer is refused. Either way nothing else is left.
TEST_F(ImageTool, OutputWithTheLongestNameItsFolderTakesIsWritten) {
    const long name_max = ::pathconf(dir_.c_str(), _PC_NAME_MAX);
    ASSERT_GT(name_max, 8);
    const std::string longest(static_cast<size_t>(name_max), 'n');
    ASSERT_EQ(tool("body -o " + path(longest) + " --size 16 --seed 1"), 0) << err_;
    EXPECT_EQ(err_, "");
    EXPECT_EQ(slurp(path(longest)).size(), 16u);
    EXPECT_EQ(listing(dir_), std::vector<std::string>{longest});

    const std::string over = longest + "n";
    EXPECT_EQ(tool("body -o " + path(over) + " --size 16 --seed 1"), 1);
    EXPECT_EQ(err_, "flprog-image: " + path(over) + ": cannot create: File name too long\n");
    EXPECT_EQ(listing(dir_), std::vector<std::string>{longest});
}

TEST_F(ImageTool, HelpPrintsTheUsageAndSucceeds) {
    std::string help;
    for (const char* args : {"--help", "-h", "make --help", "lay -h"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(tool(args), 0);
        EXPECT_EQ(out_.rfind("usage: flprog-image make -o OUT", 0), 0u) << out_;
        EXPECT_EQ(err_, "");
        help = out_;
    }
    EXPECT_NE(help.find("(with\n  no arguments, this text on stderr)"), std::string::npos) << help;
    // Without a command the whole usage is an error.
    EXPECT_EQ(tool(""), 1);
    EXPECT_EQ(err_, help);
    EXPECT_EQ(out_, "");
}

// Numbers are decimal unless they start with 0x; dates are days the month has.
TEST_F(ImageTool, NumbersAreDecimalOrHexAndDatesAreRealDays) {
    struct Size {
        const char* arg;
        size_t bytes;
    };
    // "010" has to give 10 and not 8, which a parser with C rules would read as octal. The last
    // entry covers the form with an equals sign.
    for (const Size& c : {Size{"010", 10}, Size{"0x10", 16}, Size{"0X1f", 31}, Size{"0", 0}, Size{"--size=12", 12}}) {
        SCOPED_TRACE(c.arg);
        // An argument that starts with a dash already contains the option name; the others get it
        // put in front.
        std::string size = c.arg[0] == '-' ? c.arg : std::string("--size ") + c.arg;
        ASSERT_EQ(tool("body -o " + path("b") + " " + size + " --seed 1"), 0) << err_;
        EXPECT_EQ(slurp(path("b")).size(), c.bytes);
    }
    ASSERT_EQ(tool("make -o " + path("i") + " --load 0100 --flags 0x0100 --version 01.010 --date 2013/08/09 " +
                   path("b")), 0) << err_;
    std::vector<u8> im = slurp(path("i"));
    // A leading zero does not change the base: 0100 is 100, whereas 0x0100 on the next line is
    // 256.
    EXPECT_EQ(le32_get(&im[IH_MEM_ADDR]), 100u);
    EXPECT_EQ(le32_get(&im[IH_FLAG]), 0x100u);
    // The version parts are decimal too, so 01.010 is 1.10 and becomes 0x0001000a.
    EXPECT_EQ(le32_get(&im[IH_VER_NUM]), 1u << 16 | 10);
    // "08" and "09" are not valid octal numbers, so they would fail if a leading zero selected
    // base 8.
    EXPECT_EQ(le32_get(&im[IH_VER_DATE]), 2013u << 16 | 8 << 8 | 9);

    // The last valid days of their months, the counterpart to the refused dates above. 2000 is a
    // leap year because it is divisible by 400, and the last entry uses dashes as separators.
    for (const char* date : {"2012/02/29", "2000/2/29", "2013/1/31", "2013/12/31", "2013-04-30"}) {
        SCOPED_TRACE(date);
        EXPECT_EQ(tool("make -o " + path("i") + " --date " + date + " " + path("b")), 0) << err_;
    }
}

}  // namespace
