// ToXml and FromXml on a full record with the Linux DOM, and FromXml against the size of
// hostile documents (many entries, deep nesting): the cost must grow with the size, no faster.
#include <benchmark/benchmark.h>

#include <string>

#include "common/PrinterInfo.h"
#include "common/PrinterInfoFacts.h"
#include "platform/sim/machine.h"

namespace {

void Fill(PrinterInfo& info) {
  int n = 1;
  for (const auto& fact : printerinfo::DocumentOrder()) {
    if (fact.kind == printerinfo::FactKind::Number) info.*fact.number = n++ * 37;
    if (fact.kind == printerinfo::FactKind::Text) info.*fact.text = std::wstring(fact.name) + L" value";
  }
  info.PrinterStatus = 2;
  info.RibbonSequence = {L"YMCKO", L"KO", L"YMCKT"};
}

void BM_ToXmlFullRecord(benchmark::State& state) {
  sim::Machine machine;
  PrinterInfo info;
  Fill(info);
  for (auto _ : state) benchmark::DoNotOptimize(info.ToXml());
}
BENCHMARK(BM_ToXmlFullRecord)->Unit(benchmark::kMicrosecond);

void BM_FromXmlFullRecord(benchmark::State& state) {
  sim::Machine machine;
  PrinterInfo source;
  Fill(source);
  const std::wstring text = source.ToXml().value();
  state.SetBytesProcessed(0);
  for (auto _ : state) {
    PrinterInfo info;
    info.FromXml(text);
    benchmark::DoNotOptimize(info.MessageNumber);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size() * 2));
}
BENCHMARK(BM_FromXmlFullRecord)->Unit(benchmark::kMicrosecond);

// A count as large as the entries present, each entry looked up by name.
void BM_FromXmlRibbonEntries(benchmark::State& state) {
  sim::Machine machine;
  const auto entries = static_cast<std::size_t>(state.range(0));
  std::wstring text = L"<PrinterInfo><RibbonSequenceNumber>" + std::to_wstring(entries) + L"</RibbonSequenceNumber>";
  for (std::size_t i = 0; i < entries; ++i) {
    const std::wstring name = printerinfo::RibbonSequenceEntryName(i);
    text += L"<" + name + L">YMCKO</" + name + L">";
  }
  text += L"</PrinterInfo>";
  for (auto _ : state) {
    PrinterInfo info;
    info.FromXml(text);
    benchmark::DoNotOptimize(info.RibbonSequence.size());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FromXmlRibbonEntries)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Unit(benchmark::kMillisecond)->Complexity();

void BM_FromXmlDeepNesting(benchmark::State& state) {
  sim::Machine machine;
  const auto depth = static_cast<std::size_t>(state.range(0));
  std::wstring text = L"<PrinterInfo>";
  for (std::size_t i = 0; i < depth; ++i) text += L"<PrinterModel>";
  text += L"x";
  for (std::size_t i = 0; i < depth; ++i) text += L"</PrinterModel>";
  text += L"</PrinterInfo>";
  for (auto _ : state) {
    PrinterInfo info;
    info.FromXml(text);
    benchmark::DoNotOptimize(info.PrinterModel);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FromXmlDeepNesting)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
