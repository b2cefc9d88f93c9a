/*
 * Defines the C allocation functions in the program itself, so that each allocating call adds one
 * to a shared counter and goes on to glibc. Callers read Count() before and after a stretch of
 * code and subtract. Releases are forwarded uncounted.
 */
#include "bench/plugin/alloc_counter.h"

#include <atomic>
#include <cstddef>

// glibc's own allocator entry points, which the interposers below forward to.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {
// Constant-initialised, so it is ready for allocations made before main; relaxed order suffices
// for a bare tally.
std::atomic<std::uint64_t> allocations{0};
}

namespace alloc_counter {
std::uint64_t Count() { return allocations.load(std::memory_order_relaxed); }
}  // namespace alloc_counter

extern "C" {

void* malloc(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) {
  // Counted per call, even when the block is resized in place or the request fails.
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(block, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  void* block = __libc_memalign(alignment, size);
  // On failure *out keeps its old value.
  if (block == nullptr) return 12;  // ENOMEM
  *out = block;
  return 0;
}

void free(void* block) { __libc_free(block); }

}  // extern "C"
