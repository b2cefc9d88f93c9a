// The heap double: the plugin's heap seam (audio/heap.h) served by the C heap
// while every request is observed, and a chosen request (or every request
// from a chosen one on) fails. Shared by the unit, fault and fuzz programs.
#ifndef QV_TESTS_SUPPORT_TEST_HEAP_H
#define QV_TESTS_SUPPORT_TEST_HEAP_H

#include <cstddef>
#include <functional>
#include <vector>

namespace test_heap {

struct Heap {
  std::vector<std::size_t> requests;  // sizes asked for, in order
  std::vector<bool> zeroed;           // whether each request asked for zero-filled memory
  int failAt = -1;                    // the request with this index fails
  int failFrom = -1;                  // the request with this index and every later one fail
  long live = 0;                      // blocks handed out and not yet given back
  long releasedUnknown = 0;           // releases with no block live
  // Called inside every request, before it is served: the moment between
  // taking a file's size and reading it, for the load's file copy.
  std::function<void(std::size_t)> onRequest;
};

// The double's record, fresh at each Install.
Heap& Current();
// Puts the double into the seam, with a fresh record whose request `failAt`
// (counting from 0) fails.
void Install(int failAt = -1);
// Takes it out again: the plugin uses the C heap directly.
void Remove();
// Drops the record of the requests so far (and any request set to fail);
// the blocks still live stay counted. For long runs such as a fuzzer's.
void ForgetRequests();

}  // namespace test_heap

#endif
