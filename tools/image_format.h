// The formats the image tool writes: the firmware image header and the image
// layout table behind the embedded images, with the memory map and the
// partition table they are laid out against. The program reads what these
// describe; the round-trip tests check the tool's output with the program's
// own validation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// ---- memory map -------------------------------------------------------------

constexpr uint32_t LOAD_ADDRESS = 0xc8000000;
constexpr uint32_t RESULT_ADDRESS = 0xca8c0000;
// What may follow the code section when it grows: the zero-initialised data
// starts on the next 4 KiB boundary and the first-level table on a 16 KiB
// one, so growth can add up to this much padding.
constexpr uint32_t ALIGNMENT_SLACK = 0x1000 + 0x4000;
// Images begin on this boundary (from the load base) unless told otherwise.
constexpr uint32_t DEFAULT_IMAGE_ALIGN = 2048;

// ---- partitions ---------------------------------------------------------------

constexpr int FIRMWARE_PARTS = 15;  // part_id 0-14 have an image slot...
constexpr int PTB_ID = 1;           // ...except the partition table's
constexpr int BST_ID = 0;
constexpr int RECORDED_PARTS = 20;

extern const char* const PART_NAMES[RECORDED_PARTS + 1];
// Partition sizes in bytes of part_id 0-19 (the layout table's size words).
extern const uint32_t PART_SIZES[RECORDED_PARTS];

// part_id of a name, or -1.
int part_id_of(const std::string& name);

// The names of the partitions with an image slot, in part_id order, and of
// those without one, each separated by spaces.
std::string slot_names();
std::string slotless_names();

// ---- image header ---------------------------------------------------------------

constexpr uint32_t HEADER_SIZE = 256;
constexpr uint32_t H_CRC32 = 0;
constexpr uint32_t H_VER_NUM = 4;
constexpr uint32_t H_VER_DATE = 8;
constexpr uint32_t H_IMG_LEN = 12;
constexpr uint32_t H_MEM_ADDR = 16;
constexpr uint32_t H_FLAG = 20;
constexpr uint32_t H_MAGIC = 24;
constexpr uint32_t H_VARIANT_COUNT = 28;
constexpr uint32_t H_VARIANTS = 32;  // 8-byte records {crc32, length}
constexpr uint32_t VARIANT_RECORD_SIZE = 8;
constexpr uint32_t MAX_VARIANTS = (HEADER_SIZE - H_VARIANTS) / VARIANT_RECORD_SIZE;
constexpr uint32_t IMAGE_MAGIC = 0xa324eb90;
// The bootstrap partition holds one variant of at most this size.
constexpr uint32_t BST_VARIANT_MAX = 2048;

// ---- image layout table ------------------------------------------------------------

constexpr uint32_t TABLE_SIZE = 0x624;
constexpr uint32_t T_BEGIN = 0x000;   // u32[32]
constexpr uint32_t T_END = 0x080;     // u32[32]
constexpr uint32_t T_MAGIC = 0x100;
constexpr uint32_t T_SIZE = 0x104;    // u32[32]
constexpr uint32_t T_ZONET = 0x184;   // u32[10]: prf, cal, raw, stg, stg2
constexpr uint32_t T_RB_PZT = 0x1ac;  // u32[10]: raw, stg2, stg, prf, cal
constexpr uint32_t T_MRB_PZ = 0x1d4;  // u32[10]: raw, stg2, stg, prf, cal
constexpr uint32_t T_TRLB = 0x1fc;    // u32[10]: raw, stg2, stg, prf, cal
constexpr uint32_t T_CMDLINE = 0x224;  // char[1024]
constexpr uint32_t CMDLINE_FIELD = 1024;
constexpr uint32_t TABLE_MAGIC = 0x33219fbd;
constexpr char DEFAULT_CMDLINE[] = "lcd=td030thea2 app_ucode=q5tx q5txfreq=1";

// ---- helpers -----------------------------------------------------------------------

uint32_t get32(const uint8_t* p);
void put32(uint8_t* p, uint32_t v);
uint32_t crc32_of(const uint8_t* data, size_t len);

// A table with every constant field filled and no image.
std::vector<uint8_t> empty_table();

}  // namespace tools
