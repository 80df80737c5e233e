/*
 * Renders the trace catalogue as TMF text, one in-memory file per group that has events. For each
 * event, GenerateTmf cuts the format text at the holes that Placeholders finds, and TmfItemOf
 * turns each hole's conversion into an item type and a specifier. Nothing is written to disk here;
 * the caller gets the contents keyed by file name.
 */
#include "tools/tracefmt/TmfWriter.h"

#include "platform/types.h"
#include "tools/tracefmt/TraceCatalogueTable.h"

namespace tracefmt {

// The item type carries the argument's width, so "hhu" and "ws" need only the plain specifiers "u"
// and "s". A conversion outside the list yields ItemUnknown instead of an error.
TmfItem TmfItemOf(const std::string& c) {
  if (c == "d") return {"ItemLong", "d"};
  if (c == "u") return {"ItemULong", "u"};
  if (c == "x") return {"ItemULongX", "x"};
  if (c == "I64d") return {"ItemLongLong", "I64d"};
  if (c == "I64u") return {"ItemULongLong", "I64u"};
  if (c == "I64x") return {"ItemULongLongX", "I64x"};
  if (c == "hhu") return {"ItemUChar", "u"};
  if (c == "s") return {"ItemString", "s"};
  if (c == "ws") return {"ItemWString", "s"};
  return {"ItemUnknown", "s"};
}

std::map<std::string, std::string> GenerateTmf() {
  std::map<std::string, std::string> files;
  for (std::size_t g = 0; g < diag::kTraceGroupCount; ++g) {
    const auto group = static_cast<diag::TraceGroup>(g);
    const std::string guid = platform::GuidToString(diag::MessageGuid(group));
    const std::string name(diag::GroupName(group));
    std::string out = "// PDB:  ArdenCardPrinterUSBInstall\n";
    out += "// PDB:  Generated from the trace catalogue [tracegen]\n";
    out += guid + " ArdenCardPrinterUSBInstall // SRC=" + name + " MJ= MN=\n";
    bool any = false;
    for (const auto& e : Catalogue()) {
      if (e.group != group) continue;
      any = true;
      std::string text;
      std::string items;
      std::size_t from = 0;
      const auto holes = Placeholders(e.text);
      for (std::size_t i = 0; i < holes.size(); ++i) {
        const auto item = TmfItemOf(holes[i].conversion);
        // The index ties a hole to its item line. It starts at 10 while the Arg names start at 1:
        // "open %ws: %d" becomes "open %10!s!: %11!d!", described by Arg1 and Arg2.
        const std::string index = std::to_string(10 + i);
        text += e.text.substr(from, holes[i].position - from) + "%" + index + "!" + item.spec + "!";
        from = holes[i].position + holes[i].length;
        items += "Arg" + std::to_string(i + 1) + ", " + item.type + " -- " + index + "\n";
      }
      text += e.text.substr(from);
      out += "#typev " + name + "_" + std::to_string(e.number) + " " + std::to_string(e.number) + " \"%0" + text +
             "\" //   LEVEL=TRACE_LEVEL_NONE FLAGS=" + FlagName(e.flag) + " FUNC=" + name + "\n";
      out += "{\n" + items + "}\n";
    }
    if (any) files[guid + ".tmf"] = out;
  }
  return files;
}

}  // namespace tracefmt
