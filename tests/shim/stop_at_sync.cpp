// Preloaded (LD_PRELOAD) into a program that a test starts, so that the test
// can act while the program saves its outputs: the program's first fsync()
// stops the whole process with SIGSTOP before the file is synced, and goes
// on, syncing it, once the process is continued. The program saves through
// temporary files, each synced before any is renamed into place, so the stop
// comes after the first temporary file is written in full and before any
// output is in place. The test sees the stop with waitpid(WUNTRACED).
#include <dlfcn.h>
#include <signal.h>

extern "C" int fsync(int fd) {
    using Fsync = int (*)(int);
    static Fsync real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    static bool stopped = false;
    if (!stopped) {
        stopped = true;
        raise(SIGSTOP);
    }
    return real ? real(fd) : -1;
}
