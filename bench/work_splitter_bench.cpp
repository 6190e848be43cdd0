// Overhead of the work splitter on an empty body: thread creation, block copies, joins.
#include <benchmark/benchmark.h>

#include "foundation/work_splitter.h"

namespace {

struct Block {
  vt::WorkBlockHeader h;
};

void* empty_body(void* p) {
  benchmark::DoNotOptimize(p);
  return nullptr;
}

void BM_DivideWorkEmptyBody(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  Block b{};
  for (auto _ : state) vt::DivideWork(0, 4000, threads, empty_body, &b, sizeof b);
}
BENCHMARK(BM_DivideWorkEmptyBody)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(32)->UseRealTime();

}  // namespace
