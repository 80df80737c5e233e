// Whole runs through the simulator at the edges of the attempts: the longest serial a port can
// hold is tried again and the next one up is not, and a stop during the pause after an adapter
// reset does not wait the pause out.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/simulator/FinalStateCounts.h"

namespace {

using nlohmann::json;

using finalstate::Entries;
using finalstate::Events;
using finalstate::FirstReport;
using finalstate::RunDocument;

std::uint64_t FirstTime(const json& state, const std::string& group, int number) {
  for (const auto& e : state["trace"])
    if (e["group"] == group && e["number"] == number) return e["timeMs"].get<std::uint64_t>();
  ADD_FAILURE() << group << " " << number << " missing";
  return 0;
}

json Machine(const char* faults) {
  json machine = json::parse(R"({"drivers": [{"name": "Arden Card Printer", "inf": "C:\\Windows\\INF\\oem7.inf"}]})");
  machine["faults"] = json::parse(faults);
  return machine;
}

struct SerialCase {
  std::size_t length;
  bool retried;
};

void PrintTo(const SerialCase& c, std::ostream* out) { *out << c.length; }

class SerialLengthScenario : public ::testing::TestWithParam<SerialCase> {};

// The port cannot be created once. A serial a port's host address holds (up to 48 characters)
// gets its later attempt and is set up; a longer one is given up at once.
TEST_P(SerialLengthScenario, IsTriedAgainOnlyWhenAPortCanHoldIt) {
  const auto& c = GetParam();
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCDEFGHIJKLMNOP";
  const std::string serial = alphabet.substr(0, c.length);
  json document;
  document["formatVersion"] = 1;
  document["name"] = "a serial of " + std::to_string(c.length) + " characters";
  document["machine"] =
      Machine(R"([{"call": "PutInstance", "subject": "Win32_TCPIPPrinterPort", "hresult": 2147749892, "times": 1}])");
  document["adapters"] = json::array({{{"number", 0}, {"serial", serial}, {"deviceAddress", "169.254.70.2"}}});
  document["timeline"] = json::parse(R"([{"at": 0, "action": "start"}, {"at": 1000, "action": "plug", "adapter": 0},
                                          {"at": 60000, "action": "stop"}])");
  const json state = RunDocument(document);
  EXPECT_EQ(Events(state, "Device", 14), c.retried ? 2 : 1) << "passes";
  EXPECT_EQ(Entries(state, 2001), c.retried ? 1 : 0) << state["eventLog"].dump(1);
  EXPECT_EQ(Entries(state, 3004), c.retried ? 0 : 1) << state["eventLog"].dump(1);
  EXPECT_EQ(Entries(state, 1001), c.retried ? 1 : 0) << state["eventLog"].dump(1);
  EXPECT_EQ(state["ports"].size(), c.retried ? 1u : 0u);
  EXPECT_TRUE(state["contractViolations"].empty()) << state["contractViolations"].dump(1);
}

INSTANTIATE_TEST_SUITE_P(Edges, SerialLengthScenario,
                         ::testing::Values(SerialCase{47, true}, SerialCase{48, true}, SerialCase{49, false}),
                         [](const auto& info) { return "Serial" + std::to_string(info.param.length); });

// The adapter has its address only after a reset, and the stop comes two seconds into the
// ten-second pause that follows the reset: stopped within two seconds of the stop control.
TEST(StopScenario, AStopDuringThePauseAfterAnAdapterResetEndsWellBeforeThePauseWould) {
  json document;
  document["formatVersion"] = 1;
  document["name"] = "a stop during the pause after an adapter reset";
  document["machine"] = Machine("[]");
  document["adapters"] = json::parse(
      R"([{"number": 0, "serial": "LATEADR", "deviceAddress": "169.254.24.2", "resetsBeforeAddress": 1}])");
  document["timeline"] = json::parse(R"([{"at": 0, "action": "start"}, {"at": 1000, "action": "plug", "adapter": 0},
                                          {"at": 3000, "action": "stop", "wait": false}])");
  const json state = RunDocument(document);
  const std::uint64_t reset = FirstTime(state, "UsbLan", 12);
  EXPECT_LT(reset, 3000u) << "the reset came before the stop";
  const std::uint64_t stopped = FirstReport(state, "stopped");
  EXPECT_GE(stopped, 3000u);
  EXPECT_LE(stopped - 3000, 2000u) << "the pause would have ended at " << reset + 10000;
  EXPECT_EQ(state["statusReports"].back()["state"], "stopped");
  EXPECT_TRUE(state["contractViolations"].empty()) << state["contractViolations"].dump(1);
}

json PluggedThenStopped(const char* faults, const json& removal) {
  json document;
  document["formatVersion"] = 1;
  document["name"] = "a printer whose pass fails";
  document["machine"] = Machine(faults);
  document["adapters"] = json::parse(R"([{"number": 0, "serial": "SN710", "deviceAddress": "169.254.72.2"}])");
  document["timeline"] = json::parse(R"([{"at": 0, "action": "start"}, {"at": 1000, "action": "plug", "adapter": 0}])");
  if (!removal.is_null()) document["timeline"].push_back(removal);
  document["timeline"].push_back({{"at", 61000}, {"action", "stop"}});
  return document;
}

constexpr char kNoPort[] = R"([{"call": "PutInstance", "subject": "Win32_TCPIPPrinterPort", "hresult": 2147749892}])";

// Windows may name the interface in its removal in other letter case than in its arrival: the
// removal still ends the printer's attempts.
TEST(AttemptScenario, ARemovalInOtherLetterCaseEndsTheAttempts) {
  const json state = RunDocument(PluggedThenStopped(
      kNoPort, {{"at", 5000}, {"action", "unplug"}, {"adapter", 0},
                {"interfacePath", "\\\\?\\USB#VID_7C4E&PID_0300#sn710#{A5DCBF10-6530-11D2-901F-00C04FB951ED}"}}));
  EXPECT_EQ(Events(state, "Device", 41), 1) << "the failed pass set a later attempt";
  EXPECT_EQ(Events(state, "Device", 42), 1) << "the removal ended it";
  EXPECT_EQ(Events(state, "Device", 40), 0) << "no later attempt ran";
  EXPECT_EQ(Events(state, "Device", 14), 1) << "passes";
  EXPECT_TRUE(state["contractViolations"].empty()) << state["contractViolations"].dump(1);
}

// The pool takes no work item from the printer's first pass on, for a minute: the pass stays
// due and the keep-alive poll offers it again every two seconds, never in a tight loop.
TEST(AttemptScenario, APassThePoolRefusesIsOfferedAgainEveryTwoSecondsForAMinute) {
  const json state =
      RunDocument(PluggedThenStopped(R"([{"call": "QueueUserWorkItem", "error": 8, "skip": 1}])", json()));
  const int offered = state["calls"].value("QueueUserWorkItem", 0);
  // The keep-alive poll, thirty offers a minute, and the stop's two (its item and the entry's
  // release, each done in place when refused).
  EXPECT_GE(offered, 25) << state["calls"].dump();
  EXPECT_LE(offered, 36) << state["calls"].dump();
  EXPECT_EQ(Events(state, "Device", 14), 0) << "no pass ran";
  EXPECT_GE(Events(state, "Device", 44), 25);
  EXPECT_EQ(state["statusReports"].back()["state"], "stopped");
}

}  // namespace
