// tracegen OUTDIR: writes the TMF files of the trace catalogue into OUTDIR, and checks that
// every format text has one placeholder of the right kind per argument.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tools/tracefmt/TmfWriter.h"
#include "tools/tracefmt/TraceCatalogueTable.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tracegen OUTDIR\n");
    return 2;
  }
  int bad = 0;
  for (const auto& e : tracefmt::Catalogue()) {
    const auto holes = tracefmt::Placeholders(e.text);
    bool fits = holes.size() == e.kinds.size();
    for (std::size_t i = 0; fits && i < holes.size(); ++i) fits = tracefmt::ConversionFits(holes[i].conversion, e.kinds[i]);
    if (!fits) {
      std::fprintf(stderr, "tracegen: %s %u: the placeholders of \"%s\" do not match its arguments\n",
                   std::string(diag::GroupName(e.group)).c_str(), e.number, e.text.c_str());
      ++bad;
    }
  }
  if (bad) return 1;
  std::filesystem::create_directories(argv[1]);
  for (const auto& [name, content] : tracefmt::GenerateTmf()) {
    std::ofstream out(std::filesystem::path(argv[1]) / name, std::ios::binary);
    out << content;
  }
  return 0;
}
