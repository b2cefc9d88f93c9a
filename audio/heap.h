// The plugin's two heap blocks (a HandlerInstance, a file copy) are taken and
// given back only through these functions, which call std::calloc,
// std::malloc and std::free. The one seam exists so that tests can fail or
// count allocations: when heapHooks is non-null its functions are called
// instead. It is null in production and nothing in the plugin sets it.
// It sits with the player, the lowest layer that allocates, so that instance
// creation above reaches it without the player reaching up.
#ifndef QV_AUDIO_HEAP_H
#define QV_AUDIO_HEAP_H

#include <cstddef>

struct HeapHooks {
  // Returns a block of `size` bytes, zero-filled when `zeroed`, or null.
  void* (*allocate)(std::size_t size, bool zeroed);
  // Gives back a block from `allocate`; null is allowed.
  void (*release)(void* block);
};

extern HeapHooks* heapHooks;

void* HeapAllocateZeroed(std::size_t size);
void* HeapAllocate(std::size_t size);
void HeapRelease(void* block);

#endif
