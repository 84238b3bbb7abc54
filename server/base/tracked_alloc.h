// server/base/tracked_alloc.h -- the engine's allocation calls, carrying the caller's position.
//
// With the "malloc" debug level off these are thin heap wrappers. With it on every block is
// recorded, a released block is held back until 500 further releases have passed so that a
// second release of it is caught (the process aborts), and reportLeaks lists the live blocks.
// Requests above TRACKED_ALLOC_LIMIT bytes are refused: no block is returned.
//
// Out of memory, everywhere in the server: an allocation that fails -- a null from these calls,
// std::bad_alloc from a standard container -- fails the statement (or the command) it serves
// with an error line ("Out of memory" unless a more specific line is said) and the server goes
// on. The query entry and the listings catch what a container throws; nothing aborts.
#ifndef NORV_SERVER_BASE_TRACKED_ALLOC_H
#define NORV_SERVER_BASE_TRACKED_ALLOC_H

#include <stddef.h>

enum BlockKind : int { BLOCK_MALLOC = 1, BLOCK_MMAP = 2 };

enum { TRACKED_ALLOC_LIMIT = 1000000 };  // bytes per allocation

// Zero-filled block of `size` bytes, or null when refused or the heap is exhausted.
void* trackedMalloc(size_t size, const char* file, int line);
// The same without the zero fill.
void* trackedMallocRaw(size_t size, const char* file, int line);
// Releases a block obtained from one of the two.
void trackedFree(void* block, const char* file, int line);
// Prints the leak report for `kind` through debugPrint.
void reportLeaks(int kind);

// The usual spellings, passing the caller's source position.
#define NORV_MALLOC(size) trackedMalloc((size), __FILE__, __LINE__)
#define NORV_MALLOC_RAW(size) trackedMallocRaw((size), __FILE__, __LINE__)
#define NORV_FREE(block) trackedFree((block), __FILE__, __LINE__)

#endif
