// Image files of several GiB in the 32-bit build too.
#define _FILE_OFFSET_BITS 64

#include "sim/sd_card.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "sim/atomic_file.h"

namespace sim {

namespace {

constexpr uint32_t OCR_BUSY_DONE = 1u << 31;
constexpr uint32_t OCR_CCS = 1u << 30;
constexpr uint32_t OCR_VOLTAGES = 0x00ff8000;
// 4194304 sectors of 512 bytes are 2 GiB. The comparisons with it are strict, so an MMC card of
// exactly this size still takes byte addresses and a version 1 capacity.
constexpr uint32_t SECTORS_2GIB = 4194304;

// A field of a 128-bit register held most significant word first.
void put_bits(uint32_t* reg, unsigned hi, unsigned lo, uint32_t value) {
    for (unsigned b = lo; b <= hi; ++b) {
        // Word 0 holds bits 127:96 and word 3 bits 31:0, so a field may cross a word border: of
        // bits 73:62, bits 62 and 63 go to reg[2] and bits 64 to 73 to reg[1]. Going bit by bit
        // needs no special case for that, and the bits of value above the field's width are
        // ignored.
        unsigned word = 3 - b / 32;
        uint32_t mask = 1u << (b % 32);
        if ((value >> (b - lo)) & 1)
            reg[word] |= mask;
        else
            reg[word] &= ~mask;
    }
}

// One row for each card kind, searched by name in one direction and by type in the other, so both
// columns must stay free of duplicates.
struct TypeName {
    CardType type;
    const char* name;
};
constexpr TypeName TYPE_NAMES[] = {
    {CardType::SD_V1, "sdv1"}, {CardType::SDSC_V2, "sdsc"}, {CardType::SDHC, "sdhc"},
    {CardType::MMC_V3, "mmc3"}, {CardType::MMC_V4, "mmc4"},
};

}  // namespace

// On an unknown name *out keeps its old value, so the caller must look at the result before using
// it.
bool card_type_from_name(const std::string& name, CardType* out) {
    for (const TypeName& t : TYPE_NAMES) {
        if (name == t.name) {
            *out = t.type;
            return true;
        }
    }
    return false;
}

const char* card_type_name(CardType type) {
    for (const TypeName& t : TYPE_NAMES) {
        if (t.type == type) return t.name;
    }
    // Reached only for a type without a row in TYPE_NAMES; a new CardType needs a row there as
    // well.
    return "?";
}

SdCard::SdCard(const CardConfig& config) : config_(config) {
    // Size 0 has to be refused before build_registers: 0 divides evenly by any unit, so the
    // version 1 search would accept it and store the wrapped 0 - 1 as C_SIZE 0xfff.
    if (config_.sectors == 0) throw std::invalid_argument("a card of 0 sectors");
    build_registers();
}

bool SdCard::is_mmc() const {
    return config_.type == CardType::MMC_V3 || config_.type == CardType::MMC_V4;
}

// Decides how data and erase commands read their argument and whether the power-up reply of an MMC
// card carries OCR_CCS, so the host and the card agree on the unit.
bool SdCard::sector_addressed() const {
    if (config_.type == CardType::SDHC) return true;
    return is_mmc() && config_.sectors > SECTORS_2GIB;
}

// Holds only the fixed bits. The done bit and OCR_CCS are added by the power-up commands once the
// card is ready, so a busy reply shows neither.
uint32_t SdCard::ocr() const {
    uint32_t v = OCR_VOLTAGES;
    if (is_mmc()) v |= 0x80;  // dual voltage
    return v;
}

// CSD and CID for the card's kind and size.
//  - SDSC (both generations) up to 4 GiB and MMC up to 2 GiB: capacity (C_SIZE + 1) x
//    2^(C_SIZE_MULT + 2) x 2^READ_BL_LEN with C_SIZE < 4096, C_SIZE_MULT < 8
//    and READ_BL_LEN 9 to 11: the size must be expressible so.
//  - SDHC: (C_SIZE + 1) x 512 KiB, C_SIZE in 22 bits: a multiple of 1024
//    sectors.
//  - MMC above 2 GiB (version 4 only): C_SIZE 0xfff, the size in EXT_CSD.
void SdCard::build_registers() {
    std::memset(csd_, 0, sizeof csd_);
    const uint32_t n = config_.sectors;
    if (config_.type == CardType::SDHC) {
        // As n is not 0 and divides by 1024, n / 1024 is at least 1 and the subtraction cannot
        // wrap. A card of 2097152 sectors gets C_SIZE 2047.
        if (n % 1024 != 0 || n / 1024 - 1 >= (1u << 22))
            throw std::invalid_argument("an SDHC card holds a multiple of 1024 sectors");
        put_bits(csd_, 127, 126, 1);
        put_bits(csd_, 83, 80, 9);
        put_bits(csd_, 69, 48, n / 1024 - 1);
    } else if (is_mmc() && n > SECTORS_2GIB) {
        if (config_.type != CardType::MMC_V4)
            throw std::invalid_argument("an MMC card before version 4 holds at most 2 GiB");
        put_bits(csd_, 83, 80, 9);
        put_bits(csd_, 73, 62, 0xfff);
        put_bits(csd_, 49, 47, 7);
    } else {
        bool found = false;
        // Takes the first fit, with the smallest block length and then the smallest multiplier.
        // For 2097152 sectors the units 4 to 256 leave more than 4096 steps; bl 9 with mult 7
        // gives unit 512 and exactly 4096 steps, stored as C_SIZE 4095.
        for (unsigned bl = 9; bl <= 11 && !found; ++bl) {
            for (unsigned mult = 0; mult < 8 && !found; ++mult) {
                uint32_t unit = 1u << (mult + 2 + bl - 9);  // sectors per C_SIZE step
                if (n % unit == 0 && n / unit <= 4096) {
                    put_bits(csd_, 83, 80, bl);
                    put_bits(csd_, 73, 62, n / unit - 1);
                    put_bits(csd_, 49, 47, mult);
                    found = true;
                }
            }
        }
        // The smallest unit is 4 sectors, so a size that is not a multiple of 4 fails with every
        // pair, as does one beyond 2048 x 4096 sectors.
        if (!found)
            throw std::invalid_argument("the card's size cannot be given in a version 1 CSD");
    }
    if (is_mmc()) {
        put_bits(csd_, 127, 126, 2);
        put_bits(csd_, 125, 122, config_.type == CardType::MMC_V4 ? 4 : 3);
    }
    put_bits(csd_, 103, 96, 0x32);  // 25 MHz
    put_bits(csd_, 7, 0, 0x01);     // CRC (the host drops it), end bit
    std::memset(cid_, 0, sizeof cid_);
    cid_[0] = is_mmc() ? 0x15000053 : 0x03534453;  // maker, application, name
    cid_[1] = 0x494d3031;
    cid_[2] = 0x10123456;
    cid_[3] = 0x78012301;
    std::memset(ext_csd_, 0, sizeof ext_csd_);
    if (config_.type == CardType::MMC_V4) {
        ext_csd_[192] = 5;  // EXT_CSD_REV
        ext_csd_[196] = 3;  // CARD_TYPE: 26 and 52 MHz
        // Least significant byte first: 0x00800000 sectors are stored as 00, 00, 80, 00.
        for (int i = 0; i < 4; ++i) ext_csd_[212 + i] = uint8_t(n >> (8 * i));
    }
}

// The state sits in bits 12:9, so an idle data line in TRAN gives 4 << 9 | 0x100 = 0x900.
// stuck_programming changes only this report: state_ itself moves on and commands are still judged
// by it.
uint32_t SdCard::status() const {
    return pending_status_ | (uint32_t(faults.stuck_programming ? PRG : state_) << 9) |
           READY_FOR_DATA | (app_next_ ? APP_CMD : 0);
}

// Serves both CMD0 and the loss of bus power. The medium, the counters, CID and CSD survive; the
// two EXT_CSD bytes that CMD6 can switch go back to 0, in step with the 1-bit width.
void SdCard::power_cycle() {
    state_ = IDLE;
    rca_ = 0;
    width_ = 1;
    polls_ = 0;
    block_len_ = 512;
    pending_status_ = 0;
    app_next_ = false;
    erase_start_set_ = erase_end_set_ = false;
    ext_csd_[183] = ext_csd_[185] = 0;
}

// Turns a command's argument into a sector number or records in pending_status_ why it cannot.
// *sector is written only on success.
bool SdCard::data_address(uint32_t arg, uint32_t* sector) {
    if (block_len_ != 512) {
        pending_status_ |= 1u << 29;  // BLOCK_LEN_ERROR
        return false;
    }
    if (!sector_addressed()) {
        // On a byte-addressed card 1024 becomes sector 2, while 1000 is refused with
        // ADDRESS_ERROR.
        if (arg % 512 != 0) {
            pending_status_ |= ADDRESS_ERROR;
            return false;
        }
        arg /= 512;
    }
    // Compared after the conversion, so both kinds of address are checked in sectors.
    if (arg >= config_.sectors) {
        pending_status_ |= OUT_OF_RANGE;
        return false;
    }
    *sector = arg;
    return true;
}

SdCard::Reply SdCard::command(unsigned index, uint32_t arg) {
    ++commands;
    Reply rep;
    const bool app = app_next_;
    // Cleared before anything else can return, so the application prefix lasts for one command
    // even if a fault mutes that command.
    app_next_ = false;
    if (faults.no_response || (index < 64 && ((faults.mute_commands >> index) & 1))) return rep;

    // Taken before any state change and after app_next_ was cleared; replies that acknowledge an
    // application command therefore add APP_CMD themselves.
    const uint32_t before = status();  // R1 reports the state the command found
    // Answering with a status uses up the pending error bits: each is reported once and then
    // dropped.
    auto r1 = [&](uint32_t st) {
        rep.responds = true;
        rep.r[0] = st;
        pending_status_ = 0;
    };
    // Returns an empty reply and leaves pending_status_ standing, so the refusal shows in the
    // status of a later answered command.
    auto illegal = [&]() {
        ++illegal_commands;
        pending_status_ |= ILLEGAL_COMMAND;
        return Reply{};
    };
    // The upper half of the argument is the address. Only the commands that are addressed to one
    // card look at this.
    const bool mine = (arg >> 16) == rca_;

    if (index == 0) {
        power_cycle();
        return rep;  // no response
    }
    if (app && is_sd()) {
        switch (index) {
        case 41: {
            if (state_ != IDLE && state_ != READY) return illegal();
            uint32_t reply = ocr();
            if ((arg & 0x00ffffff) != 0) {  // not an inquiry: a power-up poll
                power_up_args.push_back(arg);
                ++polls_;
                // An SDHC card without OCR_CCS in the argument stays busy however often it is
                // asked. As polls_ is counted first, ready_after 3 gives three busy replies and
                // the fourth reports done.
                bool hcs_ok = config_.type != CardType::SDHC || (arg & OCR_CCS);
                if (!faults.never_ready && hcs_ok && polls_ > config_.ready_after) {
                    reply |= OCR_BUSY_DONE;
                    if (config_.type == CardType::SDHC) reply |= OCR_CCS;
                    state_ = READY;
                }
            }
            rep.responds = true;
            rep.r[0] = reply ^ faults.ocr_flip;
            return rep;
        }
        case 42:
            if (state_ != TRAN) return illegal();
            r1(before | APP_CMD);
            return rep;
        case 6:
            if (state_ != TRAN || (arg != 0 && arg != 2)) return illegal();
            // Leaves without r1, so the old width stays and pending error bits are kept.
            if (faults.reject_bus_width) return rep;
            width_ = arg == 2 ? 4 : 1;
            r1(before | APP_CMD);
            return rep;
        default:
            break;  // the plain command of that index
        }
    }

    switch (index) {
    case 55:
        if (is_mmc()) return illegal();
        app_next_ = true;
        r1(before | APP_CMD);
        return rep;
    case 8:
        if (config_.type == CardType::MMC_V4 && state_ == TRAN) {
            ext_csd_read_ = true;
            data_ok_ = true;
            ++data_transfers;
            // data_transfers was just incremented, so the count starts at 1 and 0 can mean that
            // the fault is off.
            crc_fault_ = faults.crc_error_on != 0 && data_transfers == faults.crc_error_on;
            stall_fault_ = faults.stall_on != 0 && data_transfers == faults.stall_on;
            multi_ = false;
            state_ = DATA;
            r1(before);
            rep.data = Reply::READ;
            rep.ext_csd = true;
            return rep;
        }
        if (is_mmc() || config_.type == CardType::SD_V1 || state_ != IDLE) return illegal();
        rep.responds = true;
        rep.r[0] = arg & 0xfff;
        return rep;
    case 1: {
        if (!is_mmc() || (state_ != IDLE && state_ != READY)) return illegal();
        power_up_args.push_back(arg);
        ++polls_;
        uint32_t reply = ocr();
        if (!faults.never_ready && polls_ > config_.ready_after) {
            reply |= OCR_BUSY_DONE;
            if (sector_addressed()) reply |= OCR_CCS;
            state_ = READY;
        }
        rep.responds = true;
        rep.r[0] = reply ^ faults.ocr_flip;
        return rep;
    }
    case 2:
        if (state_ != READY) return illegal();
        state_ = IDENT;
        rep.responds = rep.long_response = true;
        // The register arrays start with the most significant word and the reply with the least
        // significant one, hence the reversal.
        for (int i = 0; i < 4; ++i) rep.r[i] = cid_[3 - i];
        return rep;
    case 3:
        if (state_ != IDENT && state_ != STBY) return illegal();
        if (is_mmc()) {
            rca_ = uint16_t(arg >> 16);
            state_ = STBY;
            r1(before);
        } else {
            // Every CMD3 moves an SD card to a new address: 0x1234, then 0x2468. Address 0 is
            // skipped when the 16-bit sum wraps onto it, since CMD7 with address 0 serves to
            // deselect.
            rca_ = uint16_t(rca_ + 0x1234);
            if (rca_ == 0) rca_ = 0x1234;
            state_ = STBY;
            rep.responds = true;
            rep.r[0] = (uint32_t(rca_) << 16) | (before & 0x1fff);
            pending_status_ = 0;
        }
        return rep;
    case 9:
        if (state_ != STBY || !mine) return illegal();
        rep.responds = rep.long_response = true;
        for (int i = 0; i < 4; ++i) rep.r[i] = csd_[3 - i];
        return rep;
    case 13:
        if (state_ == IDLE || state_ == READY || state_ == IDENT || !mine) return illegal();
        r1(before);
        return rep;
    case 7:
        if (!mine) {  // another card's address: this one leaves the transfer state
            if (state_ == TRAN) state_ = STBY;
            return rep;
        }
        if (state_ != STBY && state_ != TRAN) return illegal();
        state_ = TRAN;
        r1(before);
        return rep;
    case 6: {
        if (config_.type != CardType::MMC_V4 || state_ != TRAN) return illegal();
        // Argument 0x03b70200 splits into access 3, byte 183 and value 2, which sets an 8-bit bus.
        unsigned access = (arg >> 24) & 3, idx = (arg >> 16) & 0xff, value = (arg >> 8) & 0xff;
        if (access != 3 || (idx != 183 && idx != 185)) return illegal();
        if (idx == 183) {
            if (value > 2) return illegal();
            if (faults.reject_bus_width) return rep;
            width_ = value == 2 ? 8 : value == 1 ? 4 : 1;
        }
        ext_csd_[idx] = uint8_t(value);
        r1(before);
        rep.busy_ns = 10000;
        return rep;
    }
    case 16:
        if (state_ != TRAN) return illegal();
        // Any length is accepted here; data_address refuses the next data command unless it is
        // 512.
        block_len_ = arg;
        r1(before);
        return rep;
    case 17: case 18: case 24: case 25: {
        if (state_ != TRAN) return illegal();
        uint32_t sector = 0;
        // A refused address still gets an R1 and a data phase in the reply, but the state stays
        // TRAN and data_ok_ false. The first block call then fails, and the host runs into its
        // time-out.
        data_ok_ = data_address(arg, &sector);
        cursor_ = sector;
        multi_ = index == 18 || index == 25;
        ext_csd_read_ = false;
        bool read = index == 17 || index == 18;
        ++data_transfers;
        crc_fault_ = faults.crc_error_on != 0 && data_transfers == faults.crc_error_on;
        stall_fault_ = faults.stall_on != 0 && data_transfers == faults.stall_on;
        // before was taken ahead of data_address, so the fresh address errors are merged in here;
        // r1 clears them afterwards.
        r1(before | (pending_status_ & (OUT_OF_RANGE | ADDRESS_ERROR | (1u << 29))));
        if (data_ok_) state_ = read ? DATA : RCV;
        rep.data = read ? Reply::READ : Reply::WRITE;
        return rep;
    }
    case 12:
        if (state_ != DATA && state_ != RCV) return illegal();
        stop();
        r1(before);
        rep.busy_ns = 1000;
        return rep;
    case 32: case 33: case 35: case 36: {
        bool sd_cmd = index == 32 || index == 33;
        if (state_ != TRAN || sd_cmd == is_mmc()) return illegal();
        uint32_t sector = sector_addressed() ? arg : arg / 512;
        if (index == 32 || index == 35) {
            erase_start_ = sector;
            erase_start_set_ = true;
            // A new start cancels an older end, and an end counts only after a start, so CMD38
            // needs both in that order.
            erase_end_set_ = false;
        } else {
            erase_end_ = sector;
            erase_end_set_ = erase_start_set_;
        }
        if (sector >= config_.sectors) pending_status_ |= OUT_OF_RANGE;
        r1(before);
        return rep;
    }
    case 38:
        if (state_ != TRAN) return illegal();
        if (!erase_start_set_ || !erase_end_set_ || erase_end_ < erase_start_ ||
            erase_end_ >= config_.sectors) {
            pending_status_ |= ERASE_SEQ_ERROR;
        } else {
            static const uint8_t zero[512] = {};
            for (uint32_t s = erase_start_; s <= erase_end_; ++s) {
                // Sectors in chunks that were never allocated read 0 already, and skipping them
                // keeps a wide erase from allocating the whole card. Allocated chunks are zeroed
                // but not freed.
                if (chunks_.count(s / CHUNK_SECTORS)) write_sector(s, zero);
            }
        }
        erase_start_set_ = erase_end_set_ = false;
        r1(before);
        rep.busy_ns = config_.erase_busy_ns;
        rep.busy_times_out = faults.erase_times_out;
        return rep;
    default:
        return illegal();
    }
}

bool SdCard::read_block(uint8_t* out) {
    if (!data_ok_ || state_ != DATA) return false;
    if (ext_csd_read_) {
        std::memcpy(out, ext_csd_, 512);
        if (faults.zero_sec_count) std::memset(out + 212, 0, 4);
        // The EXT_CSD is a single block: the card returns to TRAN by itself, and a second call
        // fails.
        data_ok_ = false;
        state_ = TRAN;
        return true;
    }
    // A run that started inside the card can walk past its end. The sectors before the end have
    // been moved by then, and the reason waits in the status.
    if (cursor_ >= config_.sectors) {
        pending_status_ |= OUT_OF_RANGE;
        return false;
    }
    read_sector(cursor_++, out);
    return true;
}

bool SdCard::write_block(const uint8_t* in) {
    if (!data_ok_ || state_ != RCV) return false;
    if (cursor_ >= config_.sectors) {
        pending_status_ |= OUT_OF_RANGE;
        return false;
    }
    write_sector(cursor_++, in);
    return true;
}

// Harmless outside a data phase: only DATA and RCV change to TRAN. After it, block calls fail
// until a new data command is accepted.
void SdCard::stop() {
    if (state_ == DATA || state_ == RCV) state_ = TRAN;
    data_ok_ = false;
}

void SdCard::read_sector(uint32_t sector, uint8_t* out) const {
    auto it = chunks_.find(sector / CHUNK_SECTORS);
    if (it == chunks_.end())
        std::memset(out, 0, 512);
    else
        std::memcpy(out, it->second.get() + (sector % CHUNK_SECTORS) * 512, 512);
}

void SdCard::write_sector(uint32_t sector, const uint8_t* in) {
    // The lookup creates an empty entry for a new chunk. It is zeroed in full because the other
    // 127 sectors must go on reading 0.
    auto& chunk = chunks_[sector / CHUNK_SECTORS];
    if (!chunk) {
        chunk.reset(new uint8_t[CHUNK_SECTORS * 512]);
        std::memset(chunk.get(), 0, CHUNK_SECTORS * 512);
    }
    std::memcpy(chunk.get() + (sector % CHUNK_SECTORS) * 512, in, 512);
}

std::string SdCard::load(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return path + ": cannot open: " + std::strerror(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return path + ": " + std::strerror(e);
    }
    const uint64_t size = uint64_t(st.st_size), card_bytes = uint64_t(config_.sectors) * 512;
    // Checked before the chunks are cleared, so a file of the wrong size leaves the card's
    // contents alone.
    if (size % 512 != 0 || size > card_bytes) {
        ::close(fd);
        const std::string given =
            path + ": " + std::to_string(size) + (size == 1 ? " byte, " : " bytes, ");
        if (size % 512 != 0) return given + "not a whole number of 512-byte sectors";
        return given + "larger than the card's " + std::to_string(card_bytes) + " bytes (" +
               std::to_string(config_.sectors) + " sectors of 512 bytes)";
    }
    chunks_.clear();
    uint64_t total = uint64_t(st.st_size) / 512;
    std::vector<uint8_t> buf(CHUNK_SECTORS * 512);
    for (uint64_t s = 0; s < total; s += CHUNK_SECTORS) {
        // The last piece may be short: an image of 200 sectors is read as 128 and then 72 sectors.
        size_t len = size_t(std::min<uint64_t>(CHUNK_SECTORS, total - s) * 512);
        size_t got = 0;
        while (got < len) {
            ssize_t r = ::read(fd, buf.data() + got, len - got);
            // End of file counts as a failure too, as the file then got shorter after fstat. The
            // contents are already replaced in part, so the card is left empty.
            if (r <= 0) {
                ::close(fd);
                chunks_.clear();
                return path + ": read failed";
            }
            got += size_t(r);
        }
        bool zero = true;
        for (size_t i = 0; i < len && zero; ++i) zero = buf[i] == 0;
        // Pieces that are all zero stay unallocated, so a mostly empty image costs little memory.
        if (zero) continue;
        for (size_t k = 0; k < len / 512; ++k)
            write_sector(uint32_t(s + k), buf.data() + k * 512);
    }
    ::close(fd);
    return "";
}

std::string SdCard::save(const std::string& path) const {
    AtomicFile f;
    std::string error;
    // The short circuit keeps commit from running unless opening and writing both succeeded.
    if (!f.open(path, &error) || !save(f, &error) || !f.commit(&error)) return error;
    return "";
}

bool SdCard::save(AtomicFile& f, std::string* error) const {
    // Only the chunks that were written; the rest of the card reads 0, as
    // the holes of a sparse file do.
    const uint64_t chunk_bytes = CHUNK_SECTORS * 512;
    const uint64_t card_bytes = uint64_t(config_.sectors) * 512;
    for (const auto& c : chunks_) {
        uint64_t off = uint64_t(c.first) * chunk_bytes;
        f.seek(off);
        // The last chunk can reach past the card: with 200 sectors, chunk 1 starts at byte 65536
        // of 102400 and only 36864 bytes are written.
        f.write(c.second.get(), size_t(std::min<uint64_t>(chunk_bytes, card_bytes - off)));
    }
    // Gives the file its full length even when the last sectors, or all of them, were never
    // written.
    f.set_size(card_bytes);
    return f.finish(error);
}

}  // namespace sim
