// Program images for the agent's tests: the board bring-up image as built,
// and copies of it with a few instructions replaced.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "emu/agent.h"

namespace emu_test {

// What a command run through the shell printed on its standard output, and
// its exit status (-1 when it did not exit).
struct Command {
    int status = -1;
    std::string out;
};

inline Command run_command(const std::string& cmd) {
    Command r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot run " << cmd;
        return r;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    return r;
}

// The words the tests patch in, by hand (ARM state).
constexpr uint32_t NOP = 0xe1a00000;              // mov r0, r0
constexpr uint32_t SPIN = 0xeafffffe;             // b .
constexpr uint32_t LDR_PC_NEXT_WORD = 0xe51ff004; // ldr pc, [pc, #-4]
constexpr uint32_t MOV_R0_0 = 0xe3a00000;         // mov r0, #0
constexpr uint32_t LDR_R0_R0 = 0xe5900000;        // ldr r0, [r0]

// The reset sequence calls main here; what is patched in runs in system
// mode with the MMU on, and falls through to `done`.
constexpr uint32_t CALL_MAIN = 0x16c;

inline const std::vector<uint8_t>& bringup_image() {
    static const std::vector<uint8_t> image = [] {
        std::ifstream in(BRINGUP_IMAGE, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    }();
    return image;
}

inline uint32_t word_at(const std::vector<uint8_t>& image, uint32_t off) {
    if (off + 4 > image.size()) throw std::out_of_range("offset past the image");
    uint32_t w;
    std::memcpy(&w, &image[off], 4);
    return w;
}

// The bring-up image with `words` written from image offset `off` on.
inline std::vector<uint8_t> patched(uint32_t off, std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> image = bringup_image();
    if (off + 4 * words.size() > image.size()) throw std::out_of_range("offset past the image");
    for (uint32_t w : words) {
        std::memcpy(&image[off], &w, 4);
        off += 4;
    }
    return image;
}

// The address of a symbol in the bring-up image's link map (a line
// "  0xADDR  NAME = ..." or "  0xADDR  NAME"); throws when it is not there.
inline uint32_t bringup_symbol(const std::string& name) {
    std::string map = BRINGUP_IMAGE;
    map.replace(map.size() - 4, 4, ".map");
    std::ifstream in(map);
    std::string line;
    while (std::getline(in, line)) {
        size_t at = line.find("0x");
        if (at == std::string::npos || line.find_first_not_of(' ') != at) continue;
        size_t end = line.find(' ', at);
        if (end == std::string::npos) continue;
        size_t word = line.find_first_not_of(' ', end);
        if (word == std::string::npos || line.compare(word, name.size(), name) != 0) continue;
        size_t after = word + name.size();
        if (after != line.size() && line[after] != ' ') continue;
        return static_cast<uint32_t>(std::stoul(line.substr(at, end - at), nullptr, 16));
    }
    throw std::runtime_error(name + " is not in " + map);
}

// The end of the bring-up image's initialised data: the zero bytes from
// there to the zero-initialised data are the padding the build adds.
inline uint32_t bringup_data_end() { return bringup_symbol("__data_end"); }

// The bring-up image with `routine` laid into the padding behind its
// initialised data (before its zero-initialised data, which the reset
// sequence clears) and the call to main replaced by a jump there. The
// routine ends by jumping to `done` itself, e.g. with LDR_PC_NEXT_WORD and
// the address.
inline std::vector<uint8_t> with_routine(const std::vector<uint32_t>& routine) {
    std::vector<uint8_t> image = bringup_image();
    uint32_t at = bringup_data_end() - emu::LOAD_ADDRESS;
    if (at + 4 * routine.size() > image.size()) {
        throw std::out_of_range("the routine reaches the zero-initialised data");
    }
    for (uint32_t w : routine) {
        std::memcpy(&image[at], &w, 4);
        at += 4;
    }
    const uint32_t jump[2] = {LDR_PC_NEXT_WORD, bringup_data_end()};
    std::memcpy(&image[CALL_MAIN], jump, sizeof jump);
    return image;
}

// Load and run; `command` is the first word of the command block.
inline std::unique_ptr<emu::Agent> run(const std::vector<uint8_t>& image,
                                       emu::Options options = {}, uint32_t command = 0) {
    auto agent = std::make_unique<emu::Agent>(std::move(options));
    agent->load(image);
    agent->poke32(0xca8d0000, command);
    agent->run();
    return agent;
}

// Fails the calling test when the board image has not been built.
#define REQUIRE_BRINGUP_IMAGE()                                                       \
    ASSERT_GE(emu_test::bringup_image().size(), emu::HEAD_SIZE)                       \
        << BRINGUP_IMAGE << " is missing: build the board image first (make board)"

}  // namespace emu_test
