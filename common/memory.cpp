/*
 * Thin wrappers over glibc's heap controls, and a reader of the process's resident memory.
 */
#include "common/memory.h"

#include <unistd.h>

#include <cstdlib>  // defines __GLIBC__ with the GNU C library
#include <fstream>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tl {

void ReturnFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void OneHeapForAllThreads() {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 1);
#endif
}

long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    // The file counts pages: 500 pages of 4096 bytes give 500 * 4 = 2000 KiB.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace tl
