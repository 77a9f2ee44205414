// The parameter records of the NAND parts the program knows, one unit per
// record. G_nand_db (flnand.h) lists the ones an ID can select; the
// built-in default record drives a part that none fits.
#pragma once

#include "nand/flnand.h"

// Gives external names to the constant parameter records, so that the table in nand_db.cpp can
// take their addresses without seeing their contents. A const object at namespace scope has
// internal linkage in C++ unless it is declared extern, so a unit that defines a record needs this
// declaration in view, or an extern of its own, for the table to link. The order of the
// declarations has no effect on which record is selected; the order of the table decides that.
extern const nand_chip_record hy27uf081g2a;
extern const nand_chip_record hy27uf082g2a;
extern const nand_chip_record hy27uf082g2b;
extern const nand_chip_record h27u2g8f2c;
extern const nand_chip_record hy27uf084g2b;
extern const nand_chip_record hy27uf084g2m;
extern const nand_chip_record hy27us08121b;
extern const nand_chip_record hy27us08281a;
extern const nand_chip_record hy27us08561a;
extern const nand_chip_record hy27ua081g1m;
extern const nand_chip_record hy27u1g8f2b;
extern const nand_chip_record h27u518s2c;
extern const nand_chip_record hy27us4g86f2d;
extern const nand_chip_record k9f1208;
extern const nand_chip_record k9f1208x0c;
extern const nand_chip_record k9f1g08;
extern const nand_chip_record k9f1g08u0b;
extern const nand_chip_record k9f2808;
extern const nand_chip_record k9f2g08;
extern const nand_chip_record k9f2g08u0c;
extern const nand_chip_record k9f4g08u0a;
extern const nand_chip_record k9f5608;
extern const nand_chip_record k9k4g08;
extern const nand_chip_record k9k8g08;
extern const nand_chip_record k9nbg08;
extern const nand_chip_record k9w8g08;
extern const nand_chip_record k9wag08;
extern const nand_chip_record st01gw3a;
extern const nand_chip_record st01gw3b;
extern const nand_chip_record st02gw3b;
extern const nand_chip_record st128w3a;
extern const nand_chip_record st256w3a;
extern const nand_chip_record st512w3a;
extern const nand_chip_record tc58dvm72a;
extern const nand_chip_record tc58dvm82a;
extern const nand_chip_record tc58dvm92a;
extern const nand_chip_record tc58nvg0s3c;
extern const nand_chip_record tc58nvg0s3e;
extern const nand_chip_record tc58nvg1s3e;
extern const nand_chip_record tc58nvg2s3e;
extern const nand_chip_record tc58nvm9s3c;
extern const nand_chip_record tc58dvg02d;
extern const nand_chip_record mt29f1g08abada;
extern const nand_chip_record mt29f2g08aac;
extern const nand_chip_record mt29f8g08daa;
extern const nand_chip_record numonyx01gw3b2c;
extern const nand_chip_record numonyx02gw3b2d;
extern const nand_chip_record asu1ga30ht;
extern const nand_chip_record s34ml01g1;
extern const nand_chip_record s34ml02g1;
// This record and the four after it have no entry in G_nand_db, so nand_db_id has no position that
// stands for them. Giving one a position takes a pointer in the table and a larger
// NAND_DB_ENTRIES; placed just before the null, it leaves positions 0 to 49 as they are.
extern const nand_chip_record hy27us08121m;
extern const nand_chip_record hy27us08561m;
extern const nand_chip_record mt29f2g08aba;
extern const nand_chip_record mt29f4g08abada;
extern const nand_chip_record ct48248ns486g1;

// Drives a part whose ID no listed record fits, or cannot be read.
extern const nand_chip_record nand_default_record;
