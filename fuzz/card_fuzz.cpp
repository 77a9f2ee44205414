// Card identification with the card's registers altered by the input: the
// host driver identifies a card of one of the five kinds whose CID, CSD,
// EXT_CSD and power-up replies (OCR) have the input's bits inverted, and
// then reads its first and last sectors. Whatever the card sends, the driver
// must stay in bounds and never do what the host controller would punish
// (the board's violations).
//
// Input: the card kind (byte 0, modulo 5), then the bits to invert: four
// bytes of every OCR reply, the CID and the CSD as four little-endian words
// each (bits 31:0 first) and the 512 bytes of the EXT_CSD. Past the input
// every byte reads 0, so a short input leaves the rest of the card's own
// registers as they are.
#include <cstddef>
#include <cstdint>

#include "fuzz_board.h"
#include "sdmmc/sdmmc.h"

namespace {

constexpr sim::CardType KINDS[5] = {sim::CardType::SD_V1, sim::CardType::SDSC_V2,
                                    sim::CardType::SDHC, sim::CardType::MMC_V3,
                                    sim::CardType::MMC_V4};
// Sizes each kind can have: 1 GiB, and 4 GiB for the MMC of version 4.
constexpr uint32_t SECTORS[5] = {2097152, 2097152, 2097152, 2097152, 8388608};

// A DRAM buffer for the reads, at a fixed place.
u8* const BUFFER = reinterpret_cast<u8*>(uintptr_t{0xc2000000u});

uint32_t word(fuzz::Bytes& in) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{in.byte()} << (8 * i);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::BoardRun run;
    fuzz::Bytes in(data, size, 0);
    const unsigned kind = in.byte() % 5;
    sim::CardConfig config;
    config.type = KINDS[kind];
    config.sectors = SECTORS[kind];
    config.ready_after = 1;
    sim::SdCard& card = run.board().insert_card(3, config);
    card.faults.ocr_flip = word(in);
    for (int i = 0; i < 4; ++i) card.cid_words()[i] ^= word(in);
    for (int i = 0; i < 4; ++i) card.csd_words()[i] ^= word(in);
    for (int i = 0; i < 512; ++i) card.ext_csd_bytes()[i] ^= in.byte();

    // The driver's state as at program start.
    *const_cast<sdmmc_card*>(sdmmc_get_card()) = sdmmc_card{};
    sector_mode = 0;
    sd_base = 0x60002000;

    if (sdmmc_init(3, SDMMC_KIND_AUTO) != 0) return 0;
    const u32 total = sdmmc_get_total_sectors();
    sdmmc_read_sector(0, 1, BUFFER);
    if (total > 0) sdmmc_read_sector(total - 1, 1, BUFFER);
    return 0;
}
