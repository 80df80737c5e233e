/*
 * Builds the trace catalogue in memory and interprets the format texts of its entries. Build
 * expands the EVENT entries of TraceCatalogue.inc into a vector, which Catalogue keeps and Find
 * searches. Placeholders and ConversionFits do not touch that vector: they work on a text or a
 * conversion handed to them.
 */
#include "tools/tracefmt/TraceCatalogueTable.h"

#include "DriverInstall/USBInstallService/diagnostics/TraceArgs.h"

namespace tracefmt {

namespace {
using diag::TRACE_DETAIL;
using diag::TRACE_MAIN;
using diag::TRACE_VERBOSE;
using diag::TRACE_WARNING;
using diag::Bool;
using diag::I32;
using diag::NStr;
using diag::U64;
using diag::WStr;

template <typename K>
constexpr ArgKind KindOf() {
  if constexpr (std::is_same_v<K, I32>) return ArgKind::I32;
  if constexpr (std::is_same_v<K, U64>) return ArgKind::U64;
  if constexpr (std::is_same_v<K, Bool>) return ArgKind::Bool;
  if constexpr (std::is_same_v<K, NStr>) return ArgKind::NStr;
  if constexpr (std::is_same_v<K, WStr>) return ArgKind::WStr;
}

template <typename... Ks>
std::vector<ArgKind> KindsOf() {
  return {KindOf<Ks>()...};
}

std::vector<EventDescription> Build() {
  std::vector<EventDescription> events;
// The types listed after TEXT become the kinds, in argument order; an event without arguments gets
// an empty vector.
#define EVENT(G, N, FLAG, TEXT, ...) events.push_back({diag::TraceGroup::G, N, FLAG, TEXT, KindsOf<__VA_ARGS__>()});
#include "TraceCatalogue.inc"
#undef EVENT
  return events;
}
}  // namespace

const std::vector<EventDescription>& Catalogue() {
  // Built on the first call and never changed afterwards, so the pointers that Find hands out stay
  // valid.
  static const std::vector<EventDescription> events = Build();
  return events;
}

const EventDescription* Find(diag::TraceGroup group, std::uint16_t number) {
  for (auto& e : Catalogue())
    if (e.group == group && e.number == number) return &e;
  return nullptr;
}

// Compares the whole value, so several flags combined give TRACE_UNKNOWN.
std::string FlagName(std::uint32_t flag) {
  switch (flag) {
    case diag::TRACE_MAIN: return "TRACE_MAIN";
    case diag::TRACE_WARNING: return "TRACE_WARNING";
    case diag::TRACE_DETAIL: return "TRACE_DETAIL";
    case diag::TRACE_VERBOSE: return "TRACE_VERBOSE";
  }
  return "TRACE_UNKNOWN";
}

std::vector<Placeholder> Placeholders(const std::string& text) {
  static const char* kConversions[] = {"I64u", "I64x", "I64d", "hhu", "ws", "d", "u", "x", "s"};
  std::vector<Placeholder> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // Stepping over both signs makes "%%d" a literal percent followed by a d, not a placeholder.
    if (i + 1 < text.size() && text[i + 1] == '%') {
      ++i;
      continue;
    }
    for (const char* c : kConversions) {
      std::string conv(c);
      if (text.compare(i + 1, conv.size(), conv) == 0) {
        // The length includes the percent sign: "a %ws" gives position 2 and length 3. Afterwards
        // i rests on the conversion's last character, and the loop's own step moves past it.
        out.push_back({i, conv.size() + 1, conv});
        i += conv.size();
        break;
      }
    }
  }
  return out;
}

bool ConversionFits(const std::string& c, ArgKind kind) {
  switch (kind) {
    case ArgKind::I32: return c == "d" || c == "u" || c == "x";
    case ArgKind::U64: return c == "I64u" || c == "I64x" || c == "I64d";
    case ArgKind::Bool: return c == "hhu";
    case ArgKind::NStr: return c == "s";
    case ArgKind::WStr: return c == "ws";
  }
  return false;
}

}  // namespace tracefmt
