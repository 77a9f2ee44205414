// The one way every output is saved (sim/atomic_file.h): the mode it gives.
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

}  // namespace
