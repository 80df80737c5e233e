#pragma once
// The message-format description that Windows trace tools (tracefmt, TraceView) read:
// one TMF file per message GUID, named "<guid>.tmf".
#include <map>
#include <string>

namespace tracefmt {
// File name -> content, for every group that has events.
std::map<std::string, std::string> GenerateTmf();
// TMF item type and format specifier for a catalogue conversion ("d" -> ItemLong, "d").
struct TmfItem {
  const char* type;
  const char* spec;
};
TmfItem TmfItemOf(const std::string& conversion);
}  // namespace tracefmt
