/*
 * Maps the 256 MiB DRAM window as anonymous memory without reserving swap, either at its own
 * address in a 32-bit process or wherever the kernel chooses.
 */
#include "sim/dram.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace sim {

uint8_t* map_dram_in_place() {
    static uint8_t* mapped = nullptr;
    if (mapped) return mapped;
    if (sizeof(void*) != 4) {
        std::fprintf(stderr, "sim: DRAM can be mapped in place only in a 32-bit process\n");
        return nullptr;
    }
    void* want = reinterpret_cast<void*>(static_cast<uintptr_t>(DRAM_BASE));
    void* p = mmap(want, DRAM_SIZE, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    // A kernel that does not know the no-replace flag takes the address as a hint and may map
    // elsewhere, so the result is compared and a stray mapping released.
    if (p != want) {
        std::fprintf(stderr, "sim: cannot map DRAM at 0x%08x: %s\n", DRAM_BASE,
                     p == MAP_FAILED ? std::strerror(errno) : "address taken");
        if (p != MAP_FAILED) munmap(p, DRAM_SIZE);
        return nullptr;
    }
    mapped = static_cast<uint8_t*>(p);
    return mapped;
}

uint8_t* allocate_dram() {
    void* p = mmap(nullptr, DRAM_SIZE, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

}  // namespace sim
