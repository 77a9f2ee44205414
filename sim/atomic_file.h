// Files saved whole or not at all: the one way every output of the emulator
// (flash file, raw image, card image, screens) and of the image tool is
// written. The image tool builds on its own and compiles this unit too, so it
// depends on nothing else of the simulated board.
//
// A save writes a temporary file made with mkstemp beside its target (named
// TARGET.XXXXXX; for a target whose name fits its folder only without those
// seven characters, the name cut short by seven bytes before them, so that
// any name the folder takes can be saved), then sets its mode (that of the
// file it replaces, else what a new file gets), syncs it to the disk and
// renames it onto the target, so the target holds either the old contents
// or the new ones. The target is the path given, a symbolic link followed to
// the file it names (which need not exist yet), so that the link stays and
// the file behind it is replaced. A target that exists must be a regular
// file: a directory, a device node, a FIFO or a socket is refused, never
// replaced.
//
// Every temporary file not yet renamed or removed is listed where a signal
// handler can reach it: remove_temp_files() unlinks them all and is
// async-signal-safe. The list changes only with the interrupt signals
// (INTERRUPT_SIGNALS) blocked, so a handler for those never sees it half
// changed.
//
// Error lines start with the path as given: "PATH: is a directory",
// "PATH: is not a regular file", "PATH: cannot create: <errno text>",
// "PATH: cannot write: ...", "PATH: cannot replace: ...".
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct AtomicTemp;  // a temporary file's entry in the list remove_temp_files() walks

// The signals after which a program that saves through AtomicFile leaves
// every output as it was and no temporary file behind: a closed terminal
// (SIGHUP), Ctrl-C (SIGINT) and kill's default (SIGTERM).
constexpr int INTERRUPT_SIGNALS[] = {SIGHUP, SIGINT, SIGTERM};

// Blocks every one of INTERRUPT_SIGNALS; the mask it replaced into *old
// when given.
void block_interrupt_signals(sigset_t* old = nullptr);

// The signal's name ("SIGHUP", "SIGINT", "SIGTERM"; "signal" for another);
// async-signal-safe.
const char* interrupt_signal_name(int sig);

// Whether a save to `path` can be made, checked as AtomicFile::open does
// (a temporary file is created there and removed at once). False with the
// line in *error.
bool check_output(const std::string& path, std::string* error);

// Whether two paths name the same file, whether or not it exists yet: when
// both exist, by device and inode; when neither does, by the file a save
// would create (links followed as a save follows them, the path made
// absolute by resolved_path), so that "out", "./out", "new/../out" and a
// link to "out" are one file, also in a folder not made yet.
bool same_target(const std::string& a, const std::string& b);

// The absolute path that `path` names once every missing directory on it is
// made (as mkdir -p makes them): links resolved as far as it exists, then the
// components that do not exist yet, "." and ".." taken as they read; no
// trailing '/'. `path` itself when not even "." or "/" resolves.
std::string resolved_path(const std::string& path);

// The file a save to `path` writes: each symbolic link in its last
// component followed, to a file that need not exist yet; `path` itself for
// a chain of links that does not end.
std::string save_target(const std::string& path);

// Unlinks every temporary file that an AtomicFile holds and has not renamed
// into place; only async-signal-safe calls.
void remove_temp_files();

class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();  // removes the temporary file unless it was committed
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&& other) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Checks `path` and creates the temporary file beside its target.
    bool open(const std::string& path, std::string* error);

    // The contents, from offset 0 on, through a buffer. A failure is kept
    // and reported by finish(); seek() moves the offset (for sparse files)
    // and set_size() gives the file its final length.
    void write(const void* data, size_t n);
    void seek(uint64_t offset);
    void set_size(uint64_t size);

    // Writes out the buffer, gives the file its mode and syncs it: it then
    // waits for commit(). False with the line in *error, the temporary file
    // removed.
    bool finish(std::string* error);
    // Renames the finished file onto the target (finishing it first if need
    // be). False with the line in *error, the temporary file removed and the
    // target as it was.
    bool commit(std::string* error);
    // Removes the temporary file; the target stays as it was.
    void discard();

    const std::string& path() const { return path_; }      // as given
    const std::string& target() const { return target_; }  // links followed

private:
    void flush();
    void put(const uint8_t* data, size_t n);
    bool fail(std::string* error, const std::string& what, int err);

    std::string path_, target_;
    AtomicTemp* temp_ = nullptr;
    int fd_ = -1;
    bool finished_ = false;
    int write_errno_ = 0;
    uint32_t mode_ = 0;  // what the file gets at finish()
    std::vector<uint8_t> buffer_;
};

}  // namespace sim
