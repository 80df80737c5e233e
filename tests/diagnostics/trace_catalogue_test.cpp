// The catalogue, the generated TMF files and the decoder must tell one story.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "DriverInstall/USBInstallService/diagnostics/FileLog.h"
#include "platform/text.h"
#include "tests/support/SimTest.h"
#include "tools/tracefmt/TmfWriter.h"
#include "tools/tracefmt/TraceCatalogueTable.h"

namespace {

using tracefmt::ArgKind;

TEST(TraceCatalogue, EveryEventIsWellFormed) {
  std::set<std::pair<int, int>> seen;
  ASSERT_FALSE(tracefmt::Catalogue().empty());
  for (const auto& e : tracefmt::Catalogue()) {
    SCOPED_TRACE(std::string(diag::GroupName(e.group)) + " " + std::to_string(e.number));
    EXPECT_TRUE(seen.insert({static_cast<int>(e.group), e.number}).second) << "declared twice";
    EXPECT_GE(e.number, 10);
    EXPECT_TRUE(e.flag == 1 || e.flag == 2 || e.flag == 4 || e.flag == 8);
    const auto holes = tracefmt::Placeholders(e.text);
    ASSERT_EQ(holes.size(), e.kinds.size()) << e.text;
    for (std::size_t i = 0; i < holes.size(); ++i)
      EXPECT_TRUE(tracefmt::ConversionFits(holes[i].conversion, e.kinds[i])) << e.text;
  }
}

// Reads the TMF files the build generated and checks every event against the catalogue.
TEST(TraceCatalogue, GeneratedTmfFilesDescribeEveryEvent) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(ARDEN_TMF_DIR)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    files[entry.path().filename().string()] = s.str();
  }
  EXPECT_EQ(files, tracefmt::GenerateTmf()) << "the TMF files in the build are stale";

  const std::regex typev("#typev \\S+ (\\d+) \"%0(.*)\" //.*FLAGS=(\\S+).*");
  const std::regex item("Arg\\d+, (\\w+) -- (\\d+)");
  std::size_t described = 0;
  for (const auto& e : tracefmt::Catalogue()) {
    const std::string file = platform::GuidToString(diag::MessageGuid(e.group)) + ".tmf";
    ASSERT_TRUE(files.count(file)) << file;
    std::istringstream lines(files[file]);
    std::string line;
    bool found = false;
    while (std::getline(lines, line)) {
      std::smatch m;
      if (!std::regex_match(line, m, typev) || std::stoi(m[1]) != e.number) continue;
      found = true;
      EXPECT_EQ(m[3], tracefmt::FlagName(e.flag));
      // Turn %10!x! back into the catalogue's placeholders and compare the texts.
      std::string text = m[2];
      std::getline(lines, line);  // "{"
      std::size_t i = 0;
      while (std::getline(lines, line) && line != "}") {
        std::smatch im;
        ASSERT_TRUE(std::regex_match(line, im, item)) << line;
        const auto holes = tracefmt::Placeholders(e.text);
        ASSERT_LT(i, holes.size());
        EXPECT_EQ(im[1], tracefmt::TmfItemOf(holes[i].conversion).type);
        const std::string tmfHole = "%" + std::string(im[2]) + "!" + tracefmt::TmfItemOf(holes[i].conversion).spec + "!";
        const auto at = text.find(tmfHole);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, tmfHole.size(), "%" + holes[i].conversion);
        ++i;
      }
      EXPECT_EQ(i, e.kinds.size());
      EXPECT_EQ(text, e.text);
    }
    EXPECT_TRUE(found) << diag::GroupName(e.group) << " " << e.number;
    ++described;
  }
  EXPECT_EQ(described, tracefmt::Catalogue().size());
}

// Synthetic argument bytes for every catalogue event decode back to the catalogue's text.
TEST(TraceCatalogue, DecoderRestoresTheCatalogueTexts) {
  for (const auto& e : tracefmt::Catalogue()) {
    std::vector<std::vector<std::uint8_t>> args;
    std::string expected = e.text;
    const auto holes = tracefmt::Placeholders(e.text);
    for (std::size_t i = holes.size(); i-- > 0;) {
      std::string shown;
      std::vector<std::uint8_t> bytes;
      switch (e.kinds[i]) {
        case ArgKind::I32: bytes = {0x2A, 0, 0, 0}; shown = holes[i].conversion == "x" ? "2a" : "42"; break;
        case ArgKind::U64: bytes = {0x2A, 0, 0, 0, 0, 0, 0, 0}; shown = holes[i].conversion == "I64x" ? "2a" : "42"; break;
        case ArgKind::Bool: bytes = {1}; shown = "1"; break;
        case ArgKind::NStr: bytes = {'n', 0}; shown = "n"; break;
        case ArgKind::WStr: bytes = {'w', 0, 0, 0}; shown = "w"; break;
      }
      args.insert(args.begin(), bytes);
      expected.replace(holes[i].position, holes[i].length, shown);
    }
    for (auto p = expected.find("%%"); p != std::string::npos; p = expected.find("%%", p + 1)) expected.erase(p, 1);
    const auto d = tracefmt::Decode(diag::MessageGuid(e.group), e.number, args);
    EXPECT_TRUE(d.known) << d.text;
    EXPECT_EQ(d.text, expected);
    EXPECT_EQ(d.flag, e.flag);
  }
}

class TraceDecodeTest : public SimTest {};

TEST_F(TraceDecodeTest, RecordedEventsDecodeToTheirCatalogueText) {
  StartTrace(0x1);
  machine.faults().Inject("localtime_s", {.times = 1});
  diag::FormatLogTimestamp();
  const auto trace = Trace();
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_TRUE(trace[0].known);
  EXPECT_EQ(trace[0].text, tracefmt::Find(diag::TraceGroup::Utility, 23)->text);
}

TEST(TraceDecode, BytesThatDoNotFitTheCatalogueAreReported) {
  const auto unknown = tracefmt::Decode(diag::MessageGuid(diag::TraceGroup::Utility), 9999, {});
  EXPECT_FALSE(unknown.known);
  const auto extra = tracefmt::Decode(diag::MessageGuid(diag::TraceGroup::Utility), 23, {{1, 2, 3, 4}});
  EXPECT_FALSE(extra.known);
  EXPECT_FALSE(tracefmt::Decode(platform::Guid{}, 23, {}).known);
}

}  // namespace
