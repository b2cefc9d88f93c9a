/*
 * Routes each allocation and release by the value heapHooks has at that call.
 */
#include "audio/heap.h"

#include <cstdlib>

HeapHooks* heapHooks = nullptr;

void* HeapAllocateZeroed(std::size_t size) {
  if (heapHooks != nullptr) return heapHooks->allocate(size, true);
  return std::calloc(1, size);
}

void* HeapAllocate(std::size_t size) {
  if (heapHooks != nullptr) return heapHooks->allocate(size, false);
  return std::malloc(size);
}

void HeapRelease(void* block) {
  // A block taken before heapHooks changed would reach the wrong deallocator here.
  if (heapHooks != nullptr) {
    heapHooks->release(block);
    return;
  }
  std::free(block);
}
