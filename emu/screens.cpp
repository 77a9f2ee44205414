#include "emu/screens.h"

#include <dirent.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace emu {

namespace {

bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// stat follows symbolic links, so a link to a directory counts as one.
bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p: every missing directory of the path, from the top; those it
// made go into `made`, outermost first.
bool make_dirs(const std::string& dir, std::vector<std::string>& made, std::string* error) {
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at < dir.size() && dir[at] != '/') continue;
        std::string part = dir.substr(0, at);
        if (part.empty() || part.back() == '/') continue;
        if (mkdir(part.c_str(), 0777) == 0) {
            made.push_back(part);
            continue;
        }
        if (errno == EEXIST && is_directory(part)) continue;
        int e = errno;
        if (e == EEXIST) {
            return fail(error, dir + ": cannot create: " + part + " is not a directory");
        }
        return fail(error, dir + ": cannot create: " + std::strerror(e));
    }
    return true;
}

// screen-N.png with N two or more digits and at least 1: a name some run
// writes (screen_name). Others, screen-7.png or screen-00.png, are no
// run's and are left alone.
bool is_screen_name(const char* name) {
    const char* prefix = "screen-";
    size_t n = std::strlen(prefix);
    if (std::strncmp(name, prefix, n) != 0) return false;
    const char* p = name + n;
    const char* digits = p;
    bool nonzero = false;
    while (*p >= '0' && *p <= '9') nonzero |= *p++ != '0';
    return p - digits >= 2 && nonzero && std::strcmp(p, ".png") == 0;
}

// The screen-N.png names in `dir`, sorted; none when it cannot be read.
std::vector<std::string> screen_names(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (is_screen_name(e->d_name)) names.push_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The prefixes of `path` that end in a name (not "." or ".."), outermost
// first: the folders the system walks through to reach it.
std::vector<std::string> named_prefixes(const std::string& path) {
    std::vector<std::string> out;
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        const size_t start = path.rfind('/', at - 1);
        const std::string last = path.substr(start == std::string::npos ? 0 : start + 1,
                                             at - (start == std::string::npos ? 0 : start + 1));
        if (last.empty() || last == "." || last == "..") continue;
        out.push_back(path.substr(0, at));
    }
    return out;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Whether `folder`, which does not exist yet, is made by
// prepare_screen_dir(`dir`): every name on its way is a folder that exists
// or one of those `dir` makes (`dir` itself or one of its parents). A
// missing folder that `dir` does not make, also one that ".." steps back
// out of, is missing at the save as well, and a file on the way is no
// folder.
bool made_by_screen_dir(const std::string& dir, const std::string& folder) {
    if (exists(folder)) return false;
    std::set<std::string> made;
    for (const std::string& p : named_prefixes(dir)) {
        if (!exists(p)) made.insert(sim::resolved_path(p));
    }
    // One that exists must be a folder, one that does not must be made.
    for (const std::string& p : named_prefixes(folder)) {
        struct stat st;
        if (stat(p.c_str(), &st) == 0 ? !S_ISDIR(st.st_mode) : !made.count(sim::resolved_path(p))) {
            return false;
        }
    }
    return true;
}

// libpng reports errors through a callback that must not return.
struct PngError {
    std::jmp_buf jump;
    char message[200];
};

void on_png_error(png_structp png, png_const_charp message) {
    PngError* e = static_cast<PngError*>(png_get_error_ptr(png));
    // The text is copied before the jump, since it may lie in a frame that the jump abandons.
    std::snprintf(e->message, sizeof e->message, "%s", message);
    std::longjmp(e->jump, 1);
}

// Without a handler of its own, libpng would print warnings to stderr.
void on_png_warning(png_structp, png_const_charp) {}

void write_to_file(png_structp png, png_bytep data, png_size_t n) {
    static_cast<sim::AtomicFile*>(png_get_io_ptr(png))->write(data, n);
}

// A null flush callback would make libpng use its default, which treats the io pointer as a FILE;
// here it is an AtomicFile.
void flush_nothing(png_structp) {}

// The PNG of `pixels` (height rows of width grey bytes) into `out`. Only
// plain data lives in this frame, as libpng leaves it by longjmp on an error.
bool encode_png(sim::AtomicFile& out, const uint8_t* pixels, unsigned width, unsigned height,
                PngError& err) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, on_png_error, on_png_warning);
    if (!png) {
        std::snprintf(err.message, sizeof err.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // png and info are set before setjmp and not changed after it, so both still hold their values
    // when an error jumps back here.
    if (!info || setjmp(err.jump)) {
        if (!info) std::snprintf(err.message, sizeof err.message, "out of memory");
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, &out, write_to_file, flush_nothing);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Widening r to size_t keeps the row offset from wrapping in unsigned arithmetic.
    for (unsigned r = 0; r < height; ++r) png_write_row(png, pixels + size_t{r} * width);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool prepare_screen_dir(const std::string& dir, std::string* error) {
    if (dir.empty()) return fail(error, "--screens wants a directory name");
    std::vector<std::string> made;
    // A refused directory leaves none of the folders made for it behind.
    auto refuse = [&](const std::string& why) {
        for (auto d = made.rbegin(); d != made.rend(); ++d) rmdir(d->c_str());
        return fail(error, why);
    };
    std::string why;
    if (!is_directory(dir) && !make_dirs(dir, made, &why)) return refuse(why);
    // A file can be made there.
    std::string probe = dir + "/.screen-probe.XXXXXX";
    std::vector<char> buf(probe.begin(), probe.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd < 0) return refuse(dir + ": cannot create files in it: " + std::strerror(errno));
    close(fd);
    unlink(buf.data());
    return true;
}

std::string screen_name(size_t index, size_t count) {
    int digits = 2;
    // The width follows the count: 99 screens give two digits and 100 give three, so screen 7 of
    // 150 is screen-007.png and the names of a run sort in order.
    for (size_t c = count; c >= 100; c /= 10) ++digits;
    char name[40];
    std::snprintf(name, sizeof name, "screen-%0*zu.png", digits, index);
    return name;
}

bool write_screen_png(sim::AtomicFile& out, const sim::St7585::Screen& screen, unsigned scale,
                      std::string* error) {
    // The vector stays in this frame, outside the ones a libpng error jumps over, so it is still
    // destroyed normally.
    const std::vector<uint8_t> pixels = screen.grey(scale);
    PngError err{};
    if (!encode_png(out, pixels.data(), sim::St7585::WIDTH * scale, sim::St7585::HEIGHT * scale,
                    err)) {
        std::string why = out.path() + ": cannot write the picture: " + err.message;
        out.discard();
        return fail(error, why);
    }
    return out.finish(error);
}

bool is_screen_path(const std::string& dir, const std::string& path, std::string* link,
                    bool* hard) {
    if (link) link->clear();
    if (hard) *hard = false;
    const std::string target = sim::save_target(path);
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    if (is_screen_name(target.c_str() + (slash == std::string::npos ? 0 : slash + 1)) &&
        sim::same_target(folder, dir)) {
        return true;
    }
    // A screen that is a link: the run writes through it. Or one that is
    // the file itself by another name: the run replaces or removes that name.
    for (const std::string& name : screen_names(dir)) {
        const std::string screen = dir + "/" + name;
        if (sim::same_target(screen, path)) {
            if (link) *link = screen;
            struct stat st;
            if (hard) *hard = lstat(screen.c_str(), &st) == 0 && !S_ISLNK(st.st_mode);
            return true;
        }
    }
    return false;
}

bool screens_apart(const std::string& dir, std::string* error) {
    const std::string folder = sim::resolved_path(dir);
    std::map<std::string, std::string> first;  // target -> the first name that leads to it
    for (const std::string& name : screen_names(dir)) {
        const std::string target = sim::resolved_path(sim::save_target(dir + "/" + name));
        const size_t slash = target.rfind('/');
        std::string other;
        if (target.compare(0, slash, folder) == 0 && slash == folder.size() &&
            is_screen_name(target.c_str() + slash + 1) && target.substr(slash + 1) != name) {
            other = target.substr(slash + 1);  // another screen's own name
        } else if (!first.emplace(target, name).second) {
            other = first[target];
        }
        if (other.empty()) continue;
        const std::string a = dir + "/" + std::min(name, other);
        const std::string b = dir + "/" + std::max(name, other);
        return fail(error, a + " and " + b + " lead to one file: the run would write one "
                           "screen over the other or remove one it wrote; give each screen a "
                           "file of its own or give another --screens directory");
    }
    return true;
}

bool made_with_screen_dir(const std::string& dir, const std::string& path) {
    const std::string target = sim::save_target(path);
    const size_t slash = target.rfind('/');
    if (slash == std::string::npos) return false;  // the current directory exists
    return made_by_screen_dir(dir, target.substr(0, slash + 1));
}

bool is_made_screen_dir(const std::string& dir, const std::string& path) {
    return made_by_screen_dir(dir, sim::save_target(path));
}

std::vector<ScreenNotRemoved> remove_earlier_screens(const std::string& dir, size_t count) {
    std::set<std::string> this_run;
    for (size_t i = 1; i <= count; ++i) this_run.insert(screen_name(i, count));
    std::vector<ScreenNotRemoved> kept;
    for (const std::string& name : screen_names(dir)) {
        if (this_run.count(name)) continue;
        const std::string path = dir + "/" + name;
        if (unlink(path.c_str()) != 0) {
            kept.push_back({path, path + ": cannot remove an earlier run's screen: " +
                                      std::strerror(errno)});
        }
    }
    return kept;
}

}  // namespace emu
