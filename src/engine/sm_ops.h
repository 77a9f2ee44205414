// The sector-media operations the partition-table and meta-block code uses:
// the card view with each partition's sector range, byte-count sector reads,
// and the verified chunk writes of the programming loops.
#pragma once

#include "engine/prog_loops.h"
#include "sdmmc/sm.h"
