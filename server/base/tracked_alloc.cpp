// server/base/tracked_alloc.cpp -- block records, hold-back of released blocks, leak report.
#include "server/base/tracked_alloc.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "server/base/debug.h"
#include "server/base/names.h"

namespace {

// Keeps a list of block records while the malloc debug level is on, and makes plain heap calls
// when it is off. An allocation goes through allocate, which logs it and has recordBlock put a
// record at the list head. A release goes to dropBlock, which marks the record and keeps the
// memory until enough later releases have aged it. reportLeaks walks the same list for blocks
// still live. The list has no lock, so calls must not overlap between threads.
enum { SOURCE_NAME_SIZE = 40, HOLD_BACK_RELEASES = 500 };
enum BlockStatus : int { BLOCK_LIVE = 1, BLOCK_RELEASED = 2 };

// One tracked block, kept outside the block itself so that the caller's memory has no header. The
// free fields are filled at release and let a second release name the place of the first.
struct BlockRecord {
  char file[SOURCE_NAME_SIZE];
  char freeFile[SOURCE_NAME_SIZE];
  int line;
  int freeLine;
  int kind;
  int status;
  // Releases seen since this block was released; stays 0 while the block is live.
  int age;
  void* address;
  unsigned int size;
  BlockRecord* next;
};

// The recorded blocks, newest first. Statements on several threads allocate at once: the list is
// only touched under blockListLock, so the records and the leak report stay exact.
BlockRecord* blockList = nullptr;
std::mutex blockListLock;

const char* const KIND_NAMES[] = {"ERROR : Unknown block tag", "malloc()", "mmap()",
                                  "ERROR : Unknown block tag"};

// Kinds outside 0 to 2 map to the last entry, so a bad value such as 7 or -1 cannot index past the
// table.
const char* kindName(int kind) { return KIND_NAMES[(kind >= 0 && kind <= 2) ? kind : 3]; }

// Addresses are printed in full, upper-case hexadecimal.
unsigned long addr(const void* p) { return (unsigned long)(uintptr_t)p; }

// The file part of a source path: the name is what identifies the call, not the build tree.
const char* baseName(const char* path) {
  if (path == nullptr) return "";
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

void recordBlock(const char* file, int line, int kind, void* address, size_t size) {
  BlockRecord* rec = (BlockRecord*)calloc(1, sizeof(BlockRecord));
  if (rec == nullptr) {
    fprintf(stderr, "malloc() : %s\n", strerror(errno));
    return;
  }
  copyName(rec->file, SOURCE_NAME_SIZE, baseName(file));
  rec->line = line;
  rec->kind = kind;
  rec->address = address;
  rec->size = (unsigned int)size;
  rec->status = BLOCK_LIVE;
  std::lock_guard<std::mutex> hold(blockListLock);
  rec->next = blockList;
  blockList = rec;
}

void dropBlock(const char* file, int line, void* address, int kind) {
  std::lock_guard<std::mutex> hold(blockListLock);
  bool found = false;
  BlockRecord* prev = nullptr;
  BlockRecord* rec = blockList;
  while (rec != nullptr) {
    if (rec->status == BLOCK_RELEASED) ++rec->age;
    if (rec->age > HOLD_BACK_RELEASES) {
      BlockRecord* next = rec->next;
      if (prev == nullptr) {
        blockList = next;
      } else {
        prev->next = next;
      }
      if (kind != BLOCK_MMAP) free(rec->address);
      free(rec);
      rec = next;
      continue;
    }
    if (rec->address == address && rec->kind == kind) {
      if (rec->status == BLOCK_LIVE) {
        copyName(rec->freeFile, SOURCE_NAME_SIZE, baseName(file));
        rec->freeLine = line;
        rec->status = BLOCK_RELEASED;
        found = true;
      } else {
        debugPrint(0xffff, "Error: Muliple deallocation\n");
        debugPrint(0xffff, "\t%u bytes at %lX\n", rec->size, addr(rec->address));
        debugPrint(0xffff, "\tAllocated at %s:%d\n", rec->file, rec->line);
        debugPrint(0xffff, "\tDeallocated at %s:%d\n", rec->freeFile, rec->freeLine);
        abort();
      }
    }
    prev = rec;
    rec = rec->next;
  }
  if (!found) debugPrint(0xffff, "Error : drop of unknown memory block (%lX)\n", addr(address));
}

void* allocate(size_t size, bool zeroFill, const char* file, int line) {
  if (size > TRACKED_ALLOC_LIMIT) {
    // Refused before anything is allocated; the caller fails its statement. The request is
    // still logged like any other, with no block (address 0), before the trap line.
    debugPrint(DEBUG_MALLOC, "Allocating %d bytes at %lX (%s:%d)\n", (int)size, 0UL, baseName(file),
               line);
    debugPrint(DEBUG_MALLOC, "Huge malloc trapped!\n");
    return nullptr;
  }
  void* block = malloc(size > 0 ? size : 1);
  if (block != nullptr && zeroFill) memset(block, 0, size);
  if (debugMask & DEBUG_MALLOC) {
    debugPrint(DEBUG_MALLOC, "Allocating %d bytes at %lX (%s:%d)\n", (int)size, addr(block),
               baseName(file), line);
    if (block != nullptr) recordBlock(file, line, BLOCK_MALLOC, block, size);
  }
  return block;
}

}  // namespace

void* trackedMalloc(size_t size, const char* file, int line) {
  return allocate(size, true, file, line);
}

void* trackedMallocRaw(size_t size, const char* file, int line) {
  return allocate(size, false, file, line);
}

void trackedFree(void* block, const char* file, int line) {
  // With the malloc level off a release costs one heap call and one test of the mask.
  if ((debugMask & DEBUG_MALLOC) == 0) {
    // Returned at once, without hold-back or a look at the list.
    free(block);
    return;
  }
  debugPrint(DEBUG_MALLOC, "Freeing address %lX (%s:%d)\n", addr(block), baseName(file), line);
  dropBlock(file, line, block, BLOCK_MALLOC);
}

void reportLeaks(int kind) {
  std::lock_guard<std::mutex> hold(blockListLock);
  int live = 0, ofKind = 0;
  for (BlockRecord* rec = blockList; rec != nullptr; rec = rec->next) {
    if (rec->status == BLOCK_RELEASED) continue;
    ++live;
    if (rec->kind != kind) continue;
    ++ofKind;
    debugPrint(0xffff, "%s leak :-\n", kindName(kind));
    debugPrint(0xffff, "\t%u bytes at %lX\n", rec->size, addr(rec->address));
    debugPrint(0xffff, "\tBlock created at %s:%d\n\n", rec->file, rec->line);
  }
  debugPrint(0xffff, "Found %d leaked blocks of which %d where %s blocks\n", live, ofKind,
             kindName(kind));
}
