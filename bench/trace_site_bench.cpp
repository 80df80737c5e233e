// A trace site with the provider disabled must cost about what an empty inline call costs:
// one pointer comparison and one bit test, no argument built.
#include <benchmark/benchmark.h>

#include <string>

#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "DriverInstall/USBInstallService/diagnostics/TraceProvider.h"
#include "platform/sim/etw.h"
#include "platform/sim/machine.h"

namespace diag {
template <>
struct TraceEventDef<TraceGroup::Utility, 9500> {
  static constexpr std::uint32_t flag = TRACE_VERBOSE;
  using Args = TraceArgs<WStr, I32>;
};
}  // namespace diag

namespace {

inline void EmptyInline(const std::wstring& s, int v) { benchmark::DoNotOptimize(s.size() + v); }

void BM_EmptyInlineFunction(benchmark::State& state) {
  const std::wstring path = L"\\\\?\\USB#VID_7C4E&PID_0300#SERIAL#{a5dcbf10}";
  int i = 0;
  for (auto _ : state) {
    EmptyInline(path, ++i);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EmptyInlineFunction);

void BM_TraceSiteDisabled(benchmark::State& state) {
  sim::Machine machine;
  diag::RegisterTraceProvider();
  const std::wstring path = L"\\\\?\\USB#VID_7C4E&PID_0300#SERIAL#{a5dcbf10}";
  int i = 0;
  for (auto _ : state) {
    TRACE_EVENT(Utility, 9500, path, ++i);
    benchmark::DoNotOptimize(i);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TraceSiteDisabled);

void BM_TraceSiteEnabled(benchmark::State& state) {
  sim::Machine machine;
  diag::RegisterTraceProvider();
  machine.Get<sim::Etw>().StartSession(0x8);
  const std::wstring path = L"\\\\?\\USB#VID_7C4E&PID_0300#SERIAL#{a5dcbf10}";
  int i = 0;
  for (auto _ : state) {
    TRACE_EVENT(Utility, 9500, path, ++i);
    if ((i & 0xFFF) == 0) machine.Get<sim::Etw>().ClearEvents();
  }
}
BENCHMARK(BM_TraceSiteEnabled);

}  // namespace
