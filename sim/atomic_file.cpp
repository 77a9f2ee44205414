// Files of several GiB (card images) in the 32-bit build too.
#define _FILE_OFFSET_BITS 64

#include "sim/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace sim {

// A temporary file's name, in a list that a signal handler walks; linked
// and unlinked only with the interrupt signals blocked.
struct AtomicTemp {
    // A plain heap string: mkostemp fills in the name in place, and a handler can hand it to
    // unlink without allocating.
    std::unique_ptr<char[]> name;
    AtomicTemp* prev = nullptr;
    AtomicTemp* next = nullptr;
};

namespace {

// Head of the list, null when empty; the pointer itself is volatile because a signal handler reads
// it.
AtomicTemp* volatile temps = nullptr;

constexpr size_t BUFFER = 1 << 20;
constexpr int MAX_LINKS = 40;  // as the kernel's own limit

// Blocks the interrupt signals while it lives, restoring the mask it found.
class SignalsBlocked {
public:
    SignalsBlocked() { block_interrupt_signals(&old_); }
    ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t old_;
};

// The file `path` names: each symbolic link in its last component followed,
// one whose file does not exist yet included. False (errno ELOOP) for a
// chain of links that does not end.
bool follow_links(const std::string& path, std::string& out) {
    std::string p = path;
    // A chain of 40 links still resolves, as the 41st pass finds the real file; one more link uses
    // up the passes and gives ELOOP.
    for (int hops = 0; hops <= MAX_LINKS; ++hops) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            out = p;
            return true;
        }
        // Some links, such as those in /proc, report a size of 0, so 255 is used for them.
        // readlink adds no terminator, hence the string built from n below.
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
        ssize_t n = readlink(p.c_str(), buf.data(), buf.size() - 1);
        if (n < 0) {
            out = p;
            return true;
        }
        std::string to(buf.data(), static_cast<size_t>(n));
        size_t slash = p.rfind('/');
        // A relative link counts from the folder that holds it: /a/b/link pointing to ../c becomes
        // /a/b/../c.
        p = to[0] == '/' || slash == std::string::npos ? to : p.substr(0, slash + 1) + to;
    }
    errno = ELOOP;
    return false;
}

// The file a save to `path` creates: links followed, the path absolute and
// free of links as far as it exists, the rest as it reads.
std::string absolute_target(const std::string& path) {
    std::string t;
    return resolved_path(follow_links(path, t) ? t : path);
}

// The mkstemp template of the temporary file beside `target`: TARGET.XXXXXX;
// or, `shorter`, for a target whose name fits the folder but not with the
// seven characters added, that name cut short by seven bytes (at the start of
// a UTF-8 character) before them, so that the temporary name is no longer
// than the target's own. "" when the name is too short to be cut.
std::string temp_name(const std::string& target, bool shorter) {
    constexpr size_t ADDED = 7;  // ".XXXXXX"
    if (!shorter) return target + ".XXXXXX";
    const size_t slash = target.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    if (target.size() - base <= ADDED) return "";
    size_t cut = target.size() - ADDED;
    while (cut > base && (static_cast<unsigned char>(target[cut]) & 0xc0) == 0x80) --cut;
    if (cut == base) return "";
    return target.substr(0, cut) + ".XXXXXX";
}

// The caller keeps the signals blocked, has already renamed or unlinked the file, and must clear
// its own pointer afterwards, because the entry is freed here.
void unlink_temp(AtomicTemp* t) {
    if (t->prev) {
        t->prev->next = t->next;
    } else {
        temps = t->next;
    }
    if (t->next) t->next->prev = t->prev;
    delete t;
}

}  // namespace

void block_interrupt_signals(sigset_t* old) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : INTERRUPT_SIGNALS) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, old);
}

const char* interrupt_signal_name(int sig) {
    switch (sig) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "signal";
    }
}

void remove_temp_files() {
    for (AtomicTemp* t = temps; t; t = t->next) unlink(t->name.get());
}

std::string resolved_path(const std::string& path) {
    std::string base = path.empty() ? "." : path;
    std::vector<std::string> rest;  // the components that do not resolve, innermost first
    char* real = nullptr;
    for (;;) {
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        if ((real = realpath(base.c_str(), nullptr)) != nullptr) break;
        if (base == "." || base == "/") return path;  // nothing resolves
        const size_t slash = base.rfind('/');
        rest.push_back(slash == std::string::npos ? base : base.substr(slash + 1));
        base = slash == std::string::npos ? "." : slash == 0 ? "/" : base.substr(0, slash);
    }
    std::string out = real;
    std::free(real);
    for (auto c = rest.rbegin(); c != rest.rend(); ++c) {
        if (c->empty() || *c == ".") continue;
        if (*c == "..") {
            const size_t up = out.rfind('/');
            out.erase(up == 0 ? 1 : up);
        } else {
            out += (out.back() == '/' ? "" : "/") + *c;
        }
    }
    return out;
}

std::string save_target(const std::string& path) {
    std::string t;
    return follow_links(path, t) ? t : path;
}

bool same_target(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    if (a == b) return true;
    struct stat sa, sb;
    const bool has_a = stat(a.c_str(), &sa) == 0, has_b = stat(b.c_str(), &sb) == 0;
    if (has_a && has_b) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // Just one of them exists, so they cannot be one file and the comparison by name is not
    // needed.
    if (has_a || has_b) return false;
    return absolute_target(a) == absolute_target(b);
}

bool check_output(const std::string& path, std::string* error) {
    AtomicFile probe;
    if (!probe.open(path, error)) return false;
    probe.discard();
    return true;
}

AtomicFile::~AtomicFile() { discard(); }

// The member initialisers run first, so the discard() in the assignment finds no descriptor and no
// entry to release.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept { *this = std::move(other); }

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::move(other.path_);
        target_ = std::move(other.target_);
        temp_ = other.temp_;
        fd_ = other.fd_;
        finished_ = other.finished_;
        write_errno_ = other.write_errno_;
        mode_ = other.mode_;
        buffer_ = std::move(other.buffer_);
        // The list entry itself stays at its heap address, so its neighbours' links still hold.
        // Clearing these two leaves the destructor of other nothing to close or unlink.
        other.temp_ = nullptr;
        other.fd_ = -1;
    }
    return *this;
}

bool AtomicFile::open(const std::string& path, std::string* error) {
    discard();
    path_ = path;
    finished_ = false;
    write_errno_ = 0;
    if (!follow_links(path, target_)) return fail(error, "cannot create", errno);
    struct stat st;
    if (stat(target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return fail(error, "is a directory", 0);
        if (!S_ISREG(st.st_mode)) return fail(error, "is not a regular file", 0);
        mode_ = st.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode_ = 0666 & ~mask;
    }

    auto t = std::make_unique<AtomicTemp>();
    for (bool shorter : {false, true}) {
        const std::string name = temp_name(target_, shorter);
        if (name.empty()) return fail(error, "cannot create", ENAMETOOLONG);
        t->name.reset(new char[name.size() + 1]);
        std::memcpy(t->name.get(), name.c_str(), name.size() + 1);
        // Listed as soon as it exists, so that no signal can leave it behind.
        SignalsBlocked blocked;
        fd_ = mkostemp(t->name.get(), O_CLOEXEC);
        if (fd_ < 0 && errno == ENAMETOOLONG && !shorter) continue;
        if (fd_ < 0) return fail(error, "cannot create", errno);
        t->next = temps;
        if (t->next) t->next->prev = t.get();
        temp_ = t.release();
        temps = temp_;
        break;
    }
    return true;
}

void AtomicFile::write(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Flushing before a block that would not fit keeps the bytes in order, also when that block
    // then bypasses the buffer. With 1,000,000 bytes held and 100,000 more coming, the sum passes
    // 1,048,576, so the old bytes go out and the new ones start an empty buffer.
    if (buffer_.size() + n > BUFFER) flush();
    if (n >= BUFFER) {
        put(p, n);  // large enough to go out as it is
        return;
    }
    if (buffer_.capacity() < BUFFER) buffer_.reserve(BUFFER);
    buffer_.insert(buffer_.end(), p, p + n);
}

void AtomicFile::seek(uint64_t offset) {
    // The buffered bytes belong at the old offset, so they must go out before it moves.
    flush();
    if (write_errno_ == 0 && lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        write_errno_ = errno;
    }
}

void AtomicFile::set_size(uint64_t size) {
    // Bytes still buffered would otherwise be written after the cut and could lengthen the file
    // again.
    flush();
    if (write_errno_ == 0 && ftruncate(fd_, static_cast<off_t>(size)) != 0) write_errno_ = errno;
}

void AtomicFile::flush() {
    put(buffer_.data(), buffer_.size());
    buffer_.clear();
}

// Repeats until all is written, as one call may take only part: if 600 of 1,000 bytes go out, the
// next pass offers the other 400. The first error is kept and turns later calls into no-ops, and a
// write that returns 0 counts as EIO so that the loop ends.
void AtomicFile::put(const uint8_t* p, size_t n) {
    size_t done = 0;
    while (fd_ >= 0 && write_errno_ == 0 && done < n) {
        ssize_t w = ::write(fd_, p + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            write_errno_ = w < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(w);
    }
}

bool AtomicFile::finish(std::string* error) {
    // A commit() that follows finish() comes through here again and has nothing left to write.
    if (finished_) return true;
    if (!temp_) return fail(error, "cannot write", EBADF);
    flush();
    std::vector<uint8_t>().swap(buffer_);  // many files may wait for commit() at once
    if (write_errno_ != 0) return fail(error, "cannot write", write_errno_);
    // The sync comes before the rename in commit(), so that the target's name does not come to
    // point at data the disk has yet to receive.
    if (fchmod(fd_, static_cast<mode_t>(mode_)) != 0 || fsync(fd_) != 0) {
        return fail(error, "cannot write", errno);
    }
    // The member is cleared before the close, so that discard(), reached through fail(), does not
    // close the same descriptor twice.
    int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) return fail(error, "cannot write", errno);
    finished_ = true;
    return true;
}

bool AtomicFile::commit(std::string* error) {
    if (!finish(error)) return false;
    // Held over both the rename and the unlinking of the entry, so a handler cannot run between
    // them. fail() blocks the signals again inside discard(), which nests because each guard
    // restores the mask it found.
    SignalsBlocked blocked;
    if (std::rename(temp_->name.get(), target_.c_str()) != 0) {
        return fail(error, "cannot replace", errno);
    }
    unlink_temp(temp_);
    temp_ = nullptr;
    return true;
}

void AtomicFile::discard() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (temp_) {
        SignalsBlocked blocked;
        unlink(temp_->name.get());
        unlink_temp(temp_);
        temp_ = nullptr;
    }
    buffer_.clear();
}

// Callers pass errno by value, so the calls in discard() cannot change what is reported; an err of
// 0 adds no system text. The constant false lets them return the result directly.
bool AtomicFile::fail(std::string* error, const std::string& what, int err) {
    if (error) *error = path_ + ": " + what + (err ? std::string(": ") + std::strerror(err) : "");
    discard();
    return false;
}

}  // namespace sim
