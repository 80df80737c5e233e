#pragma once
// The trace catalogue with its texts, for tools only (TMF generation and the simulator's
// decoder). The service binary never contains these texts.
#include <cstdint>
#include <string>
#include <vector>

#include "DriverInstall/USBInstallService/diagnostics/TraceGroups.h"

namespace tracefmt {

enum class ArgKind { I32, U64, Bool, NStr, WStr };

struct EventDescription {
  diag::TraceGroup group;
  std::uint16_t number;
  std::uint32_t flag;
  std::string text;
  std::vector<ArgKind> kinds;
};

const std::vector<EventDescription>& Catalogue();
const EventDescription* Find(diag::TraceGroup group, std::uint16_t number);
std::string FlagName(std::uint32_t flag);

// A placeholder of a format text: %d %u %x %s %ws %I64u %I64x %hhu (and %% for a percent).
struct Placeholder {
  std::size_t position;  // where it starts in the text
  std::size_t length;
  std::string conversion;  // "d", "ws", ...
};
std::vector<Placeholder> Placeholders(const std::string& text);
// The kind a placeholder formats.
bool ConversionFits(const std::string& conversion, ArgKind kind);

}  // namespace tracefmt
