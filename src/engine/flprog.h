// The programming engine's shared vocabulary: partition ids, media codes,
// result codes, and every record format the engine reads or writes - in the
// program image (image header, layout table), on the medium (partition
// table, meta block), in RAM (programming log) and for the loading agent
// (result block).
//
// Each record is described once, here, as a structure of byte arrays: it has
// no padding and no alignment, so its size and field offsets are exactly
// those of the format, and every multi-byte field is read and written with
// le32_get / le32_put (engine/bytes.h). Records found at an address rather
// than held in a variable are reached through the offsets derived below.
#pragma once

#include "bld/types.h"

// ---- partition ids ---------------------------------------------------------

// The index of every per-partition table.
enum part_id : int {
    PART_BST = 0,   // bootstrap
    PART_PTB = 1,   // partition table and meta block
    PART_BLD = 2,   // boot loader
    PART_HAL = 3,
    PART_PBA = 4,
    PART_PRI = 5,   // primary kernel
    PART_SEC = 6,   // secondary kernel
    PART_BAK = 7,   // backup of "pri"
    PART_RMD = 8,   // ramdisk
    PART_ROM = 9,   // ROM file system
    PART_DSP = 10,  // DSP code
    PART_LNX = 11,  // Linux file system
    PART_SWP = 12,
    PART_ADD = 13,  // backup of "hal"
    PART_ADC = 14,  // backup of "dsp"
    PART_RAW = 15,  // media partitions, laid out at run time
    PART_STG2 = 16,
    PART_STG = 17,
    PART_PRF = 18,
    PART_CAL = 19,
    PART_ALL = 20,  // erase target only
};

// Ids 0 to 14 have an image slot and a partition-table entry.
constexpr int FIRMWARE_PARTS = 15;
// Ids 0 to 19 have a media code, a meta entry, a log entry and a result word.
constexpr int RECORDED_PARTS = 20;
// Ids 0 to 20 have a name.
constexpr int NAMED_PARTS = 21;
constexpr int FIRST_MEDIA_PART = PART_RAW;

// ---- media codes -----------------------------------------------------------

// Where a partition lives.
constexpr u32 MEDIA_UNSET = 0;        // replaced at start-up by the boot medium's code
constexpr u32 MEDIA_NAND = 1;
constexpr u32 MEDIA_SECTOR = 3;       // SD/MMC card used in 512-byte sectors
constexpr u32 MEDIA_NAND_NO_BLOCKS = 4;  // NAND to the meta block, no start-up blocks
constexpr u32 MEDIA_NONE = 5;         // no storage path

// ---- result codes (flprog_err) ---------------------------------------------

constexpr int FLPROG_OK = 0;
constexpr int FLPROG_ERR_MAGIC = -1;
constexpr int FLPROG_ERR_LENGTH = -2;
constexpr int FLPROG_ERR_CRC = -3;
constexpr int FLPROG_ERR_VER_NUM = -4;
constexpr int FLPROG_ERR_VER_DATE = -5;
constexpr int FLPROG_ERR_PROG = -6;
constexpr int FLPROG_ERR_GET_PTB = -7;
constexpr int FLPROG_ERR_SET_PTB = -8;
// The bootstrap of a sector-media boot: the card's boot area is not ours to
// write, so the bootstrap is passed over and recorded as not written.
constexpr int FLPROG_ERR_NOT_WRITTEN = -9;
constexpr int FLPROG_ERR_SET_META = -19;
constexpr int FLPROG_ERR_GET_META = -20;
constexpr int FLPROG_ERR_SET_LOG = -21;
constexpr int FLPROG_ERR_GET_LOG = -22;
constexpr int FLPROG_ERR_RAW_SPACE = -23;
constexpr int FLPROG_ERR_PRF_SPACE = -25;
constexpr int FLPROG_ERR_CAL_SPACE = -26;

// ---- image header ----------------------------------------------------------

// The 256 bytes in front of every firmware image body.
struct image_header {
    u8 crc32[4];          // CRC-32 of the img_len body bytes behind the header
    u8 ver_num[4];        // (major << 16) | minor; 0 is invalid
    u8 ver_date[4];       // (year << 16) | (month << 8) | day; 0 is invalid
    u8 img_len[4];        // body length in bytes
    u8 mem_addr[4];       // load address of the body in RAM
    u8 flag[4];           // IMAGE_FLAG_* bits
    u8 magic[4];          // IMAGE_MAGIC
    u8 variant_count[4];  // bootstrap only: bst_variant records that follow
    u8 variants[224];     // bootstrap only: the records, then zero
};
static_assert(sizeof(image_header) == 256, "image header size");

// One board variant of a multi-variant bootstrap body.
struct bst_variant {
    u8 crc32[4];
    u8 length[4];
};
static_assert(sizeof(bst_variant) == 8, "bootstrap variant record size");

constexpr u32 IMAGE_HEADER_SIZE = sizeof(image_header);
constexpr u32 IH_CRC32 = offsetof(image_header, crc32);
constexpr u32 IH_VER_NUM = offsetof(image_header, ver_num);
constexpr u32 IH_VER_DATE = offsetof(image_header, ver_date);
constexpr u32 IH_IMG_LEN = offsetof(image_header, img_len);
constexpr u32 IH_MEM_ADDR = offsetof(image_header, mem_addr);
constexpr u32 IH_FLAG = offsetof(image_header, flag);
constexpr u32 IH_MAGIC = offsetof(image_header, magic);
constexpr u32 IH_VARIANT_COUNT = offsetof(image_header, variant_count);
constexpr u32 IH_VARIANTS = offsetof(image_header, variants);
// The part of the header that a partition-table entry keeps (crc32 to flag).
constexpr u32 IH_PTB_COPY_SIZE = IH_MAGIC;
static_assert(IH_PTB_COPY_SIZE == 24, "partition-table copy of the header");

constexpr u32 IMAGE_MAGIC = 0xa324eb90;
constexpr u32 IMAGE_FLAG_SPARE_DATA = 0x08;  // the body carries spare bytes after every page
constexpr u32 IMAGE_FLAG_ERASE_BACKUPS = 0x10;  // erase "add" and "adc" after success
// A bootstrap body above this length carries board variants.
constexpr u32 BST_SINGLE_MAX = 2048;

// ---- image layout table ----------------------------------------------------

// Behind the embedded images, the last bytes of the code section, at
// __END_FIRMWARE_IMAGE__. The program reads only begin and end; the other
// fields repeat constants the program holds itself.
constexpr int LAYOUT_SLOTS = 32;
constexpr int LAYOUT_ZONE_WORDS = 10;
constexpr u32 LAYOUT_CMDLINE_SIZE = 1024;

struct image_layout_table {
    u8 begin[LAYOUT_SLOTS][4];  // image offset from the load base per part_id 0-14; 0 when empty
    u8 end[LAYOUT_SLOTS][4];    // offset of the byte after the image; 0 when empty
    u8 magic[4];                // LAYOUT_MAGIC
    u8 size[LAYOUT_SLOTS][4];   // partition sizes for part_id 0-19
    u8 zonet[LAYOUT_ZONE_WORDS][4];   // blocks per zone: prf, cal, raw, stg, stg2
    u8 rb_pzt[LAYOUT_ZONE_WORDS][4];  // reserved blocks per 1000: raw, stg2, stg, prf, cal
    u8 mrb_pz[LAYOUT_ZONE_WORDS][4];  // least reserved blocks per zone, same order
    u8 trlb[LAYOUT_ZONE_WORDS][4];    // same order
    char cmdline[LAYOUT_CMDLINE_SIZE];  // default kernel command line, zero-filled
    // model_name: the label of the table's end, an empty field.
};
static_assert(sizeof(image_layout_table) == 0x624, "image layout table size");
static_assert(offsetof(image_layout_table, magic) == 0x100, "layout table magic");
static_assert(offsetof(image_layout_table, size) == 0x104, "layout table sizes");
static_assert(offsetof(image_layout_table, zonet) == 0x184, "layout table zone words");
static_assert(offsetof(image_layout_table, cmdline) == 0x224, "layout table command line");

constexpr u32 LAYOUT_TABLE_SIZE = sizeof(image_layout_table);
constexpr u32 LT_BEGIN = offsetof(image_layout_table, begin);
constexpr u32 LT_END = offsetof(image_layout_table, end);
constexpr u32 LAYOUT_MAGIC = 0x33219fbd;

// ---- partition table (PTB) -------------------------------------------------

constexpr u32 PTB_MAGIC = 0x8732dfe6;

// One firmware partition: the first 24 bytes of the header of the image last
// programmed there, then PTB_MAGIC when the entry is valid.
struct ptb_entry {
    u8 header[IH_PTB_COPY_SIZE];
    u8 magic[4];
};
static_assert(sizeof(ptb_entry) == 28, "partition-table entry size");

// The device block; the parameters around the command line are the board's
// own and are only kept or zeroed here.
struct ptb_dev {
    u8 params_0[33];
    u8 cmdline_flag;     // 1 whenever a command line is stored
    char cmdline[1024];  // NUL-terminated kernel command line
    u8 params_1[232];
    u8 magic[4];         // PTB_MAGIC; at table offset 2186, only 2-byte aligned
    u8 params_2[6];
};
static_assert(sizeof(ptb_dev) == 1300, "device block size");
static_assert(offsetof(ptb_dev, cmdline) == 34, "device block command line");
static_assert(offsetof(ptb_dev, magic) == 1290, "device block magic");

constexpr int PTB_ENTRY_SLOTS = 32;

struct part_table {
    ptb_entry entry[FIRMWARE_PARTS];
    u8 unused_slots[(PTB_ENTRY_SLOTS - FIRMWARE_PARTS) * sizeof(ptb_entry)];
    ptb_dev dev;
    u8 rest[1900];
};
static_assert(sizeof(part_table) == 4096, "partition table size");
static_assert(offsetof(part_table, dev) == 896, "partition table device block");

// ---- meta block ------------------------------------------------------------

constexpr u32 META_MAGIC = 0x33219fbd;
constexpr u32 META_NAME_SIZE = 8;

// Where one partition lies: first block and block count on NAND, first
// sector and sector count on sector media.
struct meta_entry {
    u8 sblk[4];
    u8 nblk[4];
    char name[META_NAME_SIZE];
};
static_assert(sizeof(meta_entry) == 16, "meta entry size");

struct part_meta {
    meta_entry entry[RECORDED_PARTS];
    u8 magic[4];
    u8 media[RECORDED_PARTS][4];
    u8 reserved_0[144];
    u8 crc32[4];  // of bytes 0 to 547
    u8 reserved_1[1496];
};
static_assert(sizeof(part_meta) == 2048, "meta block size");
static_assert(offsetof(part_meta, magic) == 320, "meta block magic");
static_assert(offsetof(part_meta, crc32) == 548, "meta block CRC");

// ---- programming log -------------------------------------------------------

struct prog_log_entry {
    u8 last_prog[4];     // 1 once programming of the partition was started
    u8 status[4];        // last recorded flprog_err
    u8 failed_count[4];  // failed attempts since the last success
    char name[8];
};
static_assert(sizeof(prog_log_entry) == 20, "programming-log entry size");

struct prog_log {
    u8 header[260];
    prog_log_entry entry[RECORDED_PARTS];
    u8 rest[1388];
};
static_assert(sizeof(prog_log) == 2048, "programming log size");
static_assert(offsetof(prog_log, entry) == 260, "programming-log entries");

// The programming log of this run, in RAM.
extern prog_log fw_prog_log;

// ---- result block ----------------------------------------------------------

// What the loading agent reads after the run, at a fixed DRAM address (the
// word at image offset 0x40 holds it).
struct prog_result {
    u8 magic[4];             // PROG_RESULT_MAGIC once initialised
    u8 prog_failed_mask[4];  // bit id: programming part_id id returned -6
    u8 part_status[RECORDED_PARTS][4];  // one status word per part_id 0-19
};
static_assert(sizeof(prog_result) == 88, "result block size");

constexpr u32 PROG_RESULT_ADDRESS = 0xca8c0000;
constexpr u32 PROG_RESULT_SIZE = sizeof(prog_result);
constexpr u32 PR_MAGIC = offsetof(prog_result, magic);
constexpr u32 PR_FAILED_MASK = offsetof(prog_result, prog_failed_mask);
constexpr u32 PR_PART_STATUS = offsetof(prog_result, part_status);
constexpr u32 PROG_RESULT_MAGIC = 0xb0329ac3;

// A status word: the low 24 bits of the embedded length used (header
// included; 0: nothing recorded), and in the top byte the code's magnitude
// (0: success).
constexpr u32 STATUS_LENGTH_MASK = 0x00ffffff;
constexpr u32 STATUS_CODE_SHIFT = 24;

inline u32 status_word(u32 length, int code) {
    u32 magnitude = code < 0 ? 0u - static_cast<u32>(code) : static_cast<u32>(code);
    return (length & STATUS_LENGTH_MASK) | (magnitude << STATUS_CODE_SHIFT);
}

// The default kernel command line; every stored line is this text followed
// by flags, each after a single space.
constexpr char DEFAULT_CMDLINE[] = "lcd=td030thea2 app_ucode=q5tx q5txfreq=1";

// The command block the optional hooks receive.
constexpr u32 QUILLON_COMMAND_ADDRESS = 0xca8d0000;
