// server/pattern/regex_hooks.cpp -- the host's hooks into the pattern engine: the error routine,
// the progress check, the allocator (malloc/free until the host installs its own), and rxFree.
#include <stdlib.h>

#include "server/pattern/regex.h"
#include "server/pattern/regex_internal.h"

namespace {

void* heapAlloc(size_t size, const char*, int) { return malloc(size); }
void heapRelease(void* block, const char*, int) { free(block); }

PatternErrorHook errorHook = nullptr;
PatternTickHook tickHook = nullptr;
PatternAllocFn allocHook = heapAlloc;
PatternReleaseFn releaseHook = heapRelease;

}  // namespace

void setPatternErrorHook(PatternErrorHook hook) { errorHook = hook; }

void setPatternTickHook(PatternTickHook hook) { tickHook = hook; }

int rxHostTick() { return tickHook != nullptr ? tickHook() : 0; }

void setPatternAllocator(PatternAllocFn alloc, PatternReleaseFn release) {
  if (alloc == nullptr || release == nullptr) {
    allocHook = heapAlloc;
    releaseHook = heapRelease;
    return;
  }
  allocHook = alloc;
  releaseHook = release;
}

void rxReportError(const char* message) {
  if (errorHook != nullptr) errorHook(message);
}

void* rxAlloc(size_t size, const char* file, int line) { return allocHook(size, file, line); }

void rxRelease(void* block, const char* file, int line) {
  if (block != nullptr) releaseHook(block, file, line);
}

void rxFree(RxProgram* program) { RX_RELEASE(program); }
