#pragma once
// Runs a scenario through the simulator and counts what its final state holds: the tests of
// whole runs read the same few facts.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tools/simulator/ScenarioLoader.h"
#include "tools/simulator/Timeline.h"

namespace finalstate {

inline nlohmann::json RunDocument(const nlohmann::json& document) {
  return simulator::RunScenario(simulator::LoadScenario(document.dump()), nullptr);
}

// A file of tests/simulator/scenarios/.
inline nlohmann::json RunFile(const std::string& file) {
  std::ifstream in(std::string(ARDEN_SCENARIO_DIR) + "/" + file, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read scenario " << file;
  std::stringstream text;
  text << in.rdbuf();
  return simulator::RunScenario(simulator::LoadScenario(text.str()), nullptr);
}

// Application log entries of an identifier (the number Event Viewer shows).
inline int Entries(const nlohmann::json& state, int id) {
  int n = 0;
  for (const auto& e : state["eventLog"]) n += e["eventId"] == id ? 1 : 0;
  return n;
}

inline int Events(const nlohmann::json& state, const std::string& group, int number) {
  int n = 0;
  for (const auto& e : state["trace"]) n += e["group"] == group && e["number"] == number ? 1 : 0;
  return n;
}

// The time of the first status report of `what` from `fromMs` on; a missing one fails the test.
inline std::uint64_t FirstReport(const nlohmann::json& state, const std::string& what, std::uint64_t fromMs = 0) {
  for (const auto& r : state["statusReports"])
    if (r["state"] == what && r["timeMs"].get<std::uint64_t>() >= fromMs) return r["timeMs"].get<std::uint64_t>();
  ADD_FAILURE() << "no " << what << " report from " << fromMs << " ms on";
  return 0;
}

}  // namespace finalstate
