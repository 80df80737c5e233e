// The provisioning situations as scenario files (tests/simulator/scenarios/), run end to end
// through the simulator: the service starts, printers arrive, the service stops, and the
// final state shows what each pass left on the machine and what it traced. Simulated times
// are left aside: only states, events and their order count.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/simulator/DefaultScenario.h"
#include "tests/support/CaseName.h"
#include "tools/simulator/ScenarioLoader.h"
#include "tools/simulator/Timeline.h"

namespace {

using nlohmann::json;

const char kBasePort[] = "USB VLX22 Port";
const char kBaseQueue[] = "Arden Card Printer";
const char kModel[] = "Arden Card Printer";

json ScenarioFile(const std::string& file) {
  std::ifstream in(std::string(ARDEN_SCENARIO_DIR) + "/" + file, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read scenario " << file;
    return json::object();
  }
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

json RunDocument(const json& scenarioDocument) {
  const simulator::Scenario scenario = simulator::LoadScenario(scenarioDocument.dump());
  return simulator::RunScenario(scenario, nullptr);
}

json RunFile(const std::string& file) { return RunDocument(ScenarioFile(file)); }

// --- reading the final state ---------------------------------------------------------------

std::string KeyOf(const json& event) { return event["group"].get<std::string>() + " " + event["number"].dump(); }

std::vector<std::string> TraceKeys(const json& state) {
  std::vector<std::string> keys;
  for (const auto& e : state["trace"]) keys.push_back(KeyOf(e));
  return keys;
}

bool Has(const json& state, const std::string& key) {
  const auto keys = TraceKeys(state);
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

int CountOf(const json& state, const std::string& key) {
  const auto keys = TraceKeys(state);
  return static_cast<int>(std::count(keys.begin(), keys.end(), key));
}

// The arguments of each event with this key, in the order recorded.
std::vector<json> ArgumentsOf(const json& state, const std::string& key) {
  std::vector<json> out;
  for (const auto& e : state["trace"])
    if (KeyOf(e) == key) out.push_back(e["arguments"]);
  return out;
}

// The first event with this key: its arguments (an empty array when there is none).
json Arguments(const json& state, const std::string& key) {
  const auto all = ArgumentsOf(state, key);
  return all.empty() ? json::array() : all.front();
}

// The events appear in this order (others may come between them).
::testing::AssertionResult InOrder(const json& state, const std::vector<std::string>& expected) {
  const auto keys = TraceKeys(state);
  auto at = keys.begin();
  for (const auto& want : expected) {
    at = std::find(at, keys.end(), want);
    if (at == keys.end()) return ::testing::AssertionFailure() << want << " missing or out of order";
    ++at;
  }
  return ::testing::AssertionSuccess();
}

const json* Named(const json& array, const std::string& name) {
  for (const auto& item : array)
    if (item["name"] == name) return &item;
  return nullptr;
}

std::vector<json> ProcessesRunning(const json& state, const std::string& part) {
  std::vector<json> out;
  for (const auto& p : state["processes"])
    if (p["commandLine"].get<std::string>().find(part) != std::string::npos) out.push_back(p);
  return out;
}

std::string CopyName(const std::string& base, int copy) {
  return copy == 0 ? base : base + " (Copy " + std::to_string(copy) + ")";
}

// The port of a provisioned printer: raw port 9100 on the serial number, with the three
// values the driver's port components read.
void ExpectPrinterPort(const json& state, const std::string& name, const std::string& serial,
                       const std::string& address) {
  const json* port = Named(state["ports"], name);
  ASSERT_NE(port, nullptr) << name;
  EXPECT_EQ((*port)["hostAddress"], serial) << name;
  EXPECT_EQ((*port)["protocol"], 1) << name;
  EXPECT_EQ((*port)["portNumber"], 9100) << name;
  const json& values = (*port)["registryValues"];
  EXPECT_EQ(values.value("PrinterInstanceName", "<none>"), serial) << name;
  EXPECT_EQ(values.value("BelcarraIPAddress", "<none>"), address) << name;
  EXPECT_EQ(values.value("gSoapPortNumber", "<none>"), "9100") << name;
}

void ExpectQueue(const json& state, const std::string& name, const std::string& port) {
  const json* queue = Named(state["queues"], name);
  ASSERT_NE(queue, nullptr) << name;
  EXPECT_EQ((*queue)["port"], port) << name;
  EXPECT_EQ((*queue)["driver"], kModel) << name;
}

void ExpectServiceStopped(const json& state) {
  ASSERT_FALSE(state["statusReports"].empty());
  EXPECT_EQ(state["statusReports"].back()["state"], "stopped");
}

// --- one new printer, by how its address and COM were found --------------------------------

struct InstalledCase {
  const char* file;
  const char* serial;          // the serial number in the interface path
  const char* registryAddress;  // "BelcarraIPAddress" as written
  const char* workerAddress;   // the address the worker hands to the pass
  const char* workerLookup;    // the address event 15 reports; nullptr: none (no lookup, or no device of the serial)
  bool lookedUpInVain;         // the pass looked again and the driver still did not know the printer
  bool comUninitialised;       // the pass initialised COM itself and undid it
};

void PrintTo(const InstalledCase& c, std::ostream* out) { *out << c.file; }

class NewPrinterScenario : public ::testing::TestWithParam<InstalledCase> {};

TEST_P(NewPrinterScenario, GetsPortValuesAndQueue) {
  const auto& c = GetParam();
  const json state = RunFile(c.file);

  ASSERT_EQ(state["ports"].size(), 1u);
  ExpectPrinterPort(state, kBasePort, c.serial, c.registryAddress);
  ASSERT_EQ(state["queues"].size(), 1u);
  ExpectQueue(state, kBaseQueue, kBasePort);

  EXPECT_EQ(Arguments(state, "Device 14"), json::array({c.serial}));
  if (c.workerLookup)
    EXPECT_EQ(Arguments(state, "Device 15"), json::array({c.workerLookup}));
  else
    EXPECT_FALSE(Has(state, "Device 15"));
  EXPECT_EQ(Arguments(state, "Provisioning 102"), json::array({"TRUE"}));
  EXPECT_EQ(Arguments(state, "Device 16"), json::array({c.serial, c.workerAddress}));
  EXPECT_EQ(Has(state, "Provisioning 130"), c.lookedUpInVain);
  if (c.lookedUpInVain) {
    EXPECT_EQ(Arguments(state, "Provisioning 130"), json::array({c.serial, c.serial, ""}));
    EXPECT_TRUE(InOrder(state, {"Provisioning 127", "Provisioning 130", "Provisioning 128"}));
  }
  EXPECT_EQ(Arguments(state, "Provisioning 131"), json::array({c.serial, c.registryAddress}));
  EXPECT_EQ(Arguments(state, "Provisioning 138"), json::array({"SUCCESS"}));
  EXPECT_EQ(Has(state, "Provisioning 118"), c.comUninitialised);
  EXPECT_FALSE(Has(state, "Provisioning 125"));
  EXPECT_FALSE(Has(state, "Device 18"));
  EXPECT_TRUE(InOrder(state, {"Device 13", "Device 14", "Provisioning 10", "Provisioning 102", "Device 16",
                              "Provisioning 119", "Provisioning 123", "Provisioning 124", "Provisioning 127",
                              "Provisioning 128", "Provisioning 129", "Provisioning 131", "Provisioning 132",
                              "Provisioning 133", "Provisioning 139", "Provisioning 141", "Provisioning 137",
                              "Provisioning 138", "Device 17"}));
  ExpectServiceStopped(state);
}

INSTANTIATE_TEST_SUITE_P(
    Situations, NewPrinterScenario,
    ::testing::Values(
        InstalledCase{"new-printer-nothing-requested.json", "NEW0001", "169.254.20.2", "169.254.20.2",
                      "169.254.20.2", false, true},
        // The worker finds no address before the reset takes effect; the pass's own lookup does.
        InstalledCase{"address-after-reset.json", "LATEADR", "169.254.24.2", "0.0.0.0", nullptr, false, true},
        InstalledCase{"address-unknown.json", "NOADDR1", "", "0.0.0.0", nullptr, true, true},
        InstalledCase{"usblan-driver-absent.json", "NODRV01", "", "0.0.0.0", nullptr, true, true},
        InstalledCase{"serial-other-case.json", "AB12CD", "", "0.0.0.0", nullptr, true, true},
        InstalledCase{"several-serials.json", "SER1111", "169.254.31.2", "169.254.31.2", "169.254.31.2", false,
                      true},
        // COM already in the other mode: used as found, so the pass does not uninitialise it.
        InstalledCase{"com-other-mode.json", "MTA0001", "169.254.27.2", "169.254.27.2", "169.254.27.2", false,
                      false}),
    [](const auto& info) {
      const std::string file = info.param.file;
      return CaseName(file.substr(0, file.find('.')));
    });

// --- post-install, as the settings file asks ----------------------------------------------

struct PostInstallCase {
  const char* file;
  const char* url;           // the web page opened for the console user; nullptr: none
  bool sampleCard;           // a sample card printed on the new queue
  const char* settingsText;  // the settings file afterwards; nullptr: none
};

void PrintTo(const PostInstallCase& c, std::ostream* out) { *out << c.file; }

class PostInstallScenario : public ::testing::TestWithParam<PostInstallCase> {};

TEST_P(PostInstallScenario, FollowsTheSettingsFile) {
  const auto& c = GetParam();
  const json state = RunFile(c.file);
  ASSERT_TRUE(Named(state["queues"], kBaseQueue));

  const std::string target = "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\vlx22PrinterToolBox.exe";
  ASSERT_EQ(state["shortcuts"].size(), 2u);
  EXPECT_EQ(state["shortcuts"][0]["path"], "C:\\Users\\Public\\Desktop\\Printer Dashboard.LNK");
  EXPECT_NE(state["shortcuts"][1]["path"].get<std::string>().find("Start Menu\\"), std::string::npos);
  for (const auto& link : state["shortcuts"]) {
    EXPECT_EQ(link["target"], target);
    EXPECT_EQ(link["description"], "Printer Dashboard");
    EXPECT_EQ(link["saved"], true);
  }

  if (c.url) {
    EXPECT_EQ(state["urlsOpened"], json::parse(R"([{"url": ")" + std::string(c.url) +
                                               R"(", "by": "start", "session": 1}])"));
  } else {
    EXPECT_TRUE(state["urlsOpened"].empty());
  }

  const auto cards = ProcessesRunning(state, "vlx22UI.dll,PrintSampleCard \"Arden Card Printer\"");
  EXPECT_EQ(!cards.empty(), c.sampleCard);
  for (const auto& run : cards) {
    EXPECT_EQ(run["exitCode"], 0) << run["commandLine"];
    EXPECT_EQ(run["session"], 0) << run["commandLine"];
  }
  EXPECT_EQ(Has(state, "Provisioning 140"), c.sampleCard);

  if (c.settingsText)
    EXPECT_EQ(state["settingsFile"]["text"], c.settingsText);
  else
    EXPECT_TRUE(state["settingsFile"].is_null());
  EXPECT_TRUE(InOrder(state, {"Provisioning 133", "Provisioning 139", "Provisioning 20", "Provisioning 141",
                              "Provisioning 138", "Device 17"}));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, PostInstallScenario,
    ::testing::Values(PostInstallCase{"new-printer.json", "https://169.254.20.2", true,
                                      "[Global]\r\nDisplayDashboard=0\r\nPrintSampleCard=0\r\n"},
                      PostInstallCase{"new-printer-nothing-requested.json", nullptr, false, nullptr}),
    [](const auto& info) { return info.index == 0 ? std::string("BothRequested") : std::string("NothingRequested"); });

// The sample card is printed by the driver's user-interface library: without it on disk the
// command runs and fails.
TEST(SampleCardScenario, NeedsTheDriversUserInterfaceLibrary) {
  json document = ScenarioFile("new-printer.json");
  auto& files = document["machine"]["files"];
  files.erase(std::remove_if(files.begin(), files.end(),
                             [](const json& f) { return f["path"].get<std::string>().ends_with("vlx22UI.dll"); }),
              files.end());
  const json state = RunDocument(document);
  const auto cards = ProcessesRunning(state, "PrintSampleCard");
  ASSERT_FALSE(cards.empty());
  EXPECT_NE(cards.front()["exitCode"], 0);
}

TEST(SampleCardScenario, TheBuiltInScenarioPrintsItsSampleCards) {
  const json state = RunDocument(json::parse(simulator::DefaultScenarioText()));
  const auto cards = ProcessesRunning(state, "PrintSampleCard");
  ASSERT_FALSE(cards.empty());
  for (const auto& run : cards) EXPECT_EQ(run["exitCode"], 0) << run["commandLine"];
}

// --- the other situations -------------------------------------------------------------------

TEST(ProvisioningScenario, APrinterProvisionedBeforeIsLeftAlone) {
  const json document = ScenarioFile("provisioned-before.json");
  const json state = RunDocument(document);

  // Ports (with their values) and queues exactly as they were; nothing run, made or cleared.
  ASSERT_EQ(state["ports"].size(), 1u);
  EXPECT_EQ(state["ports"][0]["registryValues"], document["machine"]["ports"][0]["registryValues"]);
  EXPECT_EQ(state["ports"][0]["hostAddress"], "OLD0001");
  ASSERT_EQ(state["queues"].size(), 1u);
  ExpectQueue(state, kBaseQueue, kBasePort);
  EXPECT_TRUE(state["processes"].empty());
  EXPECT_TRUE(state["shortcuts"].empty());
  EXPECT_TRUE(state["urlsOpened"].empty());
  EXPECT_EQ(state["settingsFile"]["text"], "[Global]\r\nDisplayDashboard=1\r\nPrintSampleCard=1\r\n");

  EXPECT_EQ(Arguments(state, "Device 16"), json::array({"OLD0001", "169.254.40.2"}));
  EXPECT_EQ(Arguments(state, "Provisioning 125"), json::array({"OLD0001"}));
  EXPECT_EQ(Arguments(state, "Provisioning 126"), json::array({"OLD0001"}));
  EXPECT_TRUE(InOrder(state, {"Provisioning 124", "Provisioning 125", "Provisioning 126", "Device 17"}));
  for (const char* absent : {"Provisioning 127", "Provisioning 128", "Provisioning 131", "Provisioning 137",
                             "Provisioning 138"})
    EXPECT_FALSE(Has(state, absent)) << absent;
}

// The bound port's host address is no longer the serial number (an administrator set it),
// and a stray port beside it has it: the printer is bound through its queue's port. Nothing
// is completed, installed, run or logged; no second queue appears.
TEST(ProvisioningScenario, ABoundPortWithAnotherAddressKeepsThePrinterBoundBesideAStrayPort) {
  const json document = ScenarioFile("bound-port-address-changed.json");
  const json state = RunDocument(document);

  ASSERT_EQ(state["ports"].size(), 2u);
  for (int n = 0; n < 2; ++n) {
    const json& before = document["machine"]["ports"][n];
    const json* port = Named(state["ports"], before["name"]);
    ASSERT_NE(port, nullptr) << before["name"];
    EXPECT_EQ((*port)["hostAddress"], before["hostAddress"]);
    EXPECT_EQ((*port)["registryValues"], before.value("registryValues", json::object()));
  }
  ASSERT_EQ(state["queues"].size(), 1u);
  ExpectQueue(state, kBaseQueue, kBasePort);
  EXPECT_TRUE(state["processes"].empty());
  EXPECT_TRUE(state["urlsOpened"].empty());
  EXPECT_EQ(state["settingsFile"]["text"], "[Global]\r\nDisplayDashboard=1\r\nPrintSampleCard=1\r\n");
  EXPECT_TRUE(state["eventLog"].empty()) << state["eventLog"].dump();

  EXPECT_EQ(Arguments(state, "Provisioning 191"), json::array({kBasePort, kBaseQueue, "MOVED01"}));
  EXPECT_TRUE(InOrder(state, {"Provisioning 191", "Provisioning 125", "Provisioning 126", "Device 17"}));
  for (const char* absent : {"Provisioning 180", "Provisioning 186", "Provisioning 128", "Provisioning 132",
                             "Provisioning 133"})
    EXPECT_FALSE(Has(state, absent)) << absent;
}

TEST(ProvisioningScenario, TheSecondPrinterGetsTheCopyOnePortAndQueue) {
  const json state = RunFile("second-printer.json");
  ASSERT_EQ(state["ports"].size(), 2u);
  ExpectPrinterPort(state, kBasePort, "FIRST01", "169.254.21.2");
  ExpectPrinterPort(state, CopyName(kBasePort, 1), "SECOND2", "169.254.22.2");
  ASSERT_EQ(state["queues"].size(), 2u);
  ExpectQueue(state, kBaseQueue, kBasePort);
  ExpectQueue(state, CopyName(kBaseQueue, 1), CopyName(kBasePort, 1));
  EXPECT_EQ(ArgumentsOf(state, "Provisioning 129"),
            (std::vector<json>{json::array({kBaseQueue}), json::array({CopyName(kBaseQueue, 1)})}));
  EXPECT_EQ(CountOf(state, "Device 17"), 2);
}

// Nothing is made without COM, and the pass says so: reported provisioned, the printer would
// never be tried again.
TEST(ProvisioningScenario, ComNotUsableEndsThePassAtOnceAsFailed) {
  const json state = RunFile("com-not-usable.json");
  EXPECT_EQ(Arguments(state, "Provisioning 102"), json::array({"FALSE"}));
  // No privilege step, no locator, no connection: no WMI call at all.
  for (const char* absent : {"Provisioning 122", "Provisioning 123", "Provisioning 124", "Provisioning 134",
                             "Provisioning 135", "Provisioning 118"})
    EXPECT_FALSE(Has(state, absent)) << absent;
  for (const char* wmi : {"CoCreateInstance", "ConnectServer", "ExecQuery", "ExecMethod", "GetObject", "PutInstance",
                          "SpawnInstance", "CoSetProxyBlanket"})
    EXPECT_FALSE(state["calls"].contains(wmi)) << wmi;
  EXPECT_EQ(Arguments(state, "Provisioning 137"), json::array({"FAILURE"}));
  EXPECT_EQ(Arguments(state, "Provisioning 138"), json::array({"FAILURE"}));
  EXPECT_TRUE(InOrder(state, {"Provisioning 102", "Device 16", "Provisioning 119", "Provisioning 137",
                              "Provisioning 138", "Device 18"}));
  EXPECT_FALSE(Has(state, "Device 17"));
  EXPECT_TRUE(state["ports"].empty());
  EXPECT_TRUE(state["queues"].empty());
  EXPECT_TRUE(state["processes"].empty());
}

TEST(ProvisioningScenario, AnEmptySerialClearsTheRequestsAndStillInstalls) {
  const json state = RunFile("empty-serial.json");
  EXPECT_EQ(Arguments(state, "Device 14"), json::array({""}));
  EXPECT_EQ(Arguments(state, "Device 16"), json::array({"", "0.0.0.0"}));

  ASSERT_EQ(state["ports"].size(), 1u);
  EXPECT_EQ(state["ports"][0]["hostAddress"], "");
  const json& values = state["ports"][0]["registryValues"];
  for (const char* name : {"PrinterInstanceName", "BelcarraIPAddress", "gSoapPortNumber"})
    EXPECT_FALSE(values.contains(name)) << name;
  ExpectQueue(state, kBaseQueue, kBasePort);

  // Both one-shot requests were cleared before the post-install tasks read them.
  EXPECT_EQ(state["settingsFile"]["text"], "[Global]\r\nDisplayDashboard=0\r\nPrintSampleCard=0\r\n");
  EXPECT_TRUE(state["urlsOpened"].empty());
  EXPECT_TRUE(ProcessesRunning(state, "PrintSampleCard").empty());
  ASSERT_EQ(state["shortcuts"].size(), 1u);
  EXPECT_EQ(state["shortcuts"][0]["path"], "C:\\Users\\Public\\Desktop\\Printer Dashboard.LNK");

  for (const char* absent : {"Provisioning 125", "Provisioning 130", "Provisioning 131", "Provisioning 140"})
    EXPECT_FALSE(Has(state, absent)) << absent;
  EXPECT_TRUE(InOrder(state, {"Provisioning 128", "Provisioning 132", "Provisioning 133", "Provisioning 139",
                              "Provisioning 138", "Device 17"}));
}

// A failing port creation or queue install ends the pass; what came before it stays.
struct FailureCase {
  const char* file;
  const char* serial;
  const char* address;  // the printer's address, in the port's values when the port stays
  bool portStays;       // the port was made (with its values) before the failing step
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.file; }

class FailingPassScenario : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailingPassScenario, EndsThePassAndKeepsWhatCameBefore) {
  const auto& c = GetParam();
  const json state = RunFile(c.file);

  EXPECT_TRUE(state["queues"].empty());
  if (c.portStays) {
    ASSERT_EQ(state["ports"].size(), 1u);
    ExpectPrinterPort(state, kBasePort, c.serial, c.address);
    EXPECT_TRUE(InOrder(state, {"Provisioning 129", "Provisioning 131", "Provisioning 132", "Provisioning 138"}));
  } else {
    EXPECT_TRUE(state["ports"].empty());
    EXPECT_TRUE(state["processes"].empty());
    EXPECT_FALSE(Has(state, "Provisioning 131"));
    EXPECT_FALSE(Has(state, "Provisioning 132"));
    EXPECT_TRUE(InOrder(state, {"Provisioning 129", "Provisioning 138"}));
  }
  EXPECT_TRUE(ProcessesRunning(state, "PrintSampleCard").empty());
  EXPECT_TRUE(state["shortcuts"].empty());
  EXPECT_EQ(state["settingsFile"]["text"], "[Global]\r\nPrintSampleCard=1\r\n") << "the request is kept";

  EXPECT_EQ(Arguments(state, "Provisioning 138"), json::array({"FAILURE"}));
  EXPECT_FALSE(Has(state, "Provisioning 133"));
  EXPECT_FALSE(Has(state, "Provisioning 137"));
  EXPECT_EQ(Arguments(state, "Device 18"), json::array({c.serial}));
  EXPECT_FALSE(Has(state, "Device 17"));
  EXPECT_TRUE(InOrder(state, {"Provisioning 138", "Device 18"}));
  ExpectServiceStopped(state);
}

INSTANTIATE_TEST_SUITE_P(Steps, FailingPassScenario,
                         ::testing::Values(FailureCase{"port-creation-fails.json", "NOPORT1", "169.254.33.2", false},
                                           FailureCase{"queue-never-opens.json", "NOQUEUE", "169.254.34.2", true}),
                         [](const auto& info) {
                           return info.index == 0 ? std::string("PortCreation") : std::string("QueueNeverOpens");
                         });

void ExpectSixteenDistinctPrinters(const json& state) {
  EXPECT_EQ(CountOf(state, "Device 17"), 16);
  EXPECT_EQ(CountOf(state, "Device 18"), 0);
  ASSERT_FALSE(state["statusReports"].empty());
  EXPECT_EQ(state["statusReports"].back()["state"], "stopped");

  ASSERT_EQ(state["ports"].size(), 16u);
  ASSERT_EQ(state["queues"].size(), 16u);
  std::set<std::string> serials, portNames, queueNames;
  for (const auto& queue : state["queues"]) {
    queueNames.insert(queue["name"].get<std::string>());
    const std::string portName = queue["port"].get<std::string>();
    portNames.insert(portName);
    const json* port = Named(state["ports"], portName);
    ASSERT_NE(port, nullptr) << portName;
    const std::string serial = (*port)["hostAddress"].get<std::string>();
    ASSERT_EQ(serial.rfind("MANY", 0), 0u) << portName << ": " << serial;
    serials.insert(serial);
    const int n = std::stoi(serial.substr(4));
    ExpectPrinterPort(state, portName, serial, "169.254." + std::to_string(100 + n) + ".2");
  }
  EXPECT_EQ(serials.size(), 16u);
  EXPECT_EQ(portNames.size(), 16u);
  EXPECT_EQ(queueNames.size(), 16u);
  for (int copy = 0; copy < 16; ++copy) {
    EXPECT_EQ(queueNames.count(CopyName(kBaseQueue, copy)), 1u) << copy;
    EXPECT_EQ(portNames.count(CopyName(kBasePort, copy)), 1u) << copy;
  }
}

TEST(ProvisioningScenario, SixteenPrintersOnSixteenAdaptersGetTheirOwnPortsAndQueues) {
  // The sixteen arrivals are delivered at the same moment, side by side.
  ExpectSixteenDistinctPrinters(RunFile("sixteen-printers.json"));
}

// With a port that takes 300 ms to create, a print UI that takes four seconds and every WMI and
// spooler call its round trip, every pass is still making its port when the others choose their
// names: only the names held by the running passes keep them apart. The passes choose one at a
// time but make their ports and queues side by side, so all sixteen queues open within a
// quarter more than a single printer's time on the same machine.
TEST(ProvisioningScenario, SixteenPrintersWithSlowToolsAreReadyTogether) {
  json document = ScenarioFile("sixteen-printers.json");
  ASSERT_GT(document["machine"]["latencies"]["wmiQuery"].get<int>(), 0);
  json timeline = json::array();
  for (const auto& entry : document["timeline"])
    if (entry["action"] != "stop") timeline.push_back(entry);
  timeline.push_back({{"at", 60000}, {"action", "stop"}});
  document["timeline"] = timeline;
  json alone = document;
  alone["adapters"] = json::array({document["adapters"][0]});
  alone["timeline"] = json::array({timeline[0], timeline[1], timeline.back()});

  const auto readyAfter = [](const json& printer) {
    return printer["queueOpenedMs"].get<std::uint64_t>() - printer["pluggedMs"].get<std::uint64_t>();
  };
  const json one = RunDocument(alone);
  ASSERT_EQ(one["readiness"].size(), 1u);
  ASSERT_FALSE(one["readiness"][0]["queueOpenedMs"].is_null()) << one["readiness"].dump();
  const std::uint64_t onePrinter = readyAfter(one["readiness"][0]);
  EXPECT_GE(onePrinter, 4300u);

  // The same whether the configuration manager delivers the sixteen arrivals side by side or
  // one after another: the callback only records an arrival.
  for (const char* delivery : {"side-by-side", "one-at-a-time"}) {
    SCOPED_TRACE(delivery);
    document["machine"]["notificationDelivery"] = delivery;
    const json state = RunDocument(document);
    ExpectSixteenDistinctPrinters(state);
    ASSERT_EQ(state["readiness"].size(), 16u);
    for (const auto& printer : state["readiness"]) {
      ASSERT_FALSE(printer["queueOpenedMs"].is_null()) << printer.dump();
      EXPECT_LE(readyAfter(printer), onePrinter * 5 / 4) << printer.dump() << " one printer: " << onePrinter;
    }
  }
}

// --- the scenario fields these situations added ---------------------------------------------

TEST(ProvisioningScenarioFields, AreCheckedLikeTheOthers) {
  json document = ScenarioFile("com-other-mode.json");
  document["machine"]["threadsStartWithCom"] = "free";
  try {
    simulator::LoadScenario(document.dump());
    ADD_FAILURE() << "an unknown COM mode was accepted";
  } catch (const simulator::ScenarioError& e) {
    EXPECT_EQ(e.field(), "machine.threadsStartWithCom");
  }
  document = ScenarioFile("serial-other-case.json");
  document["adapters"][0]["interfaceSerial"] = 7;
  try {
    simulator::LoadScenario(document.dump());
    ADD_FAILURE() << "a number was accepted as a serial";
  } catch (const simulator::ScenarioError& e) {
    EXPECT_EQ(e.field(), "adapters[0].interfaceSerial");
  }
}

// --- convergence: a printer ends bound whatever one call answered on the way -------------

// The printer's one port, with its three values, and one model queue on it; no other port of it.
void ExpectBoundOnce(const json& state, const std::string& serial, const std::string& address,
                     const std::string& port, const std::string& queue) {
  int ports = 0;
  for (const auto& p : state["ports"]) {
    const auto& values = p["registryValues"];
    if (p["hostAddress"] == serial || values.value("PrinterInstanceName", "") == serial) ++ports;
  }
  EXPECT_EQ(ports, 1) << serial;
  ExpectPrinterPort(state, port, serial, address);
  int queues = 0;
  for (const auto& q : state["queues"])
    if (q["port"] == port) ++queues;
  EXPECT_EQ(queues, 1) << port;
  ExpectQueue(state, queue, port);
}

// Sample cards printed: the driver's entry run by rundll32 (the command interpreter that
// starts it is a process of its own).
std::size_t SampleCards(const json& state) {
  std::size_t n = 0;
  for (const auto& p : ProcessesRunning(state, "PrintSampleCard"))
    if (p["commandLine"].get<std::string>().rfind("rundll32 ", 0) == 0) ++n;
  return n;
}

std::uint64_t TimeOf(const json& state, const std::string& key) {
  for (const auto& e : state["trace"])
    if (KeyOf(e) == key) return e["timeMs"].get<std::uint64_t>();
  ADD_FAILURE() << key << " missing";
  return 0;
}

TEST(ConvergenceScenario, RegistryValuesThatFailOnceAreWrittenByTheReplug) {
  const json state = RunFile("registry-values-fail-once-replug.json");
  // The first pass makes the port and the queue, then ends failed for the values it could
  // not write; the re-plug completes that port instead of making a second.
  ExpectBoundOnce(state, "REGFAIL1", "169.254.50.2", kBasePort, kBaseQueue);
  ASSERT_EQ(state["ports"].size(), 1u);
  ASSERT_EQ(state["queues"].size(), 1u);
  EXPECT_EQ(Arguments(state, "Provisioning 185"), json::array({"REGFAIL1"}));
  EXPECT_EQ(Arguments(state, "Provisioning 180"), json::array({kBasePort, "REGFAIL1", "yes", kBaseQueue}));
  EXPECT_EQ(Arguments(state, "Provisioning 186"), json::array({kBasePort, "REGFAIL1"}));
  EXPECT_TRUE(InOrder(state, {"Device 18", "Device 42", "Provisioning 186", "Provisioning 131", "Device 17"}));
  EXPECT_EQ(CountOf(state, "Provisioning 132"), 1) << "one queue install only";
  EXPECT_EQ(SampleCards(state), 1u) << "one sample card";
  ExpectServiceStopped(state);
}

TEST(ConvergenceScenario, AFailedQueueNameQueryNeverOpensAnotherPrintersQueue) {
  const json state = RunFile("queue-name-query-fails-other-printer.json");
  // The other printer keeps its port, values and queue; this one gets the copies.
  ExpectBoundOnce(state, "OTHER01", "169.254.1.2", kBasePort, kBaseQueue);
  ExpectBoundOnce(state, "NAMEQ01", "169.254.51.2", CopyName(kBasePort, 1), CopyName(kBaseQueue, 1));
  EXPECT_EQ(state["ports"].size(), 2u);
  EXPECT_EQ(state["queues"].size(), 2u);
  EXPECT_EQ(Arguments(state, "Provisioning 183"), json::array({kBaseQueue, "80041004"}));
  EXPECT_EQ(Arguments(state, "Provisioning 184"), json::array({"NAMEQ01"}));
  EXPECT_TRUE(InOrder(state, {"Provisioning 184", "Device 18", "Device 17"}));
  EXPECT_EQ(CountOf(state, "Device 17"), 1);
  // One port made, by the pass that could tell a free queue name: none by the failed one.
  EXPECT_EQ(ArgumentsOf(state, "Provisioning 32"), (std::vector<json>{json::array({CopyName(kBasePort, 1), "NAMEQ01"})}));
}

TEST(ConvergenceScenario, AQueueTheSpoolerOpensOnlyAfterTheWaitIsThePrintersOwn) {
  const json state = RunFile("queue-opens-after-the-wait.json");
  ExpectBoundOnce(state, "LATEQ01", "169.254.52.2", kBasePort, kBaseQueue);
  EXPECT_EQ(Arguments(state, "Provisioning 189"), json::array({kBaseQueue}));
  EXPECT_EQ(Arguments(state, "Provisioning 61"), json::array({"SUCCESS"}));
  EXPECT_EQ(CountOf(state, "Device 17"), 1);
  EXPECT_FALSE(Has(state, "Device 18"));
  EXPECT_EQ(SampleCards(state), 1u);
}

TEST(ConvergenceScenario, APrinterWhoseQueueCanNeverBeMadeKeepsOnePort) {
  const json state = RunFile("no-driver-replug.json");
  ASSERT_EQ(state["ports"].size(), 1u);
  ExpectPrinterPort(state, kBasePort, "NODRIVER", "169.254.53.2");
  EXPECT_TRUE(state["queues"].empty());
  EXPECT_EQ(CountOf(state, "Provisioning 32"), 1) << "one port creation";
  EXPECT_GE(CountOf(state, "Provisioning 186"), 2) << "every later pass completes that port";
  EXPECT_EQ(CountOf(state, "Device 17"), 0);
  ExpectServiceStopped(state);
}

TEST(ConvergenceScenario, APrinterThatStaysAttachedIsProvisionedByTheNextAttempt) {
  const json state = RunFile("retry-after-transient-failure.json");
  ExpectBoundOnce(state, "RETRY01", "169.254.54.2", kBasePort, kBaseQueue);
  EXPECT_EQ(Arguments(state, "Device 41"), json::array({"RETRY01", "15000", "1"}));
  EXPECT_EQ(ArgumentsOf(state, "Device 40"), (std::vector<json>{json::array({"RETRY01", "1"})}));
  EXPECT_TRUE(InOrder(state, {"Device 18", "Device 41", "Device 40", "Device 17"}));
  EXPECT_EQ(TimeOf(state, "Device 40") - TimeOf(state, "Device 41"), 15000u);
  EXPECT_FALSE(Has(state, "Device 42"));
  ExpectServiceStopped(state);
}

// A COM error a provisioning operation raises (the port-name query cannot be allocated) fails
// the pass at the worker; the retry's warning names that step and the HRESULT, and the next
// attempt provisions the printer.
TEST(ConvergenceScenario, ARetryAfterACOMErrorNamesTheStepAndTheHresult) {
  json document = ScenarioFile("retry-after-transient-failure.json");
  document["machine"]["faults"] = json::parse(
      R"([{"call": "ExecQuery", "subject": "From Win32_TCPIPPrinterPort Where Name Like", "hresult": 2147942414,
           "times": 1}])");
  const json state = RunDocument(document);
  ExpectBoundOnce(state, "RETRY01", "169.254.54.2", kBasePort, kBaseQueue);
  EXPECT_EQ(Arguments(state, "Device 20"), json::array({"RETRY01", "8007000e"}));
  std::vector<json> warnings;
  for (const auto& entry : state["eventLog"])
    if (entry["eventId"] == 2001) warnings.push_back(entry["strings"]);
  ASSERT_EQ(warnings.size(), 1u) << state["eventLog"].dump();
  EXPECT_EQ(warnings[0].at(1), "provisioning (COM error)");
  EXPECT_NE(warnings[0].at(2).get<std::string>().find("(0x8007000E)"), std::string::npos) << warnings[0].dump();
}

struct CancelCase {
  const char* file;
  const char* serial;
};

void PrintTo(const CancelCase& c, std::ostream* out) { *out << c.file; }

class CancelledRetryScenario : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CancelledRetryScenario, MakesNoFurtherAttempt) {
  const auto& c = GetParam();
  const json state = RunFile(c.file);
  EXPECT_EQ(Arguments(state, "Device 41"), json::array({c.serial, "15000", "1"}));
  EXPECT_EQ(Arguments(state, "Device 42"), json::array({c.serial}));
  EXPECT_FALSE(Has(state, "Device 40"));
  EXPECT_EQ(CountOf(state, "Provisioning 119"), 1) << "one pass only";
  // The cancel came well before the attempt's time.
  EXPECT_LT(TimeOf(state, "Device 42") - TimeOf(state, "Device 41"), 15000u);
  ExpectServiceStopped(state);
}

INSTANTIATE_TEST_SUITE_P(Retries, CancelledRetryScenario,
                         ::testing::Values(CancelCase{"retry-cancelled-by-removal.json", "GONE001"},
                                           CancelCase{"retry-cancelled-by-stop.json", "STOP001"}),
                         [](const auto& info) { return info.index == 0 ? std::string("ByRemoval") : std::string("ByStop"); });

TEST(ConvergenceScenario, AStopDuringARunningAttemptEndsItAtItsNextStepAndTheNextStartBindsThePrinter) {
  const json state = RunFile("stop-waits-for-retry-pass.json");
  std::uint64_t stopPending = 0, stopped = 0;
  for (const auto& s : state["statusReports"]) {
    if (s["state"] == "stop-pending" && !stopPending) stopPending = s["timeMs"].get<std::uint64_t>();
    if (s["state"] == "stopped" && !stopped) stopped = s["timeMs"].get<std::uint64_t>();
  }
  // The stop came while the attempt ran (its queue install takes 20 s); the attempt ended at the
  // step after it, and the stop did not wait out the install.
  EXPECT_TRUE(InOrder(state, {"Device 18", "Device 40", "Provisioning 210"}));
  EXPECT_LT(TimeOf(state, "Device 40"), stopPending);
  EXPECT_LE(stopped - stopPending, 20000u);
  // The next start found the printer attached and bound it: one port, one queue.
  ExpectBoundOnce(state, "SLOW001", "169.254.57.2", kBasePort, kBaseQueue);
  EXPECT_GT(TimeOf(state, "Device 17"), stopped);
  ExpectServiceStopped(state);
}

TEST(ConvergenceScenario, ASerialNoPortCanHoldIsNotTriedAgain) {
  const json state = RunFile("long-serial-not-retried.json");
  EXPECT_TRUE(state["ports"].empty());
  const std::string serial = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCDEFGHIJKLM";
  EXPECT_EQ(Arguments(state, "Device 43"),
            json::array({serial, "its serial number is longer than a port's host address can hold"}));
  EXPECT_FALSE(Has(state, "Device 41"));
  EXPECT_EQ(CountOf(state, "Provisioning 119"), 1);
}

}  // namespace

namespace {

// Ended in the middle of a pass (the print UI installing its queue), the service's process
// leaves its printer half made; started again, it provisions the next printer plugged in,
// although the killed pass held the serial, naming and driver sections when it was cut.
TEST(ProvisioningScenario, KilledInTheMiddleOfAPassTheNextStartStillProvisions) {
  const json state = RunFile("killed-mid-pass.json");
  ASSERT_EQ(state["processEnds"].size(), 2u);
  EXPECT_EQ(state["processEnds"][0]["how"], "killed");
  // Its entry returned (free-running, a work item may still be returning then: it ends with it).
  EXPECT_EQ(state["processEnds"][1]["how"].get<std::string>().rfind("exited", 0), 0u) << state["processEnds"].dump();
  // No stopped report from the killed run: its last one was running.
  int stopped = 0;
  for (const auto& r : state["statusReports"]) stopped += r["state"] == "stopped" ? 1 : 0;
  EXPECT_EQ(stopped, 1);
  std::map<std::string, std::string> portOf;
  for (const auto& p : state["ports"]) portOf[p["hostAddress"].get<std::string>()] = p["name"].get<std::string>();
  ASSERT_TRUE(portOf.count("FIRST01") && portOf.count("SECOND2"));
  int secondQueues = 0, firstQueues = 0;
  for (const auto& q : state["queues"]) {
    secondQueues += q["port"] == portOf["SECOND2"] ? 1 : 0;
    firstQueues += q["port"] == portOf["FIRST01"] ? 1 : 0;
  }
  EXPECT_EQ(secondQueues, 1);
  // The print UI ended with the killed process; the next start found the printer attached with
  // its port made and completed it: one port, one queue.
  EXPECT_EQ(firstQueues, 1);
  int firstPorts = 0;
  for (const auto& p : state["ports"]) firstPorts += p["hostAddress"] == "FIRST01" ? 1 : 0;
  EXPECT_EQ(firstPorts, 1);
  EXPECT_TRUE(state["contractViolations"].empty());
}

}  // namespace
