// The plugin's own cost: each order (codes 3 to 8) through OnRingEvent and
// the position report through OnMasterEvent, with a sound library that does
// nothing, each counting the heap allocations made while it runs; and
// LoadStreamFile of a 256 MiB file from the page cache beside the bare read
// that any load must do.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/stream_player.h"
#include "bench/plugin/alloc_counter.h"
#include "bench/plugin/bench_file.h"
#include "bench/plugin/bench_host.h"
#include "control/control_message.h"
#include "control/ring_events.h"

namespace {

// One instance with a stream open on a small file, as an order finds it.
// The load's benchmarks end with no stream open, and with their repetitions
// interleaved an order may run after them: the small file is loaded again
// whenever no stream is open.
HandlerInstance* PlayingInstance() {
  static HandlerInstance* instance = bench_host::Plugin().Create();
  if (CurrentStreamPlayer().stream == nullptr) {
    const std::string path = bench_file::Directory() + "/qv_plugin_bench_small.bin";
    bench_file::Prepare(path, 4096);
    ControlMessage load{};
    std::strncpy(load.text, path.c_str(), CTL_TEXT_SIZE - 1);
    bench_host::Plugin().Send(CTL_LOAD, &load);
  }
  return instance;
}

void CountAllocations(benchmark::State& state, std::uint64_t before) {
  const std::uint64_t made = alloc_counter::Count() - before;
  state.counters["heap_allocs"] = static_cast<double>(made);
  state.counters["allocs_per_op"] =
      benchmark::Counter(static_cast<double>(made), benchmark::Counter::kAvgIterations);
}

void BM_Order(benchmark::State& state) {
  HandlerInstance* instance = PlayingInstance();
  if (CurrentStreamPlayer().stream == nullptr) {
    state.SkipWithError("no stream open");
    return;
  }
  const int code = static_cast<int>(state.range(0));
  ControlMessage message{};
  if (code == CTL_FREQUENCY) std::strcpy(message.text, "22050");
  if (code == CTL_SEEK) std::strcpy(message.text, "0.5");
  message.value = 128;
  const std::uint64_t before = alloc_counter::Count();
  for ([[maybe_unused]] auto _ : state) {
    OnRingEvent(instance, nullptr, code, &message);
    benchmark::ClobberMemory();
  }
  CountAllocations(state, before);
  state.SetLabel(code == CTL_FREQUENCY      ? "frequency"
                 : code == CTL_SEEK         ? "seek"
                 : code == CTL_PAUSE_TOGGLE ? "pause toggle"
                 : code == CTL_STOP         ? "stop"
                 : code == CTL_RESTART      ? "restart"
                                            : "volume");
}
BENCHMARK(BM_Order)->DenseRange(CTL_FREQUENCY, CTL_VOLUME);

void BM_Report(benchmark::State& state) {
  HandlerInstance* instance = PlayingInstance();
  if (CurrentStreamPlayer().stream == nullptr) {
    state.SkipWithError("no stream open: the report would skip the position");
    return;
  }
  MasterAccess access = {};  // no host functions: the plugin reads only the first two members
  access.eventCode = HOST_MASTER_EVENT_COMMAND;
  access.eventData = const_cast<char*>("ItemColor 1");
  const std::uint64_t before = alloc_counter::Count();
  for ([[maybe_unused]] auto _ : state) {
    benchmark::DoNotOptimize(OnMasterEvent(instance, &access));
  }
  CountAllocations(state, before);
  state.SetLabel("ItemColor 1 -> Time report through the ring");
}
BENCHMARK(BM_Report);

// The load and its baseline, on the same file in the same run; with
// --benchmark_enable_random_interleaving (as scripts/bench-plugin.sh runs
// them) their repetitions take turns.
void BM_LoadStreamFile(benchmark::State& state) {
  PlayingInstance();
  const std::string path = bench_file::LoadFilePath();
  if (!bench_file::Prepare(path, bench_file::kLoadBytes)) {
    state.SkipWithError("cannot write the 256 MiB file");
    return;
  }
  const std::uint64_t before = alloc_counter::Count();
  for ([[maybe_unused]] auto _ : state) {
    LoadStreamFile(path.c_str());
    if (CurrentStreamPlayer().fileCopy == nullptr) state.SkipWithError("the load gave no copy");
  }
  // The copy and the stdio stream: the count shows that the counter counts.
  CountAllocations(state, before);
  state.SetBytesProcessed(state.iterations() * bench_file::kLoadBytes);
  ReleaseStream();
}
BENCHMARK(BM_LoadStreamFile)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly();

void BM_BareRead(benchmark::State& state) {
  const std::string path = bench_file::LoadFilePath();
  if (!bench_file::Prepare(path, bench_file::kLoadBytes)) {
    state.SkipWithError("cannot write the 256 MiB file");
    return;
  }
  char* previous = nullptr;
  const std::uint64_t before = alloc_counter::Count();
  for ([[maybe_unused]] auto _ : state) {
    // Like the load, the previous copy goes just before the next is made.
    std::free(previous);
    std::int64_t size = 0;
    previous = bench_file::BareRead(path.c_str(), &size);
    if (previous == nullptr) state.SkipWithError("the bare read failed");
  }
  std::free(previous);
  CountAllocations(state, before);
  state.SetBytesProcessed(state.iterations() * bench_file::kLoadBytes);
}
BENCHMARK(BM_BareRead)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
