// The programming log of the run, kept in RAM. Alone in its unit: the
// update sequence's tests link it without the storage code.
#include "engine/flprog.h"

prog_log fw_prog_log;
