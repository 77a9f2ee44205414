// A memory card on an SD host's bus: SD of the first generation, SD standard
// capacity of the second, SDHC, and MMC before and from version 4.
//
// The card answers the commands its kind knows in the states where they are
// allowed; any other command is an illegal command: no response (the host
// sees a command time-out) and ILLEGAL_COMMAND in the next card status.
//
//   kind      CMD8 (no data)  ACMD41 / CMD1   addresses   CSD    bus widths
//   SD_V1     no response     ACMD41          bytes       v1     1, 4 (ACMD6)
//   SDSC_V2   echoes arg      ACMD41          bytes       v1     1, 4
//   SDHC      echoes arg      ACMD41, CCS     blocks      v2     1, 4
//   MMC_V3    no response     CMD1            bytes       v1.2   1
//   MMC_V4    EXT_CSD (data)  CMD1            see below   v1.2   1, 4, 8 (CMD6)
//
// States (card status bits 12:9): idle 0, ready 1, ident 2, stby 3, tran 4,
// data 5, rcv 6, prg 7. CMD0 takes every state to idle; ACMD41 / CMD1 with a
// non-zero voltage window count a power-up poll and answer the OCR, with
// bit 31 (power-up done) from the `ready_after`-th poll on (0: the first
// reply is done already); then ready. An SDHC card asked without HCS (bit
// 30 of the ACMD41 argument) stays busy, as a real one does. SD cards
// answer CMD55 (R1 with APP_CMD, bit 5) and take the next command as an
// application command; MMC cards do not answer CMD55.
//
// Identification: CMD2 (ready -> ident, R2 CID), CMD3 (ident -> stby; SD
// answers R6 with a new RCA in bits 31:16, MMC takes the RCA of the argument),
// CMD9 (stby, R2 CSD), CMD13 (any state but idle/ready/ident, R1), CMD7 with
// the card's RCA (stby -> tran, R1b; another RCA deselects: tran -> stby, no
// response), CMD16 (tran; block length, must be 512 for data).
//
// Addresses: SD_V1, SDSC_V2 and MMC cards of at most 2 GiB take byte
// addresses (a multiple of 512); SDHC and MMC above 2 GiB take sector
// numbers (the MMC reports bit 30 in its OCR). A data command whose address
// is not a multiple of 512 (byte cards) or lies past the card, or a
// multi-block run that reaches the card's end, sets OUT_OF_RANGE (bit 31) or
// ADDRESS_ERROR (bit 30) in the card status and the card stops sending or
// taking data: the host sees a data time-out.
//
// MMC_V4: EXT_CSD (512 bytes) with SEC_COUNT (bytes 212-215) the card's
// sectors, EXT_CSD_REV 5 (192), CARD_TYPE 3 (196), BUS_WIDTH (183) and
// HS_TIMING (185) as switched by CMD6 (argument 0x03iivv00: write byte ii :=
// vv). An MMC above 2 GiB reports C_SIZE 0xfff, C_SIZE_MULT 7 and
// READ_BL_LEN 9 in its CSD (the capacity is in EXT_CSD).
//
// Erase: CMD32/CMD33 (SD) or CMD35/CMD36 (MMC) set the first and last
// address, CMD38 (R1b) zero-fills the range after `erase_busy_ns`; a range
// past the card or in the wrong order is refused with ERASE_SEQ_ERROR and
// nothing is erased.
//
// The data a card holds is kept in chunks allocated when first written; the
// rest reads as zeros (the erased state). Images are flat files of 512-byte
// sectors from sector 0.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class AtomicFile;

enum class CardType { SD_V1, SDSC_V2, SDHC, MMC_V3, MMC_V4 };

// "sdv1", "sdsc", "sdhc", "mmc3", "mmc4"; false for any other name.
bool card_type_from_name(const std::string& name, CardType* out);
const char* card_type_name(CardType type);

struct CardConfig {
    CardType type = CardType::SDHC;
    uint32_t sectors = 2097152;  // 1 GiB
    // Power-up polls (ACMD41 or CMD1) before the busy bit is set.
    unsigned ready_after = 3;
    // Virtual time a read takes before its first block, and a written block
    // keeps the card busy programming.
    uint64_t read_latency_ns = 50000;
    uint64_t write_busy_ns = 20000;
    uint64_t erase_busy_ns = 2000000;
};

// Faults a test can provoke.
struct CardFaults {
    bool never_ready = false;       // ACMD41 / CMD1 never report power-up done
    bool no_response = false;       // the card answers no command at all
    uint64_t mute_commands = 0;     // bit n: no response to (A)CMDn
    unsigned crc_error_on = 0;      // the n-th data transfer (from 1, EXT_CSD reads too) ends with a data CRC error
    bool reject_bus_width = false;  // ACMD6 and the CMD6 bus-width switch get no response
    bool stall_data = false;        // a data phase starts and never ends, without an error
    unsigned stall_on = 0;          // only the n-th data transfer (counted as above) stalls
    bool stuck_programming = false; // CMD13 reports the programming state (7) forever
    bool zero_sec_count = false;    // MMC_V4: EXT_CSD SEC_COUNT reads 0
    uint32_t max_hz = 0;            // data at a faster clock ends with a CRC error; 0: any clock
    uint32_t ocr_flip = 0;          // bits inverted in every ACMD41 / CMD1 reply
    bool erase_times_out = false;   // CMD38's busy ends in the host's data time-out error
};

class SdCard {
public:
    // Card status bits.
    static constexpr uint32_t OUT_OF_RANGE = 1u << 31;
    static constexpr uint32_t ADDRESS_ERROR = 1u << 30;
    static constexpr uint32_t ERASE_SEQ_ERROR = 1u << 28;
    static constexpr uint32_t ILLEGAL_COMMAND = 1u << 22;
    static constexpr uint32_t READY_FOR_DATA = 1u << 8;
    static constexpr uint32_t APP_CMD = 1u << 5;

    enum State { IDLE, READY, IDENT, STBY, TRAN, DATA, RCV, PRG };

    // What a command gives the host.
    struct Reply {
        bool responds = false;
        bool long_response = false;
        uint32_t r[4] = {};          // 48-bit: r[0]; 136-bit: bits 127:0, r[0] = 31:0 (CRC byte 7:0)
        enum Data { NONE, READ, WRITE } data = NONE;
        bool ext_csd = false;        // the read is the EXT_CSD block, not the medium
        uint64_t busy_ns = 0;        // R1b busy after the response
        bool busy_times_out = false; // the busy ends in a data time-out, not transfer complete
    };

    // Throws std::invalid_argument when the size cannot be described by the
    // card kind's CSD (see the .cpp) or is 0.
    explicit SdCard(const CardConfig& config);

    const CardConfig& config() const { return config_; }
    CardFaults faults;

    // One command. An answered CMD55 makes the next command an application
    // command.
    Reply command(unsigned index, uint32_t arg);
    // Moves the next block of the data phase; false when the card stops (the
    // status then has the reason).
    bool read_block(uint8_t* out);
    bool write_block(const uint8_t* in);
    // End of the data phase (automatic CMD12, or the host's reset).
    void stop();
    // The host lost bus power: back to idle with a 1-bit bus.
    void power_cycle();
    // Whether the present data transfer is the one the fault hook gives a
    // CRC error.
    bool crc_fault_now() const { return crc_fault_; }
    // Whether the present data transfer stalls (either stall hook).
    bool stall_now() const { return faults.stall_data || stall_fault_; }

    // State seen from the bus.
    State state() const { return state_; }
    uint32_t status() const;
    uint16_t rca() const { return rca_; }
    unsigned bus_width() const { return width_; }
    bool sector_addressed() const;
    bool high_speed() const { return ext_csd_[185] != 0; }
    const uint8_t* ext_csd() const { return ext_csd_; }
    const uint32_t* csd() const { return csd_; }
    // The registers as the card sends them, for a test or a fuzz harness
    // that puts other contents there (CID and CSD words: [0] bits 31:0).
    uint32_t* cid_words() { return cid_; }
    uint32_t* csd_words() { return csd_; }
    uint8_t* ext_csd_bytes() { return ext_csd_; }

    // The medium.
    void read_sector(uint32_t sector, uint8_t* out) const;
    void write_sector(uint32_t sector, const uint8_t* in);
    // Image file: load replaces the contents (the file holds at most the
    // card's sectors, a whole number of them); save writes the whole card
    // atomically (a temporary file, then a rename: sim/atomic_file.h). Each
    // returns an empty string or the reason it failed. The overload that
    // takes an AtomicFile writes and finishes it, and leaves the rename to
    // the caller's commit().
    std::string load(const std::string& path);
    std::string save(const std::string& path) const;
    bool save(AtomicFile& out, std::string* error) const;

    // Counters.
    uint64_t commands = 0;
    uint64_t illegal_commands = 0;
    uint64_t data_transfers = 0;
    std::vector<uint32_t> power_up_args;  // arguments of ACMD41 / CMD1

private:
    static constexpr uint32_t CHUNK_SECTORS = 128;  // 64 KiB
    bool is_mmc() const;
    bool is_sd() const { return !is_mmc(); }
    uint32_t ocr() const;
    void build_registers();
    bool data_address(uint32_t arg, uint32_t* sector);

    CardConfig config_;
    State state_ = IDLE;
    uint16_t rca_ = 0;
    unsigned width_ = 1;
    unsigned polls_ = 0;
    uint32_t block_len_ = 512;
    uint32_t pending_status_ = 0;  // error bits reported with the next status
    bool app_next_ = false;        // the last command was an answered CMD55
    bool data_ok_ = false;         // the data phase's address was accepted
    uint32_t erase_start_ = 0, erase_end_ = 0;
    bool erase_start_set_ = false, erase_end_set_ = false;
    uint32_t cursor_ = 0;          // next sector of the data phase
    bool multi_ = false;
    bool ext_csd_read_ = false;
    bool crc_fault_ = false;
    bool stall_fault_ = false;
    uint32_t cid_[4] = {};
    uint32_t csd_[4] = {};
    uint8_t ext_csd_[512] = {};
    std::map<uint32_t, std::unique_ptr<uint8_t[]>> chunks_;
};

}  // namespace sim
