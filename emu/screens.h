// The front panel's screens of a run as PNG pictures, for a person to look
// at: each screen the program showed, its 60 x 75-pixel window scaled up,
// in grey (dark pixels black), numbered in the order the run showed them.
#pragma once

#include <string>
#include <vector>

#include "sim/st7585.h"

namespace emu {

// Each panel pixel becomes a square of this many picture pixels.
constexpr unsigned SCREEN_SCALE = 6;

// Makes `dir` (with any missing parents) unless it is a directory already,
// and checks that files can be created in it. False with the reason in
// *error otherwise.
bool prepare_screen_dir(const std::string& dir, std::string* error);

// The file name of screen `index` (from 1) of `count`: screen-01.png, ...,
// numbered with at least two digits and as many as the count needs, so that
// the names sort in the run's order.
std::string screen_name(size_t index, size_t count);

// Writes one screen to `path` as an 8-bit grey PNG scaled by `scale`,
// through a temporary file beside it renamed into place. False with the
// reason in *error; nothing is left behind then.
bool write_screen_png(const std::string& path, const sim::St7585::Screen& screen,
                      unsigned scale, std::string* error);

// Writes every screen into `dir` under screen_name, in order, and removes
// the screen-N.png files that an earlier run left there past them, so that
// the directory holds this run's sequence alone. The names written go to
// *names. False with the reason in *error at the first failure.
bool save_screens(const std::string& dir, const std::vector<sim::St7585::Screen>& screens,
                  std::vector<std::string>* names, std::string* error);

}  // namespace emu
