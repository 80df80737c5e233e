// The picture of a run read back as a program reads it: each printer's lane must show the
// marks the final state's readiness table names, at those times, and nothing it does not.
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/simulator/DefaultScenario.h"
#include "tools/simulator/ScenarioLoader.h"
#include "tools/simulator/Timeline.h"
#include "tools/simulator/TimelineSvg.h"

namespace {

using nlohmann::json;

struct SvgMark {
  std::string kind;
  std::uint64_t ms;
};

struct Picture {
  bool parsed = false;
  std::map<std::string, std::vector<SvgMark>> marks;  // by lane
  std::map<std::string, std::string> laneTitles;
};

std::string Attribute(xmlNode* node, const char* name) {
  xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!v) return {};
  std::string s(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return s;
}

void Walk(xmlNode* node, Picture& picture) {
  for (; node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    const std::string kind = Attribute(node, "data-kind");
    const std::string lane = Attribute(node, "data-lane");
    if (!kind.empty())
      picture.marks[lane].push_back({kind, std::stoull(Attribute(node, "data-time-ms"))});
    if (Attribute(node, "class") == "lane-title") {
      xmlChar* text = xmlNodeGetContent(node);
      picture.laneTitles[lane] = reinterpret_cast<const char*>(text);
      xmlFree(text);
    }
    Walk(node->children, picture);
  }
}

Picture Parse(const std::string& svg) {
  Picture picture;
  xmlDoc* doc = xmlReadMemory(svg.data(), static_cast<int>(svg.size()), "run.svg", nullptr, XML_PARSE_NONET);
  if (!doc) return picture;
  xmlNode* root = xmlDocGetRootElement(doc);
  picture.parsed = root && std::string(reinterpret_cast<const char*>(root->name)) == "svg";
  if (root) Walk(root->children, picture);
  xmlFreeDoc(doc);
  return picture;
}

json RunText(const std::string& text) { return simulator::RunScenario(simulator::LoadScenario(text), nullptr); }

json ScenarioFile(const std::string& file) {
  std::ifstream in(std::string(ARDEN_SCENARIO_DIR) + "/" + file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

std::vector<SvgMark> Of(const std::vector<SvgMark>& marks, const std::string& kind) {
  std::vector<SvgMark> out;
  for (const auto& m : marks)
    if (m.kind == kind) out.push_back(m);
  return out;
}

// Each readiness row is a lane whose plug, queue-ready and pass-end marks are the row's.
void ExpectLanesMatchReadiness(const json& state, const Picture& picture) {
  ASSERT_TRUE(picture.parsed);
  const auto& rows = state["readiness"];
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const json& row = rows[i];
    const std::string lane = "printer-" + std::to_string(i);
    SCOPED_TRACE(lane + " " + row.dump());
    ASSERT_TRUE(picture.laneTitles.contains(lane));
    EXPECT_NE(picture.laneTitles.at(lane).find(row["serial"].get<std::string>()), std::string::npos);
    const auto& marks = picture.marks.count(lane) ? picture.marks.at(lane) : std::vector<SvgMark>{};
    const auto plugs = Of(marks, "plug");
    ASSERT_EQ(plugs.size(), 1u);
    EXPECT_EQ(plugs[0].ms, row["pluggedMs"].get<std::uint64_t>());
    const auto ready = Of(marks, "queue-ready");
    if (row["queueOpenedMs"].is_null()) {
      EXPECT_TRUE(ready.empty());
    } else {
      ASSERT_EQ(ready.size(), 1u);
      EXPECT_EQ(ready[0].ms, row["queueOpenedMs"].get<std::uint64_t>());
    }
    const auto provisioned = Of(marks, "pass-provisioned");
    const auto failed = Of(marks, "pass-failed");
    if (row["pass"].is_null()) {
      EXPECT_TRUE(provisioned.empty() && failed.empty());
    } else {
      const auto& ends = row["pass"] == "provisioned" ? provisioned : failed;
      EXPECT_EQ(provisioned.size() + failed.size(), 1u);
      ASSERT_EQ(ends.size(), 1u);
      EXPECT_EQ(ends[0].ms, row["passEndedMs"].get<std::uint64_t>());
    }
  }
  EXPECT_FALSE(picture.laneTitles.contains("printer-" + std::to_string(rows.size())));
}

TEST(TimelineSvg, TheBuiltInRunShowsEachPassInOrderAndTheServicesStates) {
  const json state = RunText(simulator::DefaultScenarioText());
  const Picture picture = Parse(simulator::RenderTimelineSvg(state, "built-in"));
  ExpectLanesMatchReadiness(state, picture);
  ASSERT_EQ(state["readiness"].size(), 2u);
  for (const char* lane : {"printer-0", "printer-1"}) {
    SCOPED_TRACE(lane);
    const auto& marks = picture.marks.at(lane);
    // A new printer reaches every milestone, one after another.
    std::uint64_t last = 0;
    for (const char* kind : {"plug", "port", "values", "queue-ready", "post-install", "pass-provisioned"}) {
      const auto found = Of(marks, kind);
      ASSERT_EQ(found.size(), 1u) << kind;
      EXPECT_GE(found[0].ms, last) << kind;
      last = found[0].ms;
    }
    // An address the driver knew at the plug is marked then; one the pass had to wait for
    // (printer-1's adapter resets first) is marked with the values it went into, after the port.
    const auto address = Of(marks, "address");
    ASSERT_EQ(address.size(), 1u);
    EXPECT_GE(address[0].ms, Of(marks, "plug")[0].ms);
    EXPECT_LE(address[0].ms, Of(marks, "values")[0].ms);
    EXPECT_TRUE(Of(marks, "fault").empty());
  }
  // One segment per state the service went through, from its first report of it (a start's
  // check points are one segment).
  std::vector<std::pair<std::string, std::uint64_t>> drawn, reported;
  for (const auto& m : picture.marks.at("service")) drawn.emplace_back(m.kind, m.ms);
  for (const auto& r : state["statusReports"]) {
    const std::string kind = "service-" + r["state"].get<std::string>();
    if (reported.empty() || reported.back().first != kind) reported.emplace_back(kind, r["timeMs"].get<std::uint64_t>());
  }
  EXPECT_EQ(drawn, reported);
  EXPECT_EQ(reported.size(), 4u);
}

// A pass that fails: no queue, a failed end, and the injected fault on that printer's lane.
TEST(TimelineSvg, AFailedPassShowsTheFaultOnItsLane) {
  const json state = RunText(ScenarioFile("port-creation-fails.json").dump());
  ASSERT_EQ(state["readiness"][0]["pass"], "failed");
  const Picture picture = Parse(simulator::RenderTimelineSvg(state, "port fails"));
  ExpectLanesMatchReadiness(state, picture);
  const auto faults = Of(picture.marks.at("printer-0"), "fault");
  ASSERT_EQ(faults.size(), state["faultsStruck"].size());
  EXPECT_GE(faults[0].ms, state["readiness"][0]["pluggedMs"].get<std::uint64_t>());
  EXPECT_TRUE(Of(picture.marks.at("printer-0"), "port").empty());
}

// The later attempts after a failed pass are marked on the printer's lane, each at its
// start, after the failed pass that caused them; the re-plug's lane has none of them.
TEST(TimelineSvg, LaterAttemptsAreMarkedOnTheirPrintersLane) {
  json scenario = ScenarioFile("retry-after-transient-failure.json");
  scenario["machine"]["faults"][0]["times"] = 2;
  scenario["timeline"].back()["at"] = 200000;
  const json state = RunText(scenario.dump());
  const Picture picture = Parse(simulator::RenderTimelineSvg(state, "retries"));
  ExpectLanesMatchReadiness(state, picture);
  const auto retries = Of(picture.marks.at("printer-0"), "retry");
  ASSERT_EQ(retries.size(), 2u);
  const std::uint64_t failedAt = state["readiness"][0]["passEndedMs"].get<std::uint64_t>();
  EXPECT_GE(retries[0].ms, failedAt + 15000);
  EXPECT_GE(retries[1].ms, retries[0].ms + 60000);
}

// Titles and texts from a scenario reach the picture escaped: it stays well-formed.
TEST(TimelineSvg, TextIsEscaped) {
  const json state = RunText(ScenarioFile("provisioned-before.json").dump());
  const Picture picture = Parse(simulator::RenderTimelineSvg(state, "a <b> & \"c\""));
  ExpectLanesMatchReadiness(state, picture);
}

}  // namespace
