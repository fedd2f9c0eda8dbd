#pragma once

namespace tl {

// Hands the heap's free pages back to the system. The C library keeps freed memory for
// reuse, also in the middle of its heaps; after a stay at a large picture size the
// buffers freed on the way down (100 MB and more at 4K) would stay resident for as long
// as the program runs. Cheap enough for an occasional call (it walks the heaps once); a
// no-op with other C libraries.
void ReturnFreedMemory();

// Makes every thread allocate from the one main heap; called first thing in main, before
// any thread starts. Threads otherwise get heaps of their own, and the free top of such a
// heap goes back to the system only once it is larger than the trim threshold, which the
// C library raises to twice the largest block it has given back whole: after 4K pictures
// (25 MB each) a conversion thread's heap kept the room of two of them, 50 MB for as long
// as the program ran, which ReturnFreedMemory cannot reach (it trims the main heap's top).
// The threads that share the heap allocate a few blocks a frame, so they hardly ever wait
// for each other.
void OneHeapForAllThreads();

// The process's resident size in KiB (/proc/self/statm); 0 where it cannot be read.
long ResidentKiB();

}  // namespace tl
