#pragma once
// Trace call sites:
//
//   TRACE_EVENT(UsbLan, 13, L"\\\\.\\UsbLan", error);
//
// names an event of the catalogue (diagnostics/catalogue/*.events) by group and number.
// The flag and the argument kinds come from the catalogue; a wrong argument count or kind
// does not compile. While the provider is disabled a site costs one pointer comparison and
// one bit test: arguments are evaluated and encoded only after the test passes.
#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <tuple>

#include "DriverInstall/USBInstallService/diagnostics/TraceArgs.h"
#include "DriverInstall/USBInstallService/diagnostics/TraceGroups.h"

namespace diag {

// The provider's control record, one per process.
struct TraceControlRecord {
  std::atomic<const TraceControlRecord*> initialised{nullptr};
  std::atomic<std::uint64_t> registration{0};
  std::atomic<std::uint64_t> logger{0};
  std::atomic<std::uint8_t> level{0};
  std::atomic<std::uint32_t> flags{0};
};
extern TraceControlRecord g_traceControl;

inline bool TraceOn(std::uint32_t flag) {
  return g_traceControl.initialised.load(std::memory_order_relaxed) == &g_traceControl &&
         (g_traceControl.flags.load(std::memory_order_relaxed) & flag) != 0;
}

// Catalogue entries become specialisations of TraceEventDef; an event that is not in the
// catalogue has no definition, and one declared twice is a redefinition.
template <TraceGroup G, std::uint16_t N>
struct TraceEventDef;

#define EVENT(G, N, FLAG, TEXT, ...)                   \
  template <>                                          \
  struct TraceEventDef<TraceGroup::G, N> {             \
    static constexpr std::uint32_t flag = FLAG;        \
    using Args = TraceArgs<__VA_ARGS__>;               \
  };
#include "TraceCatalogue.inc"
#undef EVENT

void SendTraceMessage(TraceGroup group, std::uint16_t number, std::span<const platform::TraceArgument> args);

template <TraceGroup G, std::uint16_t N, typename... Kinds, typename... Values>
void EmitWithKinds(TraceArgs<Kinds...>, const Values&... values) {
  static_assert(sizeof...(Kinds) == sizeof...(Values), "argument count differs from the trace catalogue");
  const std::tuple<ArgEncoder<Kinds>...> encoded{values...};
  const auto args = std::apply(
      [](const auto&... e) { return std::array<platform::TraceArgument, sizeof...(Kinds)>{e.Arg()...}; }, encoded);
  SendTraceMessage(G, N, args);
}

template <TraceGroup G, std::uint16_t N, typename... Values>
void EmitEvent(const Values&... values) {
  EmitWithKinds<G, N>(typename TraceEventDef<G, N>::Args{}, values...);
}

}  // namespace diag

#define TRACE_EVENT(group, number, ...)                                                                   \
  do {                                                                                                    \
    if (::diag::TraceOn(::diag::TraceEventDef<::diag::TraceGroup::group, number>::flag))                 \
      ::diag::EmitEvent<::diag::TraceGroup::group, number>(__VA_ARGS__);                                  \
  } while (0)
