// The one way every output is saved (sim/atomic_file.h): the mode it gives,
// and which paths name one file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "sim/atomic_file.h"

namespace {

unsigned mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : ~0u;
}

TEST(AtomicFileMode, NewFileGetsTheUmasksModeAndAReplacedOneKeepsItsOwn) {
    const std::string fresh = testing::TempDir() + "atomic_mode_" + std::to_string(getpid());
    const std::string kept = fresh + ".kept";
    std::ofstream(kept) << "old";
    // A mode that 0666 less any umask cannot give.
    ASSERT_EQ(chmod(kept.c_str(), 0751), 0);
    const mode_t mask = umask(027);
    for (const std::string& path : {fresh, kept}) {
        sim::AtomicFile f;
        std::string error;
        ASSERT_TRUE(f.open(path, &error)) << error;
        f.write("new", 3);
        EXPECT_TRUE(f.commit(&error)) << error;
    }
    umask(mask);
    EXPECT_EQ(mode_of(fresh), 0640u);
    EXPECT_EQ(mode_of(kept), 0751u);
    std::remove(fresh.c_str());
    std::remove(kept.c_str());
}

// Two paths into a folder that does not exist yet name one file when they
// would once it is made: the second save would replace the first.
TEST(SameTarget, PathsIntoAFolderNotMadeYetCompareAsTheyWouldOnceMade) {
    const std::string name = "atomic_same_" + std::to_string(getpid());
    const std::string abs = testing::TempDir() + name;  // neither folder is made
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // A link, in a folder that exists, to a file in the missing one.
    const std::string link = testing::TempDir() + name + ".link";
    ASSERT_EQ(symlink((abs + "/f.bin").c_str(), link.c_str()), 0);
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {abs + "/f.bin", abs + "/./f.bin", true},
        {abs + "/f.bin", abs + "/B/../f.bin", true},
        {abs + "/f.bin", abs + "/../" + name + "/f.bin", true},
        {name + "/f.bin", "./" + name + "/f.bin", true},
        {name + "/f.bin", std::string(cwd) + "/" + name + "/f.bin", true},
        {link, abs + "/B/./../f.bin", true},
        {abs + "/f.bin", abs + "/g.bin", false},
        {abs + "/f.bin", abs + "/B/f.bin", false},
        {abs + "/B/../f.bin", abs + "/B/f.bin", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " and " + c.b);
        EXPECT_EQ(sim::same_target(c.a, c.b), c.same);
        EXPECT_EQ(sim::same_target(c.b, c.a), c.same);
    }
    std::remove(link.c_str());
}

}  // namespace
