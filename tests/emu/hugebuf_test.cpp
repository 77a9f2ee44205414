// The scratch area's address word in every built board image: found through
// the link map, it lies in the initialised data of the loaded image and
// holds the scratch area's fixed address.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board_file.h"

namespace {

constexpr uint32_t LOAD = 0xc8000000;
constexpr uint32_t HUGEBUF = 0xca900000;

// The symbols a link map lists: "  0xADDR  NAME" and "  0xADDR  NAME = ..." lines.
std::map<std::string, uint32_t> map_symbols(const std::string& path) {
    std::map<std::string, uint32_t> symbols;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string addr, name, rest;
        if (line.empty() || line[0] != ' ' || !(words >> addr >> name)) continue;
        if (addr.rfind("0x", 0) != 0 || name.rfind("0x", 0) == 0) continue;
        if (words >> rest && rest != "=") continue;
        symbols[name] = static_cast<uint32_t>(std::stoul(addr, nullptr, 16));
    }
    return symbols;
}

TEST(ScratchAreaWord, EveryImageCarriesTheAddressInItsInitialisedData) {
    for (const char* name : {"flprog", "flprog_empty", "flprog_odd", "bringup", "clocktest"}) {
        SCOPED_TRACE(name);
        std::ifstream in(board_file(std::string(name) + ".bin"), std::ios::binary);
        const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(image.empty()) << "build the board images first (make board)";
        std::map<std::string, uint32_t> sym = map_symbols(board_file(std::string(name) + ".map"));
        for (const char* s :
             {"g_hugebuf_addr", "__data_start", "__data_end", "__bss_start", "__bld_hugebuf"}) {
            ASSERT_EQ(sym.count(s), 1u) << s << " is not in the link map";
        }
        const uint32_t at = sym["g_hugebuf_addr"];
        EXPECT_GE(at, sym["__data_start"]);
        EXPECT_LT(at, sym["__data_end"]);
        EXPECT_EQ(at % 4, 0u);
        // The loaded image ends with the initialised data, padded up to the
        // zero-initialised data.
        EXPECT_LE(sym["__data_end"], sym["__bss_start"]);
        EXPECT_EQ(sym["__bss_start"] - LOAD, image.size());
        ASSERT_LE(at - LOAD + 4, image.size());
        const uint32_t word = uint32_t{image[at - LOAD]} | uint32_t{image[at - LOAD + 1]} << 8 |
                              uint32_t{image[at - LOAD + 2]} << 16 | uint32_t{image[at - LOAD + 3]} << 24;
        EXPECT_EQ(word, HUGEBUF);
        EXPECT_EQ(sym["__bld_hugebuf"], HUGEBUF);
    }
}

}  // namespace
