// Firmware images and whole-firmware blobs for the engine's tests: a valid
// image (header and body) of any body length, and a blob of a layout
// table's begin and end words with one image per slot.
#pragma once

#include <vector>

#include "engine/bytes.h"
#include "engine/crc32.h"
#include "engine/firmware.h"
#include "engine/flprog.h"

namespace firmware_blob {

constexpr u32 BODY_ADDR = 0xc4000000;  // a free stretch of DRAM

// A valid image (header and body) of a body of n bytes.
inline std::vector<u8> make_image(u32 n, u32 seed, u32 mem_addr = BODY_ADDR, u32 flag = 0) {
    std::vector<u8> img(IMAGE_HEADER_SIZE + n, 0);
    u8* h = img.data();
    for (u32 i = 0; i < n; ++i) h[IMAGE_HEADER_SIZE + i] = static_cast<u8>(i * 13 + seed * 29 + 1);
    le32_put(h + IH_CRC32, crc32(h + IMAGE_HEADER_SIZE, static_cast<int>(n)));
    le32_put(h + IH_VER_NUM, 2u << 16 | seed);
    le32_put(h + IH_VER_DATE, 2014u << 16 | 3 << 8 | 9);
    le32_put(h + IH_IMG_LEN, n);
    le32_put(h + IH_MEM_ADDR, mem_addr);
    le32_put(h + IH_FLAG, flag);
    le32_put(h + IH_MAGIC, IMAGE_MAGIC);
    return img;
}

inline std::vector<u8> body(const std::vector<u8>& img) {
    return std::vector<u8>(img.begin() + IMAGE_HEADER_SIZE, img.end());
}

struct Blob {
    std::vector<u8> bytes = std::vector<u8>(256, 0);
    std::vector<std::vector<u8>> images = std::vector<std::vector<u8>>(FIRMWARE_PARTS);

    void add(int id, std::vector<u8> img) {
        const u32 begin = static_cast<u32>(bytes.size());
        bytes.insert(bytes.end(), img.begin(), img.end());
        le32_put(bytes.data() + LT_BEGIN + 4 * id, begin);
        le32_put(bytes.data() + LT_END + 4 * id, static_cast<u32>(bytes.size()));
        images[id] = std::move(img);
    }
    void set(int id, u32 begin, u32 end) {
        le32_put(bytes.data() + LT_BEGIN + 4 * id, begin);
        le32_put(bytes.data() + LT_END + 4 * id, end);
    }
    u32 begin(int id) const { return le32_get(bytes.data() + LT_BEGIN + 4 * id); }
};

// An image in every slot but the partition table's, of growing lengths.
inline Blob full_blob(u32 scale = 1) {
    Blob b;
    for (int id = 0; id < FIRMWARE_PARTS; ++id) {
        if (id != PART_PTB) {
            b.add(id, make_image(100 + 37 * static_cast<u32>(id) * scale, static_cast<u32>(id)));
        }
    }
    return b;
}

}  // namespace firmware_blob
