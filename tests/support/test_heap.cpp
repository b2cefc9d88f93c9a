// The heap double behind the plugin's allocation seam: each request is
// recorded, then failed as the record asks or served by the C heap.
#include "tests/support/test_heap.h"

#include <cstdlib>

#include "audio/heap.h"

namespace test_heap {
namespace {

Heap heap;

void* Allocate(std::size_t size, bool zeroed) {
  const int index = static_cast<int>(heap.requests.size());
  heap.requests.push_back(size);
  heap.zeroed.push_back(zeroed);
  if (heap.onRequest) heap.onRequest(size);
  if (index == heap.failAt || (heap.failFrom >= 0 && index >= heap.failFrom)) return nullptr;
  void* block = zeroed ? std::calloc(1, size) : std::malloc(size);
  if (block != nullptr) ++heap.live;
  return block;
}

void Release(void* block) {
  if (block == nullptr) return;
  if (heap.live == 0) ++heap.releasedUnknown;
  --heap.live;
  std::free(block);
}

HeapHooks hooks = {&Allocate, &Release};

}  // namespace

Heap& Current() { return heap; }

void Install(int failAt) {
  heap = Heap{};
  heap.failAt = failAt;
  heapHooks = &hooks;
}

void Remove() { heapHooks = nullptr; }

void ForgetRequests() {
  heap.requests.clear();
  heap.zeroed.clear();
  heap.failAt = -1;
  heap.failFrom = -1;
}

}  // namespace test_heap
