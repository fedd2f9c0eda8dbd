#pragma once

namespace tl {

// Hands the heap's free pages back to the system. The C library keeps freed memory for
// reuse, also in the middle of its heaps and in the arenas of other threads; after a
// stay at a large picture size the buffers freed on the way down (100 MB and more at 4K)
// would stay resident for as long as the program runs. Cheap enough for an occasional
// call (it walks the heaps once); a no-op with other C libraries.
void ReturnFreedMemory();

// The process's resident size in KiB (/proc/self/statm); 0 where it cannot be read.
long ResidentKiB();

}  // namespace tl
