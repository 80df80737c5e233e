// The timeline's optional parts, run end to end: a step that ran late says so, a step that
// does not wait lets a stop arrive in the middle of a pass, a device may arrive under a path
// of its own, an adapter may change between plugs, and the final state shows what stayed
// open and the files the scenario asks about.
#include <gtest/gtest.h>

#include "tests/support/CaseName.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tools/simulator/ScenarioLoader.h"
#include "tools/simulator/Timeline.h"

namespace {

using nlohmann::json;

json NewPrinter() {
  std::ifstream in(std::string(ARDEN_SCENARIO_DIR) + "/new-printer.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

// The new printer, with a pass that takes several simulated seconds.
json SlowNewPrinter() {
  json document = NewPrinter();
  document["machine"]["latencies"] = {{"printUiQueueInstall", 3000}, {"printUiDriverInstall", 2000},
                                      {"wmiPortCreate", 400},        {"wmiQueueCreate", 1500},
                                      {"sampleCardPrint", 800}};
  return document;
}

struct ScenarioRun {
  json state;
  std::vector<std::string> progress;
};

ScenarioRun RunDocument(const json& document) {
  ScenarioRun run;
  const auto scenario = simulator::LoadScenario(document.dump());
  run.state = simulator::RunScenario(scenario, [&run](const std::string& line) { run.progress.push_back(line); });
  return run;
}

// The progress line of the step with this action, as "[<ms> ms] <action>...".
std::string StepLine(const ScenarioRun& run, const std::string& action) {
  for (const auto& line : run.progress)
    if (std::regex_search(line, std::regex("^\\[[0-9]+ ms\\] " + action + "( |$)"))) return line;
  return "";
}

std::uint64_t TimeOf(const std::string& line) { return std::stoull(line.substr(1)); }

int DeviceArrivals(const json& state) {
  int n = 0;
  for (const auto& e : state["trace"]) n += e["group"] == "Device" && e["number"] == 13;
  return n;
}

void ExpectCleanStop(const json& state) {
  ASSERT_FALSE(state["statusReports"].empty());
  EXPECT_EQ(state["statusReports"].back()["state"], "stopped");
  EXPECT_EQ(state["statusReports"].back()["win32ExitCode"], 0);
  EXPECT_TRUE(state["contractViolations"].empty()) << state["contractViolations"].dump(1);
  EXPECT_TRUE(state["openDeviceEntries"].empty()) << state["openDeviceEntries"].dump(1);
  EXPECT_TRUE(state["openNotifications"].empty()) << state["openNotifications"].dump(1);
}

TEST(TimelineLateness, AStepThatRanAfterItsTimeSaysWhyAndByHowMuch) {
  json document = SlowNewPrinter();
  const ScenarioRun run = RunDocument(document);
  const std::string stop = StepLine(run, "stop");
  ASSERT_FALSE(stop.empty());
  const std::uint64_t ranAt = TimeOf(stop);
  ASSERT_GT(ranAt, 2000u) << "the pass was to outlast the stop's time";
  EXPECT_NE(stop.find(" -- " + std::to_string(ranAt - 2000) + " ms after its time (2000 ms): earlier passes were "
                      "still running"),
            std::string::npos)
      << stop;
  // The steps that ran on time say nothing of the kind.
  EXPECT_EQ(StepLine(run, "plug").find("after its time"), std::string::npos) << StepLine(run, "plug");
}

// The stop waits for a pass to reach its next step: one inside a port creation that takes five
// seconds ends only when that call returns, and the step after the stop runs late.
TEST(TimelineLateness, AStepAfterALongStopSaysTheStepBeforeWasStillRunning) {
  json document = NewPrinter();
  document["machine"]["latencies"] = {{"wmiPortCreate", 5000}};
  document["timeline"][2]["at"] = 2500;
  document["timeline"][2]["wait"] = false;
  document["timeline"].push_back({{"at", 2501}, {"action", "start"}});
  const ScenarioRun run = RunDocument(document);
  EXPECT_EQ(TimeOf(StepLine(run, "stop")), 2500u);
  std::string start;  // the second start's line
  for (const auto& line : run.progress)
    if (std::regex_search(line, std::regex("^\\[[0-9]+ ms\\] start")) && TimeOf(line) > 0) start = line;
  ASSERT_FALSE(start.empty());
  EXPECT_GT(TimeOf(start), 5000u) << "the stop at 2500 ms was to end when the port creation returned";
  EXPECT_LT(TimeOf(start), 2500u + 20000u) << "and well inside the wait Windows Installer gives it";
  EXPECT_NE(start.find(" -- " + std::to_string(TimeOf(start) - 2501) +
                       " ms after its time (2501 ms): the step before it was still running"),
            std::string::npos)
      << start;
}

TEST(TimelineLateness, AStepOnTimeSaysNothing) {
  const ScenarioRun run = RunDocument(NewPrinter());
  const std::string stop = StepLine(run, "stop");
  ASSERT_FALSE(stop.empty());
  EXPECT_EQ(TimeOf(stop), 2000u);
  EXPECT_EQ(stop.find("after its time"), std::string::npos) << stop;
}

// A stop that does not wait for the running pass arrives at its own time, whatever the pass
// is doing then; the service still stops cleanly.
class StopMidPass : public ::testing::TestWithParam<int> {};

TEST_P(StopMidPass, TheServiceStopsCleanly) {
  json document = SlowNewPrinter();
  document["timeline"][2] = {{"at", GetParam()}, {"action", "stop"}, {"wait", false}};
  const ScenarioRun run = RunDocument(document);
  const std::string stop = StepLine(run, "stop");
  ASSERT_FALSE(stop.empty());
  EXPECT_EQ(TimeOf(stop), static_cast<std::uint64_t>(GetParam())) << stop;
  ExpectCleanStop(run.state);
  bool stopPendingOnTime = false;
  for (const auto& r : run.state["statusReports"])
    stopPendingOnTime = stopPendingOnTime || (r["state"] == "stop-pending" && r["timeMs"] == GetParam());
  EXPECT_TRUE(stopPendingOnTime) << run.state["statusReports"].dump(1);
  // A pass that began ended, one way or the other, before the service reported stopped (a stop
  // at the moment of the plug may come before the pass begins).
  ASSERT_EQ(run.state["readiness"].size(), 1u);
  const auto& readiness = run.state["readiness"][0];
  if (!readiness["pass"].is_null())
    EXPECT_LE(readiness["passEndedMs"].get<std::uint64_t>(), run.state["statusReports"].back()["timeMs"].get<std::uint64_t>());
}

INSTANTIATE_TEST_SUITE_P(Moments, StopMidPass, ::testing::Values(1000, 1001, 1400, 2500, 4500, 6000, 9000));

// The service provisions only the printer's own interface paths: the identity is compared
// exactly, so a path in lower case or of another product starts no pass.
struct PathCase {
  const char* what;
  const char* adapterPath;  // the adapter's interfacePath; nullptr: none
  const char* stepPath;     // the plug's interfacePath; nullptr: none
  bool pass;
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.what; }

class ArrivalPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(ArrivalPath, StartsAPassOnlyForAPrinterPath) {
  const auto& c = GetParam();
  json document = NewPrinter();
  if (c.adapterPath) document["adapters"][0]["interfacePath"] = c.adapterPath;
  if (c.stepPath) document["timeline"][1]["interfacePath"] = c.stepPath;
  const ScenarioRun run = RunDocument(document);
  EXPECT_EQ(DeviceArrivals(run.state), c.pass ? 1 : 0) << c.what;
  EXPECT_EQ(run.state["queues"].size(), c.pass ? 1u : 0u) << c.what;
  ExpectCleanStop(run.state);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ArrivalPath,
    ::testing::Values(
        PathCase{"the adapter's usual path", nullptr, nullptr, true},
        PathCase{"another product", R"(\\?\USB#VID_046D&PID_C52B#NEW0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed})",
                 nullptr, false},
        PathCase{"the printer's identity in lower case",
                 R"(\\?\usb#vid_7c4e&pid_0300#NEW0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed})", nullptr, false},
        PathCase{"a path of the plug step for another product", nullptr,
                 R"(\\?\USB#VID_1234&PID_0300#NEW0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed})", false},
        PathCase{"a printer path of the plug step", nullptr,
                 R"(\\?\USB#VID_7C4E&PID_0300#NEW0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed})", true}),
    NameByWhat());

TEST(SetAdapter, TheNextPlugSeesTheNewSerialAndAddress) {
  json document = NewPrinter();
  document["timeline"] = json::parse(R"([
    {"at": 0, "action": "start"},
    {"at": 500, "action": "set-adapter", "adapter": 0, "serial": "CHANGED7", "deviceAddress": "169.254.77.2"},
    {"at": 1000, "action": "plug", "adapter": 0},
    {"at": 2000, "action": "stop"}
  ])");
  const ScenarioRun run = RunDocument(document);
  ASSERT_EQ(run.state["ports"].size(), 1u) << run.state["ports"].dump(1);
  const auto& port = run.state["ports"][0];
  EXPECT_EQ(port["hostAddress"], "CHANGED7");
  EXPECT_EQ(port["registryValues"].value("BelcarraIPAddress", ""), "169.254.77.2");
  ASSERT_EQ(run.state["readiness"].size(), 1u);
  EXPECT_EQ(run.state["readiness"][0]["serial"], "CHANGED7");
  ExpectCleanStop(run.state);
}

TEST(SetAdapter, AConnectedAdapterReportsTheChangeAtOnce) {
  json document = NewPrinter();
  // The address reads 0.0.0.0 until the adapter changes; the plug's pass then finds it.
  document["adapters"][0]["deviceAddress"] = "0.0.0.0";
  document["adapters"][0]["attached"] = true;
  document["timeline"] = json::parse(R"([
    {"at": 0, "action": "set-adapter", "adapter": 0, "deviceAddress": "169.254.78.2"},
    {"at": 0, "action": "start"},
    {"at": 1000, "action": "unplug", "adapter": 0},
    {"at": 1100, "action": "plug", "adapter": 0},
    {"at": 3000, "action": "stop"}
  ])");
  const ScenarioRun run = RunDocument(document);
  bool said = false;
  for (const auto& line : run.progress) said = said || line.find("reports the change from now on") != std::string::npos;
  EXPECT_TRUE(said);
  ASSERT_EQ(run.state["ports"].size(), 1u) << run.state["ports"].dump(1);
  EXPECT_EQ(run.state["ports"][0]["registryValues"].value("BelcarraIPAddress", ""), "169.254.78.2");
  ExpectCleanStop(run.state);
}

TEST(FinalStateReport, ShowsTheBytesOfTheFilesAsked) {
  json document = NewPrinter();
  document["machine"]["files"].push_back({{"path", "C:\\Data\\note.txt"}, {"text", "caf\u00e9\r\n"}});
  document["report"] = {{"files", {"C:\\Data\\note.txt", "C:\\ProgramData\\Kestrel\\Arden Card Printer\\PrinterSettings.ini",
                                   "C:\\Data\\absent.txt"}}};
  const ScenarioRun run = RunDocument(document);
  const auto& files = run.state["files"];
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0]["path"], "C:\\Data\\note.txt");
  EXPECT_EQ(files[0]["text"], "caf\u00e9\r\n");
  EXPECT_EQ(files[0]["hex"], "636166c3a90d0a");
  EXPECT_EQ(files[0]["size"], 7);
  // The settings file as the service rewrote it: UTF-16 with its byte-order mark.
  EXPECT_EQ(files[1]["exists"], true);
  EXPECT_EQ(files[1]["hex"].get<std::string>().substr(0, 4), "fffe");
  EXPECT_EQ(files[1]["text"], run.state["settingsFile"]["text"]);
  EXPECT_EQ(files[2], json::parse(R"({"path": "C:\\Data\\absent.txt", "exists": false})"));
}

TEST(FinalStateReport, ShowsTheNotificationsLeftRegistered) {
  json document = NewPrinter();
  document["machine"]["faults"] = {{{"call", "CM_Unregister_Notification"}, {"error", 0x13}}};
  const ScenarioRun run = RunDocument(document);
  // Every unregistration failed: the service's interface registration and the one on the
  // printer's handle are still there after it stopped.
  EXPECT_EQ(run.state["openNotifications"], json::parse(R"([
    {"kind": "deviceInterface", "interfaceClass": "a5dcbf10-6530-11d2-901f-00c04fb951ed"},
    {"kind": "deviceHandle",
     "path": "\\\\?\\USB#VID_7C4E&PID_0300#NEW0001#{A5DCBF10-6530-11D2-901F-00C04FB951ED}"}])"));
}

}  // namespace
