// The Application log entries of whole runs: each entry from a scenario that takes its path,
// none for a printer provisioned before, and a failed write that loses its one entry while
// everything else the run does stays the same.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/simulator/DefaultScenario.h"
#include "tools/simulator/ScenarioLoader.h"
#include "tools/simulator/Timeline.h"

namespace {

using nlohmann::json;

json RunDocument(const json& scenario) { return simulator::RunScenario(simulator::LoadScenario(scenario.dump()), nullptr); }

json ScenarioFile(const std::string& file) {
  std::ifstream in(std::string(ARDEN_SCENARIO_DIR) + "/" + file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

json BuiltIn() { return json::parse(simulator::DefaultScenarioText()); }

std::vector<json> EntriesOf(const json& state, int eventId) {
  std::vector<json> out;
  for (const auto& e : state["eventLog"])
    if (e["eventId"] == eventId) out.push_back(e);
  return out;
}

const json* ReadinessOf(const json& state, const std::string& serial) {
  for (const auto& r : state["readiness"])
    if (r["serial"] == serial) return &r;
  return nullptr;
}

TEST(EventLogScenarios, EachPrinterProvisionedGetsOneEntryWithItsBinding) {
  const json state = RunDocument(BuiltIn());
  ASSERT_EQ(state["contractViolations"].size(), 0u);
  const auto entries = EntriesOf(state, 1001);
  ASSERT_EQ(entries.size(), 2u) << state["eventLog"].dump(1);
  EXPECT_EQ(state["eventLog"].size(), 2u) << state["eventLog"].dump(1);
  for (const auto& e : entries) {
    const std::string serial = e["strings"][0];
    SCOPED_TRACE(serial);
    EXPECT_EQ(e["source"], "ArdenCardPrinterUSBInstall");
    EXPECT_EQ(e["type"], "information");
    const json* row = ReadinessOf(state, serial);
    ASSERT_NE(row, nullptr);
    // The entry names the printer's own port and queue, and its address.
    const json* port = nullptr;
    for (const auto& p : state["ports"])
      if (p["hostAddress"] == serial) port = &p;
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(e["strings"][1], (*port)["registryValues"]["BelcarraIPAddress"]);
    EXPECT_EQ(e["strings"][2], (*port)["name"]);
    EXPECT_EQ(e["strings"][3], (*row)["queue"]);
    // Seconds from the plug to the queue opening, as the readiness table measured it.
    const double seconds = std::strtod(e["strings"][4].get<std::string>().c_str(), nullptr);
    const double expected =
        static_cast<double>((*row)["queueOpenedMs"].get<std::uint64_t>() - (*row)["pluggedMs"].get<std::uint64_t>()) / 1000.0;
    EXPECT_NEAR(seconds, expected, 0.15);
    EXPECT_GT(seconds, 1.0);
    EXPECT_GE(e["timeMs"].get<std::uint64_t>(), (*row)["queueOpenedMs"].get<std::uint64_t>());
    EXPECT_LE(e["timeMs"].get<std::uint64_t>(), (*row)["passEndedMs"].get<std::uint64_t>());
    EXPECT_NE(e["text"].get<std::string>().find("Card printer " + serial + " is ready to print"), std::string::npos)
        << e["text"];
  }
}

TEST(EventLogScenarios, APrinterProvisionedBeforeGetsNoEntry) {
  const json state = RunDocument(ScenarioFile("provisioned-before.json"));
  ASSERT_EQ(ReadinessOf(state, "OLD0001")->at("pass"), "provisioned");
  EXPECT_TRUE(state["eventLog"].empty()) << state["eventLog"].dump(1);
}

// The network queue keeps the network tool from running ("present"), and adding the USB
// package to the store leaves the installed library as it was: nothing was upgraded, so no
// "driver upgraded" entry (the entry's inserts: DriverUpgradeCheckTest).
TEST(EventLogScenarios, ToolsThatChangedNoVersionLogNoUpgrade) {
  const json state = RunDocument(ScenarioFile("driver-upgrade.json"));
  EXPECT_TRUE(EntriesOf(state, 1003).empty()) << state["eventLog"].dump(1);
  EXPECT_EQ(EntriesOf(state, 1001).size(), 1u) << state["eventLog"].dump(1);
  bool stillOld = false;
  for (const auto& e : state["trace"])
    stillOld = stillOld || (e["group"] == "InstallEnvironment" && e["number"] == 38 &&
                            e["arguments"] == json({"5", "1", "0", "yes"}));
  EXPECT_TRUE(stillOld);
}

TEST(EventLogScenarios, ALinkInPlaceOfTheLogFolderIsReportedOnce) {
  json scenario = BuiltIn();
  auto& folders = scenario["machine"]["folders"];
  folders.erase(std::remove(folders.begin(), folders.end(), json("C:\\ArdenPrinterDriverUSBLog")), folders.end());
  folders.push_back("C:\\Elsewhere");
  scenario["machine"]["links"] = json::array({{{"path", "C:\\ArdenPrinterDriverUSBLog"}, {"target", "C:\\Elsewhere"}, {"kind", "folder"}}});
  const json state = RunDocument(scenario);
  const auto entries = EntriesOf(state, 3002);
  ASSERT_EQ(entries.size(), 1u) << state["eventLog"].dump(1);
  EXPECT_EQ(entries[0]["strings"], json({"c:\\ArdenPrinterDriverUSBLog"}));
  EXPECT_EQ(entries[0]["type"], "error");
  EXPECT_TRUE(state["log"].empty());
  EXPECT_EQ(EntriesOf(state, 1001).size(), 2u);
}

TEST(EventLogScenarios, ALinkOnTheSettingsPathIsReported) {
  // The settings the service reads (through the link, which reading may follow) ask for the
  // one-shot tasks; clearing them afterwards is a write, refused at every pass.
  json scenario = BuiltIn();
  scenario["machine"].erase("settingsFile");
  scenario["machine"]["files"].push_back({{"path", "C:\\Elsewhere\\Arden Card Printer\\PrinterSettings.ini"},
                                          {"text", "[Global]\r\nPrintSampleCard=1\r\nDisplayDashboard=1\r\n"}});
  scenario["machine"]["links"] = json::array({{{"path", "C:\\ProgramData\\Kestrel"}, {"target", "C:\\Elsewhere"}, {"kind", "folder"}}});
  const json state = RunDocument(scenario);
  const auto entries = EntriesOf(state, 3002);
  ASSERT_EQ(entries.size(), 1u) << state["eventLog"].dump(1);
  EXPECT_EQ(entries[0]["strings"], json({"C:\\ProgramData\\Kestrel\\Arden Card Printer\\PrinterSettings.ini"}));
  // Each pass tried to clear both requests: four refusals, one entry.
  int refusals = 0;
  for (const auto& e : state["trace"]) refusals += e["group"] == "Settings" && e["number"] == 17;
  EXPECT_EQ(refusals, 4);
  EXPECT_EQ(entries[0]["type"], "error");
}

TEST(EventLogScenarios, TheServiceUnableToWatchForPrintersSaysWhy) {
  json scenario = BuiltIn();
  scenario["machine"]["faults"] = json::array({{{"call", "CM_Register_Notification"}, {"error", 5}}});
  const json state = RunDocument(scenario);
  const auto entries = EntriesOf(state, 3003);
  ASSERT_EQ(entries.size(), 1u) << state["eventLog"].dump(1);
  EXPECT_EQ(entries[0]["type"], "error");
  EXPECT_NE(entries[0]["text"].get<std::string>().find("cannot watch for card printers"), std::string::npos);
  EXPECT_EQ(state["statusReports"].back()["state"], "stopped");
}

// The first printer's entry is lost; its port, queue and everything else are as in a run
// without the fault, and the second printer's entry is written.
TEST(EventLogScenarios, AFailedWriteLosesThatEntryAndNothingElse) {
  const json plain = RunDocument(BuiltIn());
  json scenario = BuiltIn();
  scenario["machine"]["faults"] = json::array({{{"call", "ReportEventW"}, {"error", 1502}, {"times", 1}}});
  const json faulty = RunDocument(scenario);
  ASSERT_EQ(faulty["faultsStruck"].size(), 1u);
  const auto entries = EntriesOf(faulty, 1001);
  ASSERT_EQ(entries.size(), 1u) << faulty["eventLog"].dump(1);
  EXPECT_EQ(entries[0]["strings"][0], "E5F6A7B8");
  for (const char* key : {"ports", "queues", "shortcuts", "urlsOpened", "settingsFile", "contractViolations"})
    EXPECT_EQ(faulty[key], plain[key]) << key;
  for (std::size_t i = 0; i < plain["readiness"].size(); ++i)
    EXPECT_EQ(faulty["readiness"][i]["pass"], plain["readiness"][i]["pass"]);
  EXPECT_EQ(faulty["statusReports"].back()["state"], "stopped");
}

TEST(EventLogScenarios, ATransientFailureWarnsOnceAndThenTheLaterAttemptProvisions) {
  const json state = RunDocument(ScenarioFile("retry-after-transient-failure.json"));
  const auto warnings = EntriesOf(state, 2001);
  ASSERT_EQ(warnings.size(), 1u) << state["eventLog"].dump(1);
  EXPECT_EQ(warnings[0]["type"], "warning");
  EXPECT_EQ(warnings[0]["strings"][0], "RETRY01");
  EXPECT_EQ(warnings[0]["strings"][1], "port creation");
  EXPECT_NE(warnings[0]["strings"][2].get<std::string>().find("0x80041004"), std::string::npos);
  EXPECT_EQ(warnings[0]["strings"][3], "15");
  EXPECT_TRUE(EntriesOf(state, 3001).empty());
  // The time to a ready queue runs from the plug-in, not from the attempt that succeeded.
  const auto provisioned = EntriesOf(state, 1001);
  ASSERT_EQ(provisioned.size(), 1u) << state["eventLog"].dump(1);
  EXPECT_GE(std::stod(provisioned[0]["strings"][4].get<std::string>()), 15.0);
}

TEST(EventLogScenarios, APortLeftWithoutItsValuesIsCompletedOnTheReplug) {
  const json state = RunDocument(ScenarioFile("registry-values-fail-once-replug.json"));
  const auto warnings = EntriesOf(state, 2001);
  ASSERT_EQ(warnings.size(), 1u) << state["eventLog"].dump(1);
  EXPECT_EQ(warnings[0]["strings"][1], "port registry values");
  const auto completed = EntriesOf(state, 1002);
  ASSERT_EQ(completed.size(), 1u) << state["eventLog"].dump(1);
  EXPECT_EQ(completed[0]["type"], "information");
  EXPECT_EQ(completed[0]["strings"][0], "REGFAIL1");
  ASSERT_EQ(state["ports"].size(), 1u);
  EXPECT_EQ(completed[0]["strings"][1], state["ports"][0]["name"]);
  EXPECT_TRUE(EntriesOf(state, 1001).empty());
}

TEST(EventLogScenarios, AFailureThatLastsWarnsBeforeEachAttemptAndGivesUpAfterTheLast) {
  json scenario = ScenarioFile("retry-after-transient-failure.json");
  scenario["machine"]["faults"][0]["times"] = -1;
  scenario["timeline"].back()["at"] = 400000;
  const json state = RunDocument(scenario);
  const auto warnings = EntriesOf(state, 2001);
  ASSERT_EQ(warnings.size(), 3u) << state["eventLog"].dump(1);
  EXPECT_EQ(warnings[0]["strings"][3], "15");
  EXPECT_EQ(warnings[1]["strings"][3], "60");
  EXPECT_EQ(warnings[2]["strings"][3], "300");
  const auto givenUp = EntriesOf(state, 3001);
  ASSERT_EQ(givenUp.size(), 1u) << state["eventLog"].dump(1);
  EXPECT_EQ(givenUp[0]["type"], "error");
  EXPECT_EQ(givenUp[0]["strings"][0], "RETRY01");
  EXPECT_EQ(givenUp[0]["strings"][1], "4");
  EXPECT_EQ(givenUp[0]["strings"][2], "port creation");
  EXPECT_GT(givenUp[0]["timeMs"].get<double>(), warnings[2]["timeMs"].get<double>());
}

// Event Viewer's view of the entries of runs whose cause is not a plain Windows error: each
// names its real cause.
TEST(EventLogScenarios, EachEntryNamesItsRealCause) {
  const struct {
    const char* scenario;
    int eventId;
    const char* shown;
  } cases[] = {
      {"address-unknown.json", 1001,
       "Card printer NOADDR1 is ready to print: queue \"Arden Card Printer\" on port \"USB VLX22 Port\", printer address "
       "not known (the USB-LAN driver reported none for this printer). It took"},
      {"no-driver-replug.json", 2001,
       "failed at the step \"queue installation: the printer driver \"Arden Card Printer\" is not installed\": The printer "
       "driver is unknown. (0x00000705)."},
      // The driver is there; the queue still never opened, and no Windows error says why.
      {"queue-never-opens.json", 2001,
       "failed at the step \"queue installation: no queue opened on the printer's port\": no Windows error."},
      {"retry-after-transient-failure.json", 2001, "failed at the step \"port creation\": A WMI provider failed. (0x80041004)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    const json state = RunDocument(ScenarioFile(c.scenario));
    const auto entries = EntriesOf(state, c.eventId);
    ASSERT_FALSE(entries.empty()) << state["eventLog"].dump(1);
    for (const auto& e : entries) EXPECT_NE(e["text"].get<std::string>().find(c.shown), std::string::npos) << e["text"];
  }
}

TEST(EventLogScenarios, AFailureNoAttemptCanCureGivesUpAtOnce) {
  const json state = RunDocument(ScenarioFile("long-serial-not-retried.json"));
  EXPECT_TRUE(EntriesOf(state, 2001).empty()) << state["eventLog"].dump(1);
  EXPECT_TRUE(EntriesOf(state, 3001).empty()) << "3001 says the service goes on trying";
  const auto givenUp = EntriesOf(state, 3004);
  ASSERT_EQ(givenUp.size(), 1u) << state["eventLog"].dump(1);
  EXPECT_EQ(givenUp[0]["strings"][1], "its serial number is longer than a port's host address can hold");
}

}  // namespace
