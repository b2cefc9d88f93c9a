// Counts every heap allocation the process makes (malloc, calloc, realloc,
// aligned allocations, and operator new, which goes through malloc) by
// interposing the C allocator's entry points in the program itself.
#ifndef QV_BENCH_PLUGIN_ALLOC_COUNTER_H
#define QV_BENCH_PLUGIN_ALLOC_COUNTER_H

#include <cstdint>

namespace alloc_counter {

// Allocations since the program started.
std::uint64_t Count();

}  // namespace alloc_counter

#endif
