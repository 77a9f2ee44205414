// The command lines of the update benchmark and of `make fuzz`: help, and
// bad arguments refused with one line and a failure status before anything
// runs; and what `make run` says after the emulator's run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/emu/images.h"

namespace {

struct Result {
    int status;
    std::string out;
    std::string err;
};

// Runs `cmd` through the shell with make's variables of an enclosing run
// cleared (ctest may run under `make test`).
Result run(const std::string& cmd) {
    const std::string err = testing::TempDir() + "bench_fuzz_args_" + std::to_string(getpid()) + ".err";
    const emu_test::Command c = emu_test::run_command("env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL " + cmd +
                                                      " 2>'" + err + "'");
    std::ifstream in(err, std::ios::binary);
    Result r{c.status, c.out, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
    unlink(err.c_str());
    return r;
}

bool one_line(const std::string& s) { return !s.empty() && s.find('\n') == s.size() - 1; }

TEST(UpdateBenchArgs, HelpSucceedsAndBadArgumentsGetOneLineAndExitOne) {
    const std::string bench = UPDATE_BENCH;
    Result help = run(bench + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: update_bench [IMAGE.bin] [RUNS]\n", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");

    // The image does not exist: a check that let an argument through would
    // end in the load error instead of the line expected.
    const struct {
        const char* args;
        const char* err;
    } cases[] = {
        {" no-such.bin abc", "update_bench: RUNS wants a positive whole number, not 'abc'\n"},
        {" no-such.bin 0", "not '0'\n"},
        {" no-such.bin 5x", "not '5x'\n"},
        {" no-such.bin 99999999999", "not '99999999999'\n"},
        {" no-such.bin 3 4", "update_bench: one IMAGE.bin and one RUNS at most, not also '4'"},
        {" --runs=3", "update_bench: unknown option --runs=3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = run(bench + c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_TRUE(one_line(r.err)) << r.err;
    }
}

TEST(FuzzRunArgs, SecondsAndJobsMustBePositiveWholeNumbers) {
    const std::string script = std::string("sh ") + FLPROG_SOURCE_DIR + "/fuzz/run.sh";
    const struct {
        const char* seconds;
        const char* jobs;
        const char* err;  // "" when accepted
    } cases[] = {
        {"abc", "1", "make fuzz: FUZZ_SECONDS wants a positive whole number of seconds, not 'abc'\n"},
        {"0", "1", "not '0'\n"},
        {"", "1", "not ''\n"},
        {"-5", "1", "not '-5'\n"},
        {"1.5", "1", "not '1.5'\n"},
        {"60", "0", "make fuzz: FUZZ_JOBS wants a positive whole number of processes, not '0'\n"},
        {"60", "two", "FUZZ_JOBS wants a positive whole number of processes, not 'two'\n"},
        {"60", "1", ""},
        {"060", "12", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.seconds) + " " + c.jobs);
        Result r = run(script + " --check '" + c.seconds + "' '" + c.jobs + "'");
        EXPECT_EQ(r.status, *c.err ? 1 : 0);
        EXPECT_EQ(r.out, "");
        if (*c.err) {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
            EXPECT_TRUE(one_line(r.err)) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
    }

    // A run refuses them too, before a harness starts or its run directory
    // is made.
    const std::string build = testing::TempDir() + "bench_fuzz_args_" + std::to_string(getpid());
    Result r = run(script + " '" + build + "' '" + FLPROG_SOURCE_DIR + "' abc 1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "make fuzz: FUZZ_SECONDS wants a positive whole number of seconds, not 'abc'\n");
    struct stat st;
    EXPECT_NE(stat(build.c_str(), &st), 0) << "nothing made";

    // make fuzz checks them when it reads the Makefile: one line and a
    // failure before any recipe (-n: nothing would be built either way).
    // A quote in the value is the value's own, not the shell's.
    const struct {
        const char* var;
        const char* err;
    } made[] = {
        {"FUZZ_JOBS=x", "FUZZ_JOBS wants a positive whole number of processes, not 'x'"},
        {"\"FUZZ_SECONDS=6'0\"", "FUZZ_SECONDS wants a positive whole number of seconds, not '6'0'"},
    };
    for (const auto& m : made) {
        SCOPED_TRACE(m.var);
        r = run("make -n --no-print-directory -C '" + std::string(FLPROG_SOURCE_DIR) + "' fuzz " + m.var);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.out, "") << "no recipe is started";
        EXPECT_NE(r.err.find(m.err), std::string::npos) << r.err;
        EXPECT_TRUE(one_line(r.err)) << r.err;
    }
}

// make run points to the screens whenever the run wrote one, whatever its
// exit status, and says nothing of them after a run that wrote none (one
// refused before it starts), also with an earlier run's screens there. The
// recipe runs a stand-in for the emulator; -o host: nothing is built.
TEST(MakeRun, PointsToTheScreensWheneverTheRunWroteOne) {
    const std::string top = testing::TempDir() + "make_run_" + std::to_string(getpid());
    const std::string screens = top + "/screens";
    ASSERT_EQ(mkdir(top.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((top + "/emu").c_str(), 0777), 0);
    // As the emulator saves a screen: a new file renamed into place.
    const std::string write = "mkdir -p \"$2\"; for n in 01 02 03; do echo x >\"$2/.t\"; "
                              "mv \"$2/.t\" \"$2/screen-$n.png\"; done; ";
    const struct {
        const char* what;
        std::string body;  // the stand-in's commands; $2 is the screens directory
        bool line;
    } cases[] = {
        {"refused before the run", "exit 1", false},
        {"screens written, a file not saved", write + "exit 1", true},
        {"refused, the last run's screens there", "exit 1", false},
        {"screens written", write + "exit 0", true},
    };
    const std::string line =
        "make run: the front panel's screens of this run are in " + screens + "/ (screen-01.png on, in order)\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string emu = top + "/emu/flprog-emu";
        { std::ofstream(emu) << "#!/bin/sh\n" << c.body << "\n"; }
        ASSERT_EQ(chmod(emu.c_str(), 0755), 0);
        Result r = run("make --no-print-directory -o host -C '" + std::string(FLPROG_SOURCE_DIR) +
                       "' run IMAGES= HOST='" + top + "' BOARD='" + top + "' SCREENS='" + screens + "'");
        EXPECT_EQ(r.status != 0, c.body.find("exit 1") != std::string::npos) << r.err;
        EXPECT_EQ(r.out.find(line) != std::string::npos, c.line) << r.out;
    }
    EXPECT_EQ(std::system(("rm -rf '" + top + "'").c_str()), 0);
}

}  // namespace
