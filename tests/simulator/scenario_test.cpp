// Scenario files: loading, refusing invalid ones with the field and the reason, putting the
// starting state on the machine, and the final state it gives.
#include <gtest/gtest.h>

#include "tests/support/CaseName.h"

#include <algorithm>

#include "platform/sim/bidi_channel.h"
#include "platform/sim/filesystem.h"
#include "platform/sim/machine.h"
#include "platform/text.h"
#include "tools/simulator/DefaultScenario.h"
#include "tools/simulator/MachineSetup.h"
#include "tools/simulator/ScenarioLoader.h"
#include "tools/simulator/Timeline.h"

namespace {

using nlohmann::json;

// A scenario with one of everything the starting state can hold.
json FullScenario() {
  return json::parse(R"json({
    "formatVersion": 1,
    "name": "round trip",
    "machine": {
      "folders": ["C:\\Data"],
      "files": [{"path": "C:\\Data\\a.txt", "text": "hello"},
                {"path": "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\vlx22UI.dll", "productVersion": "5.1.0.3"}],
      "links": [{"path": "C:\\Data\\b.txt", "target": "C:\\Data\\a.txt", "kind": "hard"}],
      "drives": {"D": "cdrom"},
      "currentDirectory": "C:\\Data",
      "osVersion": {"major": 6, "minor": 1, "build": 7601},
      "consoleUser": null,
      "settingsFile": {"text": "[Global]\r\nPrintSampleCard=1\r\n"},
      "queues": [{"name": "Arden Card Printer", "port": "USB VLX22 Port", "driver": "Arden Card Printer"}],
      "ports": [{"name": "USB VLX22 Port", "hostAddress": "SER1",
                 "registryValues": {"PrinterInstanceName": "SER1", "BelcarraIPAddress": "169.254.1.2",
                                    "Flags": 7}}],
      "drivers": [{"name": "Arden Card Printer", "inf": "C:\\Windows\\INF\\oem3.inf"}],
      "driverStore": ["C:\\Windows\\INF\\oem3.inf"],
      "faults": [{"call": "CreateFileW", "error": 5, "subject": "nowhere", "times": 1}]
    },
    "adapters": [{"number": 3, "serial": "SER1", "deviceAddress": "169.254.1.2", "attached": true,
                  "bidi": {"text": "<PrinterInfo/>"}},
                 {"number": 4, "serial": null}],
    "trace": {"flags": 1},
    "timeline": [{"at": 0, "action": "wait"}, {"at": 2500, "action": "wait"}]
  })json");
}

// The timeline holds nothing but waits, so no step starts the service or touches an adapter. What
// comes out at the end must therefore be what was put in, plus the values the simulator fills in
// by itself.
TEST(Scenario, RoundTripKeepsTheStartingStateInTheFinalState) {
  const auto scenario = simulator::LoadScenario(FullScenario().dump());
  ASSERT_EQ(scenario.adapters.size(), 2u);
  EXPECT_EQ(scenario.adapters[1].adapter.serialIndex, 0) << "a null serial is an adapter without a serial string";
  // A null consoleUser in the scenario loads as an empty optional.
  EXPECT_FALSE(scenario.machine.consoleUserSession.has_value());

  const json state = simulator::RunScenario(scenario, nullptr);
  // The final time is simulated time, and equals the "at" of the last step, 2500.
  EXPECT_EQ(state["timeMs"], 2500);
  ASSERT_EQ(state["ports"].size(), 1u);
  EXPECT_EQ(state["ports"][0]["hostAddress"], "SER1");
  // json compares objects by key and value whatever order they were written in, and keeps the
  // types apart: Flags has to come back as the number 7, not as the text "7".
  EXPECT_EQ(state["ports"][0]["registryValues"],
            json::parse(R"({"PrinterInstanceName": "SER1", "BelcarraIPAddress": "169.254.1.2", "Flags": 7})"));
  ASSERT_EQ(state["queues"].size(), 1u);
  EXPECT_EQ(state["queues"][0]["port"], "USB VLX22 Port");
  // The scenario gives this queue no attributes, so the value is a default filled in on the way.
  // In decimal it is 2112.
  EXPECT_EQ(state["queues"][0]["attributes"], 0x840);
  EXPECT_EQ(state["driverStore"], json::array({"C:\\Windows\\INF\\oem3.inf"}));
  EXPECT_EQ(state["settingsFile"]["text"], "[Global]\r\nPrintSampleCard=1\r\n");
  // The scenario gives the text of the settings file and no path, so the path is supplied by the
  // simulator.
  EXPECT_EQ(state["settingsFile"]["path"], "C:\\ProgramData\\Kestrel\\Arden Card Printer\\PrinterSettings.ini");
  EXPECT_TRUE(state["processes"].empty());
  EXPECT_TRUE(state["log"].empty());
}

// The answer is written under an adapter but asked for by queue name, so the link has to be
// followed through the port. Adapter 3 has serial SER1, the port "USB VLX22 Port" carries SER1,
// and the queue "Arden Card Printer" prints to that port.
TEST(Scenario, ABidiAnswerBelongsToThePrinterWhosePortNamesItsSerial) {
  const auto scenario = simulator::LoadScenario(FullScenario().dump());
  sim::Machine machine;
  // This only puts the starting state on the machine; the timeline is not run.
  simulator::ApplyScenario(scenario, machine);
  auto& bidi = machine.Get<sim::BidiChannel>();
  // The name is asked for in lower case while the scenario writes "Arden Card Printer", so the
  // lookup must ignore case.
  auto answer = bidi.AnswerFor(L"arden card printer");
  // Both levels can be empty: there may be no answer for the queue, or an answer without data. The
  // assert ends the test before the next line dereferences either of them.
  ASSERT_TRUE(answer && answer->data);
  // The scenario gives the answer as text, but the channel holds it as UTF-16 little-endian bytes,
  // so it is decoded before comparing.
  EXPECT_EQ(platform::FromUtf16LeBytes(*answer->data), L"<PrinterInfo/>");
  EXPECT_FALSE(bidi.AnswerFor(L"Another Queue").has_value());
}

// One edit to the full scenario, together with the refusal it must cause. Each case changes a
// single place, so the rest of the document stays valid and cannot be what is refused.
struct InvalidCase {
  const char* what;
  // Array elements are given by index, as in /machine/queues/0/port. The last part may name a
  // member the document does not have yet, which is then added.
  const char* pointer;  // JSON pointer of the part replaced
  // This is parsed as JSON, so a string carries its own quotes: "\"floppy\"" is the text floppy,
  // while "3000" is a number. A lone "-" is not valid JSON and so cannot clash with a real value.
  const char* value;    // its new JSON value ("-" removes it)
  // Compared in full, in the loader's own notation: /machine/queues/0/port is reported as
  // machine.queues[0].port. It need not be the part that was edited. Moving timeline[0] to 3000
  // makes timeline[1], at 2500, the step that goes back, and a NUL in a key is reported on the
  // object that holds the key.
  const char* field;
  // Only a part of the message, so the wording around it may change without touching the case.
  const char* reason;
};

class InvalidScenario : public ::testing::TestWithParam<InvalidCase> {};

// The scenario is edited as a JSON value and written out as text again, because the loader takes
// text. The test passes only if the loader throws ScenarioError with the expected field and
// reason; an exception of another type is not caught here and fails the case.
TEST_P(InvalidScenario, IsRefusedNamingTheFieldAndTheReason) {
  const auto& c = GetParam();
  // A fresh document for each case, so no edit carries over into the next one.
  json document = FullScenario();
  const json::json_pointer pointer(c.pointer);
  if (std::string(c.value) == "-") {
    // A member is erased through the object that holds it. For /machine/queues/0/port the parent
    // is /machine/queues/0 and the key is "port"; for /formatVersion the parent is the whole
    // document. Erasing by key works on objects only, so "-" cannot be used to drop an array
    // element.
    document[pointer.parent_pointer()].erase(pointer.back());
  } else {
    // Indexing with a pointer creates a missing last member. Cases such as /machine/queue, /report
    // and /adapters/0/hostAddress rely on this to add a field rather than replace one.
    document[pointer] = json::parse(c.value);
  }
  try {
    simulator::LoadScenario(document.dump());
    // Reached only if the loader accepted the document. FAIL returns from the test, so it does not
    // end up in the handler below.
    FAIL() << c.what << ": accepted";
  } catch (const simulator::ScenarioError& e) {
    EXPECT_EQ(e.field(), c.field) << c.what;
    EXPECT_NE(e.reason().find(c.reason), std::string::npos) << c.what << ": " << e.reason();
  }
}

// Many rows depend on values in the full scenario. Adapter number 3 is a duplicate because the
// first adapter has it, 9 is missing because only 3 and 4 exist, and the rows about paths below a
// file need files[0] to be C:\Data\a.txt. One of those writes the path as C:\data\A.TXT\b.txt, so
// the check has to ignore case. The drive rows use both C and c for the same reason. When changing
// the base document, check that each row still breaks just the rule it is named after.
INSTANTIATE_TEST_SUITE_P(
    Fields, InvalidScenario,
    ::testing::Values(
        InvalidCase{"no format version", "/formatVersion", "-", "formatVersion", "is required"},
        InvalidCase{"a later format", "/formatVersion", "2", "formatVersion", "from 1 to 1"},
        InvalidCase{"misspelt field", "/machine/queue", "[]", "machine.queue", "unknown field"},
        InvalidCase{"queue without port", "/machine/queues/0/port", "-", "machine.queues[0].port", "is required"},
        InvalidCase{"number as text", "/machine/queues/0/attributes", "\"2112\"", "machine.queues[0].attributes",
                    "must be an integer"},
        InvalidCase{"relative path", "/machine/files/0/path", "\"a.txt\"", "machine.files[0].path", "absolute path"},
        InvalidCase{"drive type", "/machine/drives/D", "\"floppy\"", "machine.drives.D", "must be one of"},
        InvalidCase{"registry value type", "/machine/ports/0/registryValues/Flags", "true",
                    "machine.ports[0].registryValues.Flags", "REG_SZ"},
        InvalidCase{"fault without failure", "/machine/faults/0/error", "0", "machine.faults[0].error",
                    "needs an error or an hresult"},
        InvalidCase{"address", "/adapters/0/deviceAddress", "\"169.254.1\"", "adapters[0].deviceAddress", "IPv4"},
        InvalidCase{"address octet", "/adapters/0/hostAddress", "\"169.254.1.256\"", "adapters[0].hostAddress",
                    "IPv4"},
        InvalidCase{"adapter number", "/adapters/1/number", "3", "adapters[1].number", "another adapter"},
        InvalidCase{"adapter out of range", "/adapters/1/number", "16", "adapters[1].number", "from 0 to 15"},
        InvalidCase{"time going back", "/timeline/0/at", "3000", "timeline[1].at", "earlier"},
        InvalidCase{"unknown action", "/timeline/0/action", "\"pause\"", "timeline[0].action", "must be one of"},
        InvalidCase{"plug without adapter", "/timeline/0", R"({"at": 0, "action": "plug"})", "timeline[0].adapter",
                    "is required for plug"},
        InvalidCase{"plug of a missing adapter", "/timeline/0", R"({"at": 0, "action": "plug", "adapter": 9})",
                    "timeline[0].adapter", "names no adapter"},
        InvalidCase{"NUL in a name", "/machine/queues/0/name", R"("Card\u0000Queue")", "machine.queues[0].name",
                    "NUL"},
        InvalidCase{"NUL in a serial number", "/adapters/0/serial", R"("AB\u0000CD")", "adapters[0].serial", "NUL"},
        InvalidCase{"NUL in a field name", "/machine/drives", R"({"D\u0000": "fixed"})", "machine.drives", "NUL"},
        InvalidCase{"adapter on a stop", "/timeline/0", R"({"at": 0, "action": "stop", "adapter": 3})",
                    "timeline[0].adapter", "is not used by stop"},
        InvalidCase{"relative current directory", "/machine/currentDirectory", R"("Data")",
                    "machine.currentDirectory", "absolute path"},
        InvalidCase{"fault on no simulated call", "/machine/faults/0/call", R"("CreateFile")", "machine.faults[0].call",
                    "names no call of the simulated machine"},
        InvalidCase{"fault on a call in another case", "/machine/faults/0/call", R"("createfilew")",
                    "machine.faults[0].call", "names no call of the simulated machine"},
        InvalidCase{"C: as a removable disk", "/machine/drives/C", R"("removable")", "machine.drives.C",
                    "can only be \"fixed\""},
        InvalidCase{"c: as a network drive", "/machine/drives/c", R"("remote")", "machine.drives.c",
                    "can only be \"fixed\""},
        InvalidCase{"queue on a missing port", "/machine/queues/0/port", R"("USB VLX99 Port")",
                    "machine.queues[0].port", "names no port of machine.ports"},
        InvalidCase{"queue with a missing driver", "/machine/queues/0/driver", R"("Other Card Printer")",
                    "machine.queues[0].driver", "names no driver of machine.drivers"},
        InvalidCase{"folder below a file", "/machine/folders/0", R"("C:\\Data\\a.txt\\inner")", "machine.folders[0]",
                    "lies below the file given by machine.files[0].path"},
        InvalidCase{"file below a file", "/machine/files/1", R"({"path": "C:\\data\\A.TXT\\b.txt", "text": "x"})",
                    "machine.files[1].path", "lies below the file given by machine.files[0].path"},
        InvalidCase{"link below a file", "/machine/links/0/path", R"("C:\\Data\\a.txt\\b.txt")",
                    "machine.links[0].path", "lies below the file given by machine.files[0].path"},
        InvalidCase{"short name too long", "/machine/folders/0", R"({"path": "C:\\Data", "shortName": "DATAFOLDER"})",
                    "machine.folders[0].shortName", "8.3 name"},
        InvalidCase{"short name with a space", "/machine/folders/0", R"({"path": "C:\\Data", "shortName": "DA TA"})",
                    "machine.folders[0].shortName", "8.3 name"},
        InvalidCase{"folder object without path", "/machine/folders/0", R"({"shortName": "DATA~1"})",
                    "machine.folders[0].path", "is required"},
        InvalidCase{"interface path on a stop", "/timeline/0",
                    R"({"at": 0, "action": "stop", "interfacePath": "\\\\?\\USB#X"})", "timeline[0].interfacePath",
                    "is not used by stop"},
        InvalidCase{"interface path and serial both", "/adapters/1",
                    R"({"number": 4, "serial": "S", "interfaceSerial": "s", "interfacePath": "\\\\?\\USB#X"})",
                    "adapters[1].interfacePath", "not both"},
        InvalidCase{"set-adapter changing nothing", "/timeline/0", R"({"at": 0, "action": "set-adapter", "adapter": 3})",
                    "timeline[0].deviceAddress", "needs deviceAddress, hostAddress or serial"},
        InvalidCase{"set-adapter address", "/timeline/0",
                    R"({"at": 0, "action": "set-adapter", "adapter": 3, "deviceAddress": "1.2.3"})",
                    "timeline[0].deviceAddress", "IPv4"},
        InvalidCase{"wait as text", "/timeline/0", R"({"at": 0, "action": "stop", "wait": "no"})", "timeline[0].wait",
                    "true or false"},
        InvalidCase{"report of a relative file", "/report", R"({"files": ["log.txt"]})", "report.files[0]",
                    "absolute path"}),
    NameByWhat());

// Text that does not parse has no field to blame, so the loader names the whole document instead,
// and reports the parser's failure as its own ScenarioError.
TEST(Scenario, TextThatIsNotJsonIsRefused) {
  try {
    // The object is cut off after the comma, so parsing runs into the end of the text.
    simulator::LoadScenario("{\"formatVersion\": 1,");
    FAIL();
  } catch (const simulator::ScenarioError& e) {
    EXPECT_EQ(e.field(), "(document)");
    EXPECT_NE(e.reason().find("not valid JSON"), std::string::npos);
  }
}

// JSON keeps only one of two equal keys, so a field given twice would lose one silently.
struct DuplicateCase {
  const char* what;
  // The complete document as text. These cases cannot be made by editing the full scenario,
  // because a json object in memory has room for one value per key and the second would be gone
  // before the loader saw it.
  const char* text;
  // The path of the repeated key, with array indexes counted from 0, so the second queue is
  // queues[1].
  const char* field;
};

class DuplicateKey : public ::testing::TestWithParam<DuplicateCase> {};

// Works like the invalid cases above, but passes the text on untouched.
TEST_P(DuplicateKey, IsRefusedNamingTheField) {
  const auto& c = GetParam();
  try {
    simulator::LoadScenario(c.text);
    FAIL() << c.what << ": accepted";
  } catch (const simulator::ScenarioError& e) {
    EXPECT_EQ(e.field(), c.field) << c.what;
    EXPECT_NE(e.reason().find("given twice"), std::string::npos) << c.what << ": " << e.reason();
  }
}

// The repeated key has to be reported ahead of other faults. In the second row, for instance, the
// queues name port P although the machine has no ports, which would be refused on its own. The
// third row puts nested arrays and objects before the repeated key, so the path must be back at
// machine.drives once they are closed. Repeated names in different objects, such as "name" in each
// queue, are not duplicates.
INSTANTIATE_TEST_SUITE_P(
    Objects, DuplicateKey,
    ::testing::Values(
        DuplicateCase{"top level", R"({"formatVersion": 1, "name": "a", "name": "b"})", "name"},
        DuplicateCase{"in an array element",
                      R"({"formatVersion": 1, "machine": {"drivers": [{"name": "A"}], "queues": [
                          {"name": "Q", "port": "P", "driver": "A"}, {"name": "R", "port": "P", "port": "P2"}]}})",
                      "machine.queues[1].port"},
        DuplicateCase{"after nested arrays and objects",
                      R"({"formatVersion": 1, "machine": {"folders": ["C:\\A", {"path": "C:\\B"}, [1, [2]]],
                          "drives": {"D": "cdrom", "E": "fixed", "D": "fixed"}}})",
                      "machine.drives.D"},
        DuplicateCase{"second adapter", R"({"formatVersion": 1, "adapters": [{"number": 0, "serial": "A"},
                          {"number": 1, "serial": "B", "serial": "C"}]})",
                      "adapters[1].serial"}),
    NameByWhat());

// Folders may be given as objects with a short name or as plain strings, mixed in one list. The
// second path ends in a backslash, which must not keep its short name from being found.
TEST(Scenario, AFolderMayCarryItsShortName) {
  const auto scenario = simulator::LoadScenario(R"json({
    "formatVersion": 1,
    "machine": {"folders": [{"path": "C:\\Program Files", "shortName": "PROGRA~1"},
                            {"path": "C:\\Program Files\\Arden Card Printer\\", "shortName": "ARDENC~1"},
                            "C:\\Program Files\\Arden Card Printer\\usb driver"]}
  })json");
  sim::Machine machine;
  simulator::ApplyScenario(scenario, machine);
  auto& fs = machine.Get<sim::FileSystem>();
  // Each part of the path is translated by itself: Program Files becomes PROGRA~1 and Arden Card
  // Printer becomes ARDENC~1. The folder "usb driver" was given no short name, so it stays as it
  // is, and so does the trailing backslash.
  EXPECT_EQ(fs.ShortPathOf(L"C:\\Program Files\\Arden Card Printer\\usb driver\\"),
            L"C:\\PROGRA~1\\ARDENC~1\\usb driver\\");
  // The way back ignores the case of the short names and returns the long names in the case the
  // scenario gave them.
  EXPECT_EQ(fs.LongPathOf(L"C:\\progra~1\\ardenc~1"), L"C:\\Program Files\\Arden Card Printer");
}

// Pins the properties of the built-in scenario that set its two adapters apart and the two
// settings it switches on, so that an edit to its text cannot drop them unnoticed.
TEST(Scenario, TheBuiltInScenarioLoads) {
  const auto scenario = simulator::LoadScenario(simulator::DefaultScenarioText());
  ASSERT_EQ(scenario.adapters.size(), 2u);
  EXPECT_EQ(scenario.adapters[0].adapter.resetsBeforeAddress, 0);
  EXPECT_EQ(scenario.adapters[1].adapter.resetsBeforeAddress, 1);
  EXPECT_TRUE(scenario.machine.consoleUserSession.has_value());
  // An assert, because the lines below dereference the optional.
  ASSERT_TRUE(scenario.machine.settingsFile.has_value());
  EXPECT_NE(scenario.machine.settingsFile->find(L"DisplayDashboard=1"), std::wstring::npos);
  EXPECT_NE(scenario.machine.settingsFile->find(L"PrintSampleCard=1"), std::wstring::npos);
}

// Two printers plugged in at the same moment, so that their passes run side by side.
constexpr const char* kTwoAtOnce = R"json({
  "formatVersion": 1,
  "machine": {"drivers": [{"name": "Arden Card Printer", "inf": "C:\\Windows\\INF\\oem7.inf"}]},
  "adapters": [{"number": 0, "serial": "TWIN0001", "deviceAddress": "169.254.40.2"},
               {"number": 1, "serial": "TWIN0002", "deviceAddress": "169.254.41.2"}],
  "timeline": [
    {"at": 0, "action": "start"},
    {"at": 1000, "action": "plug", "adapter": 0},
    {"at": 1000, "action": "plug", "adapter": 1},
    {"at": 60000, "action": "stop"}
  ]
})json";

// Runs the scenario under a schedule fixed by the seed, without a progress callback.
json RunWithSeed(const simulator::Scenario& scenario, std::uint64_t seed) {
  simulator::RunHooks hooks;
  // The schedule is optional and has to be given a value before its seed can be set through the
  // arrow.
  hooks.schedule = sim::Schedule{};
  hooks.schedule->seed = seed;
  return simulator::RunScenario(scenario, nullptr, hooks);
}

// The order in which the threads took their steps, as the trace shows it.
std::string Interleaving(const json& state) {
  std::string order;
  // The space keeps neighbouring threads apart: 1 then 12 gives "1 12 ", while 11 then 2 gives "11
  // 2 ". Without it both would read 112.
  for (const auto& e : state["trace"]) order += e["thread"].dump() + " ";
  return order;
}

// The scenario has to let two passes overlap, or there would be only one order to take and a seed
// could make no difference. That is why both adapters are plugged in at 1000.
TEST(Scenario, OneScheduleSeedGivesTheSameFinalStateByteForByte) {
  const auto scenario = simulator::LoadScenario(kTwoAtOnce);
  const json first = RunWithSeed(scenario, 11);
  const json second = RunWithSeed(scenario, 11);
  // The scenario lists no queues, so both of these were made during the run. This shows that the
  // two passes did their work before their results are compared.
  ASSERT_EQ(first["queues"].size(), 2u);
  // The state itself says whether the schedule was kept to the end; the comparison below means
  // something only for a run that kept it.
  EXPECT_TRUE(first["schedule"]["keptToTheEnd"].get<bool>());
  // Comparing the written text is stricter than comparing the json values, where 1 and 1.0 are
  // equal.
  EXPECT_EQ(first.dump(1), second.dump(1));
  // Another seed interleaves the two passes otherwise.
  bool otherInterleaving = false;
  // One other seed may happen to give the same order as seed 11, so up to eight are tried, 12 to
  // 19, and the loop stops at the first that differs.
  for (std::uint64_t seed = 12; seed < 20 && !otherInterleaving; ++seed)
    otherInterleaving = Interleaving(RunWithSeed(scenario, seed)) != Interleaving(first);
  EXPECT_TRUE(otherInterleaving);
}

TEST(Scenario, TheBuiltInScenarioRunsTheSameEveryTimeWithNoStall) {
  const auto scenario = simulator::LoadScenario(simulator::DefaultScenarioText());
  std::vector<std::string> progress;
  simulator::RunHooks hooks;
  // A schedule with its default seed, used for both runs.
  hooks.schedule = sim::Schedule{};
  // Only the first run reports progress. As the second gets no callback and must still give the
  // same state, this also shows that listening does not change the run.
  const json first = simulator::RunScenario(scenario, [&](const std::string& line) { progress.push_back(line); }, hooks);
  const json second = simulator::RunScenario(scenario, nullptr, hooks);
  // Two empty results would be equal too, so the reports and the trace must hold something before
  // the states are compared.
  EXPECT_FALSE(first["statusReports"].empty());
  EXPECT_FALSE(first["trace"].empty());
  EXPECT_EQ(first.dump(1), second.dump(1));
  // Every thread of the service waited where the simulated machine could see it.
  for (const auto& line : progress) EXPECT_EQ(line.find(simulator::kStallNote), std::string::npos) << line;
}

}  // namespace

namespace {

// Turns each trace entry into a key of group and number, such as "Device 13", in the order of the
// trace. The group is read as a string because dumping it would leave the quotes in the key.
std::vector<std::string> TraceKeys(const nlohmann::json& state) {
  std::vector<std::string> keys;
  for (const auto& e : state["trace"]) keys.push_back(e["group"].get<std::string>() + " " + e["number"].dump());
  return keys;
}

int CountOf(const std::vector<std::string>& keys, const std::string& key) {
  // Whole keys are compared, so "Device 13" does not count "Device 130".
  return static_cast<int>(std::count(keys.begin(), keys.end(), key));
}

// Adapter 0 is attached from the beginning and has no step of its own; adapter 1 goes through
// arrival, a removal that is asked for and called off, and then the real removal. The service must
// take notice of both and still end in order at the stop.
TEST(ScenarioTimeline, DrivesTheServiceThroughStartPlugRemovalAndStop) {
  const auto scenario = simulator::LoadScenario(R"json({
    "formatVersion": 1,
    "adapters": [{"number": 0, "serial": "EARLY", "attached": true},
                 {"number": 1, "serial": "LATE", "deviceAddress": "169.254.3.2"}],
    "timeline": [
      {"at": 0, "action": "start"},
      {"at": 500, "action": "plug", "adapter": 1},
      {"at": 700, "action": "query-remove", "adapter": 1},
      {"at": 800, "action": "query-remove-failed", "adapter": 1},
      {"at": 900, "action": "unplug", "adapter": 1},
      {"at": 1000, "action": "remove-complete", "adapter": 1},
      {"at": 3000, "action": "stop"}
    ]
  })json");
  const nlohmann::json state = simulator::RunScenario(scenario, nullptr);

  // Both reach the per-device worker: the one attached before the start once the service
  // runs, the one plugged in meanwhile on its arrival.
  const auto keys = TraceKeys(state);
  // One entry for each adapter. The count alone would also accept the same adapter twice, so the
  // loop below looks for both serials in the texts.
  EXPECT_EQ(CountOf(keys, "Device 13"), 2);
  bool earlyArrived = false, lateArrived = false;
  for (const auto& e : state["trace"])
    if (e["group"] == "Device" && e["number"] == 13) {
      earlyArrived = earlyArrived || e["text"].get<std::string>().find("EARLY") != std::string::npos;
      lateArrived = lateArrived || e["text"].get<std::string>().find("LATE") != std::string::npos;
    }
  EXPECT_TRUE(earlyArrived);
  EXPECT_TRUE(lateArrived);

  // An assert, because back() on an empty array is undefined.
  ASSERT_FALSE(state["statusReports"].empty());
  EXPECT_EQ(state["statusReports"].back()["state"], "stopped");
  bool ranBeforeStop = false;
  for (const auto& r : state["statusReports"]) ranBeforeStop = ranBeforeStop || r["state"] == "running";
  EXPECT_TRUE(ranBeforeStop);
  // The stop is asked for at 3000, and the service may take some simulated time to finish, so the
  // last report may come later but not earlier.
  EXPECT_GE(state["statusReports"].back()["timeMs"].get<std::uint64_t>(), 3000u);
}

// The timeline has a start and no stop, so the "stopped" report at the end can only come from the
// run ending the service by itself.
TEST(ScenarioTimeline, AServiceLeftRunningIsStoppedAtTheEnd) {
  const auto scenario =
      simulator::LoadScenario(R"({"formatVersion": 1, "timeline": [{"at": 0, "action": "start"}]})");
  const nlohmann::json state = simulator::RunScenario(scenario, nullptr);
  ASSERT_FALSE(state["statusReports"].empty());
  EXPECT_EQ(state["statusReports"].back()["state"], "stopped");
}

}  // namespace

namespace {

// remove-pending reaches the handle registrations: the service releases the device's entry
// on a work item of its own, which a timeline without the step leaves to the stop.
TEST(ScenarioTimeline, ARemovePendingStepReleasesTheDevicesEntry) {
  // Both runs are built from the same text and differ in the one step, so a difference in the call
  // counts can be put down to it.
  auto run = [](bool removePending) {
    std::string steps = R"({"at": 0, "action": "start"}, {"at": 500, "action": "plug", "adapter": 1},
                           {"at": 700, "action": "query-remove", "adapter": 1},)";
    // Each piece ends with its own comma, so the list stays valid JSON with or without this step.
    // Its time has to lie between 700 and 3000, since the loader refuses steps that go back in
    // time.
    if (removePending) steps += R"({"at": 800, "action": "remove-pending", "adapter": 1},)";
    steps += R"({"at": 3000, "action": "stop"})";
    const auto scenario = simulator::LoadScenario(
        R"({"formatVersion": 1, "adapters": [{"number": 1, "serial": "RP1"}], "timeline": [)" + steps + "]}");
    return simulator::RunScenario(scenario, nullptr);
  };
  const nlohmann::json with = run(true);
  const nlohmann::json without = run(false);
  EXPECT_TRUE(with["contractViolations"].empty());
  // The counts are compared between the runs and not with a fixed number, which would also depend
  // on the work items the service queues for other reasons.
  EXPECT_EQ(with["calls"]["QueueUserWorkItem"].get<int>(), without["calls"]["QueueUserWorkItem"].get<int>() + 1);
  // The totals must match: the step changes when the entry is released, not how many registrations
  // are given back. A higher count with the step would mean that the stop released the same entry
  // again.
  EXPECT_EQ(with["calls"]["CM_Unregister_Notification"], without["calls"]["CM_Unregister_Notification"]);
}

}  // namespace
