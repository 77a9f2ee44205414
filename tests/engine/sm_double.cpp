/*
 * Keeps one in-memory card behind the sector-media calls, so a test can arrange contents and
 * failures on it and later inspect what was asked of it. Transfers, erases and parameter requests
 * are recorded before any injected failure is decided, so a failed call still shows in the record.
 * With no card installed they return -1 and record nothing.
 */
#include "sm_double.h"

#include <algorithm>
#include <memory>

namespace sm_double {
namespace {

std::unique_ptr<Card> card;

// Leaves the list unchanged; each number matches just one call because the callers' counters move
// on. With {0, 2} the first and third calls fail.
bool take(std::vector<unsigned>& failing, unsigned n) {
    return std::find(failing.begin(), failing.end(), n) != failing.end();
}

}  // namespace

std::vector<uint8_t> Card::read_bytes(uint32_t sector, uint32_t bytes) const {
    std::vector<uint8_t> out;
    // Gathers whole sectors, then trims: 700 bytes take two sectors, 1024 bytes cut to 700.
    for (uint32_t s = sector; out.size() < bytes; ++s) {
        auto it = sectors.find(s);
        std::vector<uint8_t> data = it != sectors.end() ? it->second : std::vector<uint8_t>(512, 0xff);
        out.insert(out.end(), data.begin(), data.end());
    }
    out.resize(bytes);
    return out;
}

Card& install() {
    // Destroys a card installed earlier, so references to that one become invalid.
    card = std::make_unique<Card>();
    card->dev.sector_size = SM_SECTOR_SIZE;
    return *card;
}

void uninstall() { card.reset(); }

}  // namespace sm_double

using sm_double::card;

sm_device* sm_get_dev() { return card ? &card->dev : nullptr; }

sm_partition* sm_get_part(int id) {
    if (!card || id < 0 || id >= RECORDED_PARTS) return nullptr;
    return &card->dev.part[id];
}

int sm_write_sector(u32 start, const u8* buffer, int bytes) {
    if (!card || bytes <= 0) return -1;
    card->calls.push_back({"write", start, static_cast<uint32_t>(bytes)});
    // The counter advances on failing calls too, and a failed write leaves the stored sectors
    // untouched.
    if (sm_double::take(card->failing_writes, card->writes++)) return -1;
    for (int done = 0, s = 0; done < bytes; done += 512, ++s) {
        // A short last sector is padded with zeros, not merged with its old contents: 700 bytes
        // fill one sector, then 188 bytes and 324 zeros.
        std::vector<uint8_t> data(512, 0x00);
        std::copy(buffer + done, buffer + std::min(bytes, done + 512), data.begin());
        card->sectors[start + s] = data;
    }
    return 0;
}

int sm_read_sector(u32 start, u8* buffer, int bytes) {
    if (!card || bytes <= 0) return -1;
    card->calls.push_back({"read", start, static_cast<uint32_t>(bytes)});
    if (sm_double::take(card->failing_reads, card->reads++)) return -1;
    std::vector<uint8_t> data = card->read_bytes(start, static_cast<uint32_t>(bytes));
    // Only a read long enough to include the byte uses up a corruption. The flip is made in the
    // copy, so the stored sector stays intact.
    if (card->corrupt_reads != 0 && card->corrupt_read_byte >= 0 &&
        card->corrupt_read_byte < bytes) {
        --card->corrupt_reads;
        data[card->corrupt_read_byte] ^= 0xff;
    }
    std::copy(data.begin(), data.end(), buffer);
    return 0;
}

int sm_erase_sector(u32 start, u32 count) {
    if (!card) return -1;
    card->calls.push_back({"erase", start, count});
    if (sm_double::take(card->failing_erases, card->erases++)) return -1;
    // Erased sectors read as zeros, unlike unwritten ones.
    for (u32 s = 0; s < count; ++s) card->sectors[start + s] = std::vector<uint8_t>(512, 0x00);
    return 0;
}

int sdmmc_prog_bootp() { return 0; }
int sdmmc_prog_accp() { return 0; }

int create_parameter(int id, u8* out) {
    if (!card) return -1;
    card->calls.push_back({"parameter", static_cast<uint32_t>(id), 128});
    std::fill(out, out + 128, 0);
    // The block is already zeroed here, even on failure. A configured error takes precedence over
    // the -1 for a bad id.
    if (card->parameter_result != 0 || id < 0 || id >= RECORDED_PARTS) {
        return card->parameter_result != 0 ? card->parameter_result : -1;
    }
    const sm_partition& p = card->dev.part[id];
    for (int i = 0; i < 4; ++i) {
        // Stores both words little-endian: 0x1234 becomes 34 12 00 00.
        out[112 + i] = static_cast<u8>(p.start_sector >> (8 * i));
        out[116 + i] = static_cast<u8>(p.sector_count >> (8 * i));
    }
    return 0;
}
