// The service's whole life as scenario files (tests/simulator/scenarios/): printers attached
// before it starts or while it is stopped, outages longer than the quick attempts, a later
// attempt the pool cannot take, a stop during a slow tool and a restart. Each ends with every
// attached printer bound: one port and one queue of its own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/simulator/FinalStateCounts.h"

namespace {

using nlohmann::json;

using finalstate::Entries;
using finalstate::Events;
using finalstate::FirstReport;
using finalstate::RunFile;

// The printer's one port (by host address or instance name) and the one model queue on it.
void ExpectBound(const json& state, const std::string& serial) {
  std::string port;
  int ports = 0;
  for (const auto& p : state["ports"])
    if (p["hostAddress"] == serial || p["registryValues"].value("PrinterInstanceName", "") == serial) {
      ++ports;
      port = p["name"].get<std::string>();
      for (const char* value : {"PrinterInstanceName", "BelcarraIPAddress", "gSoapPortNumber"})
        EXPECT_TRUE(p["registryValues"].contains(value)) << serial << " lacks " << value;
    }
  EXPECT_EQ(ports, 1) << serial;
  int queues = 0;
  for (const auto& q : state["queues"]) queues += q["port"] == port && q["driver"] == "Arden Card Printer" ? 1 : 0;
  EXPECT_EQ(queues, 1) << serial << " on " << port;
}

struct Story {
  const char* file;
  const char* serial;
  int provisioned;  // 1001 entries
  int completed;    // 1002 entries
  int warnings;     // 2001 entries
  int quickAttemptsFailed;  // 3001 entries
};

void PrintTo(const Story& s, std::ostream* out) { *out << s.file; }

class WholeLife : public ::testing::TestWithParam<Story> {};

TEST_P(WholeLife, EveryAttachedPrinterEndsBoundAndTheLogSaysWhatHappened) {
  const Story& c = GetParam();
  const json state = RunFile(c.file);
  ExpectBound(state, c.serial);
  EXPECT_EQ(Entries(state, 1001), c.provisioned) << state["eventLog"].dump(1);
  EXPECT_EQ(Entries(state, 1002), c.completed) << state["eventLog"].dump(1);
  EXPECT_EQ(Entries(state, 2001), c.warnings) << state["eventLog"].dump(1);
  EXPECT_EQ(Entries(state, 3001), c.quickAttemptsFailed) << state["eventLog"].dump(1);
  EXPECT_TRUE(state["contractViolations"].empty()) << state["contractViolations"].dump(1);
  EXPECT_TRUE(state["runningProcesses"].empty()) << state["runningProcesses"].dump(1);
  EXPECT_EQ(state["statusReports"].back()["state"], "stopped");
}

INSTANTIATE_TEST_SUITE_P(
    Stories, WholeLife,
    ::testing::Values(Story{"attached-before-start.json", "EARLY01", 1, 0, 0, 0},
                      Story{"plugged-while-stopped.json", "WHILE01", 1, 0, 0, 0},
                      // Six failures: a warning before each quick attempt, the error after the
                      // last, then one warning per half-hourly attempt.
                      Story{"wmi-unreachable-for-hours.json", "OUTAGE1", 1, 0, 5, 1},
                      Story{"later-attempt-not-queued.json", "ARMED01", 1, 0, 1, 0},
                      Story{"quick-attempts-failed-then-restart.json", "AGAIN01", 1, 0, 3, 1},
                      // The stop ended the first pass after its port: the next start completed it.
                      Story{"stop-during-ten-minute-print-ui.json", "SLOWUI1", 0, 1, 0, 0}),
    [](const auto& info) {
      std::string name = info.param.file;
      name = name.substr(0, name.find('.'));
      for (auto& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

// The attempts after an outage come 15 s, 1 min and 5 min after each other, then every 30 min,
// for as long as the printer stays attached: the seventh attempt sets the printer up.
TEST(WholeLifeTimes, AnOutageOfHoursIsTriedAtTheCappedIntervalUntilItPasses) {
  const json state = RunFile("wmi-unreachable-for-hours.json");
  ASSERT_EQ(state["readiness"].size(), 1u);
  const std::uint64_t plugged = state["readiness"][0]["pluggedMs"].get<std::uint64_t>();
  const std::uint64_t ready = state["readiness"][0]["queueOpenedMs"].get<std::uint64_t>();
  EXPECT_EQ(ready - plugged, 15000u + 60000u + 300000u + 3u * 1800000u);
  EXPECT_EQ(Events(state, "Device", 40), 6) << "six later attempts";
}

// A stop during a tool that takes almost ten minutes reports stopped within seconds, with the
// tool and the interpreter that started it ended; the next start sets the printer up.
TEST(WholeLifeTimes, AStopDuringASlowPrintUiEndsInSecondsAndLeavesNoProgramRunning) {
  const json state = RunFile("stop-during-ten-minute-print-ui.json");
  const std::uint64_t stopped = FirstReport(state, "stopped", 30000);
  EXPECT_LE(stopped - 30000, 20000u);
  EXPECT_EQ(Events(state, "Utility", 96), 1) << "the print UI's job was ended by the stop";
  for (const auto& p : state["processes"]) {
    if (p["timeMs"].get<std::uint64_t>() < 30000) EXPECT_EQ(p["exitCode"], 1223) << p.dump();
  }
  EXPECT_GT(state["readiness"][0]["queueOpenedMs"].get<std::uint64_t>(), FirstReport(state, "running", 60000));
}

// A printer without a serial number has nothing but its port's empty host address to be known
// by: its pass cut by the end of the process is completed by the next start, and the start
// after that finds it bound, instead of each one adding a port and a queue.
TEST(WholeLifeTimes, APrinterWithoutASerialNumberKeepsItsOnePortAcrossStartsAndAKill) {
  const json state = RunFile("no-serial-across-restarts.json");
  ASSERT_EQ(state["ports"].size(), 1u) << state["ports"].dump(1);
  EXPECT_EQ(state["ports"][0]["hostAddress"], "");
  ASSERT_EQ(state["queues"].size(), 1u) << state["queues"].dump(1);
  EXPECT_EQ(state["queues"][0]["port"], state["ports"][0]["name"]);
  EXPECT_EQ(Entries(state, 1002), 1) << state["eventLog"].dump(1);
  EXPECT_EQ(Entries(state, 1001), 0) << state["eventLog"].dump(1);
  EXPECT_TRUE(state["contractViolations"].empty()) << state["contractViolations"].dump(1);
}

}  // namespace
