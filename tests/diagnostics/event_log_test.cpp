// The Application log entries: each function writes its one entry with the identifier, type
// and inserts of its message; the message file holds exactly those messages; a write that
// fails loses that entry and nothing else.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "DriverInstall/USBInstallService/diagnostics/EventLog.h"
#include "DriverInstall/USBInstallService/diagnostics/FileLog.h"
#include "platform/event_log.h"
#include "platform/sim/event_log.h"
#include "platform/sim/machine.h"
#include "platform/text.h"
#include "tests/support/SimTest.h"
#include "tools/simulator/EventMessageFile.h"

namespace {

using diag::TraceGroup;
using eventlog::Message;

class EventLogTest : public SimTest {
 protected:
  EventLogTest() {
    StartTrace();
    eventlog::ForgetReportedLinks();
  }
  std::vector<sim::EventLogEntry> Entries() { return machine.Get<sim::EventLog>().Entries(); }
  // The entry as Event Viewer shows it: the message file's text with the inserts.
  static std::string ViewOf(const sim::EventLogEntry& e) {
    std::vector<std::string> strings;
    for (const auto& s : e.strings) strings.push_back(platform::ToUtf8(s));
    return simulator::FormatEventMessage(e.eventId, strings);
  }
};

struct EntryCase {
  const char* what;
  std::function<void()> write;
  Message id;
  std::uint16_t type;
  std::vector<std::wstring> strings;
  const char* shown;  // part of what Event Viewer shows
};

TEST_F(EventLogTest, EachFunctionWritesItsEntry) {
  const EntryCase cases[] = {
      {"provisioned", [] { eventlog::PrinterProvisioned(L"A1B2", L"169.254.10.2", L"USB VLX22 Port", L"Arden Card Printer", 12345); },
       Message::PrinterProvisioned, platform::kEventlogInformationType,
       {L"A1B2", L"169.254.10.2", L"USB VLX22 Port", L"Arden Card Printer", L"12.3"},
       "Card printer A1B2 is ready to print: queue \"Arden Card Printer\" on port \"USB VLX22 Port\", printer address "
       "169.254.10.2. It took 12.3 seconds"},
      {"provisioned, address unknown", [] { eventlog::PrinterProvisioned(L"A1B2", L"", L"USB VLX22 Port", L"Arden Card Printer", 900); },
       Message::PrinterProvisioned, platform::kEventlogInformationType,
       {L"A1B2", L"not known (the USB-LAN driver reported none for this printer)", L"USB VLX22 Port", L"Arden Card Printer", L"0.9"},
       "printer address not known (the USB-LAN driver reported none for this printer). It took 0.9 seconds"},
      {"provisioned, address 0.0.0.0", [] { eventlog::PrinterProvisioned(L"A1B2", L"0.0.0.0", L"P", L"Q", 900); },
       Message::PrinterProvisioned, platform::kEventlogInformationType,
       {L"A1B2", L"not known (the USB-LAN driver reported none for this printer)", L"P", L"Q", L"0.9"}, "printer address not known"},
      {"binding completed", [] { eventlog::BindingCompleted(L"A1B2", L"USB VLX22 Port", L"Arden Card Printer"); },
       Message::BindingCompleted, platform::kEventlogInformationType, {L"A1B2", L"USB VLX22 Port", L"Arden Card Printer"},
       "Card printer A1B2 already had port \"USB VLX22 Port\""},
      {"driver upgraded", [] { eventlog::DriverUpgraded(L"A1B2", L"5.1.0", L"5.2.0"); }, Message::DriverUpgraded,
       platform::kEventlogInformationType, {L"A1B2", L"5.1.0", L"5.2.0"}, "from version 5.1.0 to version 5.2.0"},
      {"retry", [] { eventlog::PassWillBeRetried(L"A1B2", L"create the port", 5, 60); }, Message::PassWillBeRetried,
       platform::kEventlogWarningType, {L"A1B2", L"create the port", L"Access is denied. (0x00000005)", L"60"},
       "failed at the step \"create the port\": Access is denied. (0x00000005). The service tries again in 60 seconds"},
      // A step that failed on its own check: the entry says there is no Windows error, not the
      // system's text for 0 ("The operation completed successfully").
      {"retry without a Windows error", [] { eventlog::PassWillBeRetried(L"A1B2", L"queue installation", 0, 15); },
       Message::PassWillBeRetried, platform::kEventlogWarningType,
       {L"A1B2", L"queue installation", L"no Windows error", L"15"}, "\"queue installation\": no Windows error."},
      {"retry after a WMI error", [] { eventlog::PassWillBeRetried(L"A1B2", L"port creation", 0x80041004u, 15); },
       Message::PassWillBeRetried, platform::kEventlogWarningType,
       {L"A1B2", L"port creation", L"A WMI provider failed. (0x80041004)", L"15"}, "A WMI provider failed. (0x80041004)."},
      {"quick attempts failed", [] { eventlog::PrinterGivenUp(L"A1B2", 4, L"install the queue", 0x800706BAu); },
       Message::PrinterGivenUp, platform::kEventlogErrorType,
       {L"A1B2", L"4", L"install the queue", L"The RPC server is unavailable. (0x800706BA)"},
       "could not be set up in its 4 quick attempts"},
      {"no port can be tied", [] { eventlog::PrinterCannotBeSetUp(L"A1B2", L"it has no serial number", L"port creation", 0); },
       Message::PrinterCannotBeSetUp, platform::kEventlogErrorType,
       {L"A1B2", L"it has no serial number", L"port creation", L"no Windows error"},
       "cannot be set up: it has no serial number."},
      {"link", [] { eventlog::WriteRefusedThroughLink(L"C:\\ArdenPrinterDriverUSBLog"); },
       Message::WriteRefusedThroughLink, platform::kEventlogErrorType, {L"C:\\ArdenPrinterDriverUSBLog"},
       "did not write C:\\ArdenPrinterDriverUSBLog because"},
      {"cannot watch", [] { eventlog::CannotWatchForPrinters(0x80041002u); }, Message::CannotWatchForPrinters,
       platform::kEventlogErrorType, {L"WMI found no such object. (0x80041002)"},
       "cannot watch for card printers being plugged in: WMI found no such object. (0x80041002)."},
      {"no serial", [] { eventlog::DriverUpgraded(L"", L"5.1.0", L"5.2.0"); }, Message::DriverUpgraded,
       platform::kEventlogInformationType, {L"(no serial number)", L"5.1.0", L"5.2.0"}, "card printer (no serial number) was"},
  };
  std::size_t count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.write();
    const auto entries = Entries();
    ASSERT_EQ(entries.size(), ++count);
    const auto& e = entries.back();
    EXPECT_EQ(e.source, L"ArdenCardPrinterUSBInstall");
    EXPECT_EQ(e.eventId, static_cast<std::uint32_t>(c.id));
    EXPECT_EQ(e.type, c.type);
    EXPECT_EQ(e.category, 0);
    EXPECT_EQ(e.strings, c.strings);
    EXPECT_NE(ViewOf(e).find(c.shown), std::string::npos) << ViewOf(e);
  }
  // Every message of the table was written by one of the cases.
  std::set<std::uint32_t> written;
  for (const auto& e : Entries()) written.insert(e.eventId);
  for (const auto& m : eventlog::kMessages) EXPECT_TRUE(written.contains(static_cast<std::uint32_t>(m.id))) << m.symbolicName;
  EXPECT_EQ(machine.Get<sim::EventLog>().OpenSources(), 0u);
}

// The message file is what Event Viewer shows: an identifier, type or insert missing from it
// would show "the description for Event ID ... cannot be found" or a bare "%5".
TEST_F(EventLogTest, TheMessageFileHoldsEveryMessageWithItsInserts) {
  const auto& file = simulator::ServiceMessages();
  ASSERT_EQ(file.size(), eventlog::kMessages.size());
  for (const auto& m : eventlog::kMessages) {
    SCOPED_TRACE(m.symbolicName);
    const simulator::MessageDefinition* found = nullptr;
    for (const auto& d : file)
      if (d.id == static_cast<std::uint32_t>(m.id)) found = &d;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->symbolicName, m.symbolicName);
    const char* severity = m.type == platform::kEventlogErrorType     ? "Error"
                           : m.type == platform::kEventlogWarningType ? "Warning"
                                                                      : "Informational";
    EXPECT_EQ(found->severity, severity);
    std::set<int> expected;
    for (int i = 1; i <= m.inserts; ++i) expected.insert(i);
    EXPECT_EQ(found->inserts, expected);
  }
}

TEST_F(EventLogTest, AFailedWriteLosesThatEntryAndNothingElse) {
  struct Case {
    const char* call;
    const wchar_t* subject;
    std::uint16_t traceNumber;
  } cases[] = {{"RegisterEventSourceW", L"", 90}, {"ReportEventW", L"1001", 91}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    const std::size_t before = Entries().size();
    etw().ClearEvents();
    machine.faults().Inject(c.call, {.error = platform::kErrorAccessDenied, .times = 1, .subject = c.subject});
    eventlog::PrinterProvisioned(L"A1B2", L"169.254.10.2", L"USB VLX22 Port", L"Arden Card Printer", 1000);
    eventlog::DriverUpgraded(L"A1B2", L"5.1.0", L"5.2.0");
    eventlog::PrinterProvisioned(L"E5F6", L"169.254.11.2", L"USB VLX22 Port (Copy 1)", L"Arden Card Printer (Copy 1)", 2000);
    const auto entries = Entries();
    ASSERT_EQ(entries.size(), before + 2);
    EXPECT_EQ(entries[before].eventId, static_cast<std::uint32_t>(Message::DriverUpgraded));
    EXPECT_EQ(entries[before + 1].strings.at(0), L"E5F6");
    const auto lost = EventsOf(TraceGroup::Utility, c.traceNumber);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].arguments, (std::vector<std::string>{"1001", "5"}));
    EXPECT_EQ(machine.Get<sim::EventLog>().OpenSources(), 0u);
  }
}

// A serial or a path from outside could exceed what one insert holds; the entry is written cut.
TEST_F(EventLogTest, AnInsertTooLongForTheLogIsCut) {
  const std::wstring path = L"C:\\" + std::wstring(40000, L'a');
  eventlog::WriteRefusedThroughLink(path);
  const auto entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].strings.at(0), path.substr(0, platform::kMaxEventStringLength));
}

// A link on the log's path refuses every line; the administrator gets one entry per path.
TEST_F(EventLogTest, ALinkOnTheLogPathIsReportedOncePerStart) {
  fs().CreateFolder(L"C:\\Elsewhere");
  fs().CreateSymbolicLink(L"C:\\ArdenPrinterDriverUSBLog", L"C:\\Elsewhere", true);
  for (int i = 0; i < 5; ++i) diag::WriteLogLine("line", diag::kLogFilePath);
  EXPECT_FALSE(fs().Exists(L"C:\\Elsewhere\\log.txt"));
  auto entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].eventId, static_cast<std::uint32_t>(Message::WriteRefusedThroughLink));
  EXPECT_EQ(entries[0].strings.at(0), L"c:\\ArdenPrinterDriverUSBLog");
  eventlog::ForgetReportedLinks();
  diag::WriteLogLine("line", diag::kLogFilePath);
  EXPECT_EQ(Entries().size(), 2u);
}

// A second name of the log file is refused as a link too; a log folder that does not exist is
// no refusal at all.
TEST_F(EventLogTest, AHardLinkedLogFileIsReportedAndAMissingFolderIsNot) {
  diag::WriteLogLine("line", diag::kLogFilePath);
  EXPECT_TRUE(Entries().empty());
  fs().CreateFolder(L"C:\\ArdenPrinterDriverUSBLog");
  fs().CreateFolder(L"C:\\Secrets");
  fs().WriteTextFile(L"C:\\Secrets\\keys.txt", "secret");
  fs().CreateHardLink(L"C:\\ArdenPrinterDriverUSBLog\\log.txt", L"C:\\Secrets\\keys.txt");
  diag::WriteLogLine("line", diag::kLogFilePath);
  EXPECT_EQ(fs().ReadTextFile(L"C:\\Secrets\\keys.txt").value_or(""), "secret");
  const auto entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].strings.at(0), L"c:\\ArdenPrinterDriverUSBLog\\log.txt");
}

TEST_F(EventLogTest, ErrorTextNamesTheCodeWithOrWithoutTheSystemsText) {
  EXPECT_EQ(eventlog::ErrorText(0), L"no Windows error");
  EXPECT_EQ(eventlog::ErrorText(2), L"The system cannot find the file specified. (0x00000002)");
  EXPECT_EQ(eventlog::ErrorText(0x80070005u), L"Access is denied. (0x80070005)");
  // WMI's codes: the service's own text, as the system has none; one it does not know is
  // still named as WMI's.
  EXPECT_EQ(eventlog::ErrorText(0x80041004u), L"A WMI provider failed. (0x80041004)");
  EXPECT_EQ(eventlog::ErrorText(0x80041015u), L"The connection to the WMI service failed. (0x80041015)");
  EXPECT_EQ(eventlog::ErrorText(0x80041FFFu), L"WMI error 0x80041FFF");
  EXPECT_EQ(eventlog::ErrorText(0x2000FFFFu), L"error 0x2000FFFF");
  machine.faults().Inject("FormatMessageW", {.error = platform::kErrorNotEnoughMemory, .times = 1});
  EXPECT_EQ(eventlog::ErrorText(2), L"error 0x00000002");
}

// Event Viewer expands an insertion code inside an insert as one more insert; outside text
// (Windows' own error texts, serial numbers, paths) reaches the administrator as written, with
// a fullwidth percent sign wherever a "%" would begin one.
TEST_F(EventLogTest, OutsideTextReachesEventViewerAsWritten) {
  const std::string pct = platform::ToUtf8(std::wstring(1, eventlog::kPercentInInsert));
  const struct {
    const char* what;
    std::function<void()> write;
    std::string shown;
  } cases[] = {
      {"error 193's own text", [] { eventlog::PassWillBeRetried(L"A1B2", L"port creation", 193, 15); },
       "\"port creation\": " + pct + "1 is not a valid Win32 application. (0x000000C1). The service tries again in 15 seconds"},
      {"a serial number", [] { eventlog::DriverUpgraded(L"SN%2X", L"5.1.0", L"5.2.0"); },
       "while card printer SN" + pct + "2X was being set up"},
      {"a path", [] { eventlog::WriteRefusedThroughLink(L"C:\\Users\\%%1\\%{S-1-5-18}\\100%"); },
       "did not write C:\\Users\\" + pct + pct + "1\\" + pct + "{S-1-5-18}\\100" + pct + " because"},
      {"a percent sign that begins nothing", [] { eventlog::BindingCompleted(L"A%B", L"50% port", L"Q"); },
       "Card printer A%B already had port \"50% port\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.write();
    const std::string view = ViewOf(Entries().back());
    EXPECT_NE(view.find(c.shown), std::string::npos) << view;
  }
}

// The simulated Event Viewer is as unforgiving as the real one: it expands every kind of
// insertion code in what it inserted, again in what that inserted, up to its cap.
TEST_F(EventLogTest, TheSimulatedEventViewerExpandsCodesInsideInserts) {
  using sim::EventLog;
  EXPECT_EQ(EventLog::Render(L"File %1 has %2.\r\n", {L"a.txt", L"%1"}), L"File a.txt has a.txt.");
  EXPECT_EQ(EventLog::Render(L"Error: %1", {L"%%5"}), L"Error: Access is denied.");
  EXPECT_EQ(EventLog::Render(L"By %1 for %2", {L"%{S-1-5-18}", L"%{0B6B3F7E-0000-0000-0000-000000000001}"}),
            L"By S-1-5-18 for 0B6B3F7E-0000-0000-0000-000000000001");
  EXPECT_EQ(EventLog::Render(L"%1 and %7, 100%% sure", {L"x%9"}), L"x%9 and %7, 100% sure");
  // An insert that holds itself grows until the cap.
  const std::wstring looped = EventLog::Render(L"<%1>", {L"a%1"});
  EXPECT_EQ(looped, L"<" + std::wstring(EventLog::kMaxExpansions + 1, L'a').insert(EventLog::kMaxExpansions + 1, L"%1") + L">");
}

// One entry per path, for the first sixteen paths since the start: a seventeenth path waits
// for the next start.
TEST_F(EventLogTest, LinkReportsStopAtSixteenPathsUntilTheNextStart) {
  for (int i = 0; i < 17; ++i) {
    eventlog::WriteRefusedThroughLink(L"C:\\Links\\" + std::to_wstring(i));
    eventlog::WriteRefusedThroughLink(L"c:\\LINKS\\" + std::to_wstring(i));
  }
  auto entries = Entries();
  ASSERT_EQ(entries.size(), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(entries[i].strings.at(0), L"C:\\Links\\" + std::to_wstring(i));
  eventlog::ForgetReportedLinks();
  eventlog::WriteRefusedThroughLink(L"C:\\Links\\16");
  entries = Entries();
  ASSERT_EQ(entries.size(), 17u);
  EXPECT_EQ(entries.back().strings.at(0), L"C:\\Links\\16");
}

}  // namespace
