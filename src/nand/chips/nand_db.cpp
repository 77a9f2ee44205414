// The records an ID can select, in the order that decides every tie: the
// first listed record that fits wins. Ended by a null pointer.
#include "nand/chips/nand_chips.h"

// Maps a list position, as held in nand_db_id, to its parameter record. The driver's
// chip_uses_ecc() indexes the table this way: 13 reads ecc_mode from k9f1208, while a negative
// value bypasses the table and counts as ECC on. The array has 50 + 1 slots, so a pointer too many
// fails to compile and one too few leaves an extra null at the end. Inserting a record shifts the
// position of those after it.
extern const nand_chip_record* const G_nand_db[NAND_DB_ENTRIES + 1] = {
    &hy27uf081g2a,  // 0
    &hy27uf082g2a,  // 1
    &hy27uf082g2b,  // 2
    &h27u2g8f2c,  // 3
    &hy27uf084g2b,  // 4
    &hy27uf084g2m,  // 5
    &hy27us08121b,  // 6
    &hy27us08281a,  // 7
    &hy27us08561a,  // 8
    &hy27ua081g1m,  // 9
    &hy27u1g8f2b,  // 10
    &h27u518s2c,  // 11
    &hy27us4g86f2d,  // 12
    &k9f1208,  // 13
    &k9f1208x0c,  // 14
    &k9f1g08,  // 15
    &k9f1g08u0b,  // 16
    &k9f2808,  // 17
    &k9f2g08,  // 18
    &k9f2g08u0c,  // 19
    &k9f4g08u0a,  // 20
    &k9f5608,  // 21
    &k9k4g08,  // 22
    &k9k8g08,  // 23
    &k9nbg08,  // 24
    &k9w8g08,  // 25
    &k9wag08,  // 26
    &st01gw3a,  // 27
    &st01gw3b,  // 28
    &st02gw3b,  // 29
    &st128w3a,  // 30
    &st256w3a,  // 31
    &st512w3a,  // 32
    &tc58dvm72a,  // 33
    &tc58dvm82a,  // 34
    &tc58dvm92a,  // 35
    &tc58nvg0s3c,  // 36
    &tc58nvg0s3e,  // 37
    &tc58nvg1s3e,  // 38
    &tc58nvg2s3e,  // 39
    &tc58nvm9s3c,  // 40
    &tc58dvg02d,  // 41
    &mt29f1g08abada,  // 42
    &mt29f2g08aac,  // 43
    &mt29f8g08daa,  // 44
    &numonyx01gw3b2c,  // 45
    &numonyx02gw3b2d,  // 46
    &asu1ga30ht,  // 47
    &s34ml01g1,  // 48
    &s34ml02g1,  // 49
    nullptr,
};
