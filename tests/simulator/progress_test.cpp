// What the simulator tells as a run goes, without the trace: each pass's milestones and the
// Application log entries, checked against the run's own final state (readiness, event log)
// rather than against the lines' own source; and the final state's trace when it keeps only
// its last events.
#include <gtest/gtest.h>

#include "tests/support/CaseName.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/simulator/CommandLine.h"
#include "tools/simulator/DefaultScenario.h"
#include "tools/simulator/ScenarioLoader.h"
#include "tools/simulator/Timeline.h"

namespace {

using nlohmann::json;

std::string ScenarioText(const std::string& file) {
  if (file.empty()) return simulator::DefaultScenarioText();
  std::ifstream in(std::string(ARDEN_SCENARIO_DIR) + "/" + file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ScenarioRun {
  json state;
  std::vector<std::string> progress;
};

ScenarioRun RunIt(const std::string& file, bool trace, std::optional<std::size_t> limit = std::nullopt) {
  ScenarioRun run;
  simulator::RunHooks hooks;
  hooks.traceInProgress = trace;
  hooks.traceLimit = limit;
  run.state = simulator::RunScenario(simulator::LoadScenario(ScenarioText(file)),
                                     [&run](const std::string& line) { run.progress.push_back(line); }, hooks);
  return run;
}

std::uint64_t TimeOf(const std::string& line) { return std::stoull(line.substr(1)); }

// The index of the first line from `from` on that holds both texts, or -1.
int Find(const std::vector<std::string>& lines, std::size_t from, const std::string& a, const std::string& b) {
  for (std::size_t i = from; i < lines.size(); ++i)
    if (lines[i].find(a) != std::string::npos && lines[i].find(b) != std::string::npos) return static_cast<int>(i);
  return -1;
}

struct StoryCase {
  const char* what;
  const char* file;  // empty: the built-in scenario
};
void PrintTo(const StoryCase& c, std::ostream* out) { *out << c.what; }

class ProgressStory : public ::testing::TestWithParam<StoryCase> {};

// Every plug's pass, in the order a pass reaches them: for a provisioned printer the address,
// the port, its values, the queue the final state names (no earlier than readiness has it
// opened), the post-install tasks and the end at the moment readiness gives; for a failed one
// the failure at its moment. Every entry of the Application log is told at its time with its
// text; no trace event is.
TEST_P(ProgressStory, TellsEachPassAndEveryLogEntryWithoutTheTrace) {
  const ScenarioRun run = RunIt(GetParam().file, false);
  for (const auto& line : run.progress) EXPECT_NE(line.rfind("    [", 0), 0u) << "a trace line: " << line;
  ASSERT_FALSE(run.state["readiness"].empty());
  std::size_t searchFrom = 0;
  for (const auto& row : run.state["readiness"]) {
    if (row["pass"].is_null()) continue;
    const std::string printer = "printer \"" + row["serial"].get<std::string>() + "\": ";
    const int plug = Find(run.progress, searchFrom, "] plug adapter " + std::to_string(row["adapter"].get<int>()), "");
    ASSERT_GE(plug, 0) << printer;
    searchFrom = static_cast<std::size_t>(plug) + 1;
    const std::uint64_t ended = row["passEndedMs"].get<std::uint64_t>();
    if (row["pass"] == "failed") {
      const int end = Find(run.progress, searchFrom, printer, "pass ended: FAILED");
      ASSERT_GE(end, 0) << printer;
      EXPECT_EQ(TimeOf(run.progress[end]), ended);
      continue;
    }
    int at = plug;
    if (!row["queueOpenedMs"].is_null()) {
      const std::string queue = "queue \"" + row["queue"].get<std::string>() + "\" ready";
      for (const std::string milestone : {"address known, ", "port values written, address ", queue.c_str(),
                                          "post-install tasks done"}) {
        const int next = Find(run.progress, static_cast<std::size_t>(at) + 1, printer, milestone);
        ASSERT_GT(next, at) << printer << milestone;
        at = next;
      }
      // The spooler opens the queue when the service's OpenPrinter reaches it; the service tells
      // it ready once that call and its ClosePrinter have come back, and before the pass ends.
      const std::uint64_t ready = TimeOf(run.progress[Find(run.progress, searchFrom, printer, queue)]);
      EXPECT_GE(ready, row["queueOpenedMs"].get<std::uint64_t>()) << printer;
      EXPECT_LE(ready, ended) << printer;
    } else {
      at = Find(run.progress, searchFrom, printer, "provisioned before");
      ASSERT_GT(at, plug) << printer;
    }
    const int end = Find(run.progress, static_cast<std::size_t>(at) + 1, printer, "pass ended: provisioned");
    ASSERT_GT(end, at) << printer;
    EXPECT_EQ(TimeOf(run.progress[end]), ended);
  }
  for (const auto& entry : run.state["eventLog"]) {
    const std::string head = "Application log, " + entry["type"].get<std::string>() + " " +
                             std::to_string(entry["eventId"].get<unsigned>()) + ": ";
    const int line = Find(run.progress, 0, head, entry["text"].is_string() ? entry["text"].get<std::string>() : "");
    ASSERT_GE(line, 0) << head;
    EXPECT_EQ(TimeOf(run.progress[line]), entry["timeMs"].get<std::uint64_t>());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, ProgressStory,
    ::testing::Values(StoryCase{"built-in two printers", ""}, StoryCase{"provisioned before", "provisioned-before.json"},
                      StoryCase{"address unknown", "address-unknown.json"},
                      StoryCase{"port creation fails", "port-creation-fails.json"},
                      StoryCase{"retry after a transient failure", "retry-after-transient-failure.json"}),
    NameByWhat());

TEST(ProgressTrace, WithTheTraceEveryEventIsTold) {
  const ScenarioRun run = RunIt("", true);
  std::size_t traceLines = 0;
  for (const auto& line : run.progress) traceLines += line.rfind("    [", 0) == 0;
  EXPECT_EQ(traceLines, run.state["trace"].size());
  EXPECT_EQ(run.state["traceEventsDropped"], 0);
}

// A limit keeps the last events, exactly as the whole trace has them (threads numbered over
// the whole run), and loses nothing that is read from the trace as the run goes.
TEST(KeptTrace, IsTheTailOfTheWholeTraceAndTheRestOfTheStateIsUnchanged) {
  const ScenarioRun whole = RunIt("retry-after-transient-failure.json", false);
  const ScenarioRun tail = RunIt("retry-after-transient-failure.json", false, 40);
  const auto& all = whole.state["trace"];
  ASSERT_GT(all.size(), 40u);
  ASSERT_EQ(tail.state["trace"].size(), 40u);
  EXPECT_EQ(tail.state["traceEventsDropped"], all.size() - 40);
  for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(tail.state["trace"][i], all[all.size() - 40 + i]) << i;
  for (const char* key : {"readiness", "faultsStruck", "eventLog", "ports", "queues", "statusReports"})
    EXPECT_EQ(tail.state[key], whole.state[key]) << key;
  EXPECT_EQ(tail.progress, whole.progress);
}

TEST(KeptTrace, CommandLineSetsItOrRefusesAWrongCount) {
  std::string error;
  auto line = simulator::ParseCommandLine({}, error);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->keepTrace, simulator::kDefaultKeepTrace);
  EXPECT_FALSE(line->trace);
  line = simulator::ParseCommandLine({"--keep-trace", "all", "--trace"}, error);
  ASSERT_TRUE(line);
  EXPECT_FALSE(line->keepTrace.has_value());
  EXPECT_TRUE(line->trace);
  line = simulator::ParseCommandLine({"--keep-trace", "500"}, error);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->keepTrace, 500u);
  for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>>{
           {"--keep-trace"}, {"--keep-trace", "0"}, {"--keep-trace", "-3"}, {"--keep-trace", "many"}}) {
    EXPECT_FALSE(simulator::ParseCommandLine(wrong, error)) << wrong.back();
    EXPECT_NE(error.find("--keep-trace needs a number"), std::string::npos) << error;
  }
}

}  // namespace
