// The front panel's screens of a run as PNG pictures, for a person to look
// at: each screen the program showed, its 60 x 75-pixel window scaled up,
// in grey (dark pixels black), numbered in the order the run showed them.
#pragma once

#include <string>
#include <vector>

#include "sim/atomic_file.h"
#include "sim/st7585.h"

namespace emu {

// Each panel pixel becomes a square of this many picture pixels.
constexpr unsigned SCREEN_SCALE = 6;

// Makes `dir` (with any missing parents) unless it is a directory already,
// and checks that files can be created in it. False with the reason in
// *error otherwise, and none of the folders it made is left.
bool prepare_screen_dir(const std::string& dir, std::string* error);

// The file name of screen `index` (from 1) of `count`: screen-01.png, ...,
// numbered with at least two digits and as many as the count needs, so that
// the names sort in the run's order.
std::string screen_name(size_t index, size_t count);

// Writes one screen as an 8-bit grey PNG scaled by `scale` into `out`, a
// file opened for it (its name from screen_name), and finishes it, ready for
// out.commit(). False with the reason in *error; nothing is left behind then.
bool write_screen_png(sim::AtomicFile& out, const sim::St7585::Screen& screen, unsigned scale,
                      std::string* error);

// Whether `path` names a file that a run with --screens `dir` writes over
// (one of its screens) or removes (an earlier run's): a screen-N.png in
// `dir`, links followed, `dir` given by any path and whether it exists yet
// or not; or a file that such a screen, a link, names. No file the run
// reads or saves besides its screens may be one. *link, when given, gets
// that screen (`dir`/screen-N.png) in the second case, "" in the first;
// *hard, when given, whether that screen is no symbolic link but another
// name of the file itself (a hard link).
bool is_screen_path(const std::string& dir, const std::string& path,
                    std::string* link = nullptr, bool* hard = nullptr);

// Whether the screens a run with --screens `dir` writes and the earlier ones
// it removes each lead to a file of their own. A screen-N.png there that is
// a link to another such name (one that exists or not), or two that are
// links to one file, would have one screen written over another, or a screen
// written and then removed as an earlier run's. False then, with the line
// that names both in *error. A link to any other file is its own.
bool screens_apart(const std::string& dir, std::string* error);

// Whether the folder a save to `path` goes into does not exist yet but is
// made by prepare_screen_dir(`dir`): `dir` itself or one of its parents.
// A save there cannot be checked before the run as others are.
bool made_with_screen_dir(const std::string& dir, const std::string& path);

// Whether `path` itself, links followed, names a directory that does not
// exist yet but is made by prepare_screen_dir(`dir`) (`dir` or one of its
// parents): a save there would find a directory.
bool is_made_screen_dir(const std::string& dir, const std::string& path);

// An earlier run's screen that remove_earlier_screens could not remove.
struct ScreenNotRemoved {
    std::string path;   // DIR/screen-N.png
    std::string error;  // "PATH: cannot remove an earlier run's screen: REASON"
};

// Removes the screen-N.png files in `dir` other than this run's `count`
// names, which an earlier run left there, so that the directory holds this
// run's sequence alone: every one that can be removed; returns the others,
// in the order of their names.
std::vector<ScreenNotRemoved> remove_earlier_screens(const std::string& dir, size_t count);

}  // namespace emu
