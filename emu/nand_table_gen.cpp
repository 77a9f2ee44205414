// Writes the program's NAND chip table as a C++ source for the emulator
// (emu/nand_records.h): the records G_nand_db lists, in its order, the
// built-in default record and the ID words nand_init treats apart, all taken
// from the program's own record units and headers. Built for a 32-bit host,
// as those headers require.
//
//   nand_table_gen OUT.cpp
#include <cstdio>
#include <string>

#include "emu/nand_records.h"
#include "nand/chips/nand_chips.h"
#include "nand/flnand.h"
#include "nand/nand_id.h"

namespace {

// A C string literal: printable ASCII as it is, the rest in octal.
std::string literal(const char* s) {
    std::string out = "\"";
    for (const char* p = s; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "\"";
}

std::string row(const nand_chip_record& rec) {
    const emu::ChipRecord r = emu::chip_record_of(rec);
    char buf[128];
    std::snprintf(buf, sizeof buf, ", 0x%08xu, %uu, %uu, %uu, %uu, %uu}", r.id_word, r.devices,
                  r.blocks_per_die, r.pages_per_block, r.main_size, r.spare_size);
    return "{" + literal(r.name) + buf;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: nand_table_gen OUT.cpp\n");
        return 1;
    }
    std::string text =
        "// The program's NAND chip table, written by nand_table_gen from the record\n"
        "// units in src/nand/chips/ and src/nand/nand_id.h. Not to be edited.\n"
        "#include \"emu/nand_records.h\"\n\n"
        "namespace emu {\n\n"
        "namespace {\n\n"
        "const ChipRecord LISTED[] = {\n";
    size_t count = 0;
    for (; G_nand_db[count] != nullptr; ++count) text += "    " + row(*G_nand_db[count]) + ",\n";
    char tail[256];
    std::snprintf(tail, sizeof tail,
                  "};\n\n}  // namespace\n\n"
                  "const ChipTable& firmware_chip_table() {\n"
                  "    static const ChipTable table = {\n"
                  "        LISTED, %zu,\n"
                  "        ",
                  count);
    text += tail;
    text += row(nand_default_record);
    std::snprintf(tail, sizeof tail,
                  ",\n        0x%04xu, {0x%08xu, 0x%08xu}};\n"
                  "    return table;\n"
                  "}\n\n"
                  "}  // namespace emu\n",
                  NAND_ID_DEFAULT_TOP16, NAND_ID_MULTI_DIE_8G, NAND_ID_MULTI_DIE_4G);
    text += tail;

    // Under a temporary name, renamed into place: a build never sees half a file.
    const std::string out = argv[1], temp = out + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        std::perror(temp.c_str());
        return 1;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), out.c_str()) != 0) {
        std::perror(out.c_str());
        std::remove(temp.c_str());
        return 1;
    }
    return 0;
}
