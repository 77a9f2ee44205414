// The programming log of the run, kept in RAM.
#include "engine/flprog.h"

prog_log fw_prog_log;
