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
};

struct EntryCase {
  const char* what;
  std::function<void()> write;
  Message id;
  std::uint16_t type;
  std::vector<std::wstring> strings;
};

TEST_F(EventLogTest, EachFunctionWritesItsEntry) {
  const EntryCase cases[] = {
      {"provisioned", [] { eventlog::PrinterProvisioned(L"A1B2", L"169.254.10.2", L"USB VLX22 Port", L"Arden Card Printer", 12345); },
       Message::PrinterProvisioned, platform::kEventlogInformationType,
       {L"A1B2", L"169.254.10.2", L"USB VLX22 Port", L"Arden Card Printer", L"12.3"}},
      {"binding completed", [] { eventlog::BindingCompleted(L"A1B2", L"USB VLX22 Port", L"Arden Card Printer"); },
       Message::BindingCompleted, platform::kEventlogInformationType, {L"A1B2", L"USB VLX22 Port", L"Arden Card Printer"}},
      {"driver upgraded", [] { eventlog::DriverUpgraded(L"A1B2", L"5.1.0", L"5.2.0"); }, Message::DriverUpgraded,
       platform::kEventlogInformationType, {L"A1B2", L"5.1.0", L"5.2.0"}},
      {"retry", [] { eventlog::PassWillBeRetried(L"A1B2", L"create the port", 5, 60); }, Message::PassWillBeRetried,
       platform::kEventlogWarningType, {L"A1B2", L"create the port", L"Access is denied. (0x00000005)", L"60"}},
      {"given up", [] { eventlog::PrinterGivenUp(L"A1B2", 4, L"install the queue", 0x800706BAu); },
       Message::PrinterGivenUp, platform::kEventlogErrorType,
       {L"A1B2", L"4", L"install the queue", L"The RPC server is unavailable. (0x800706BA)"}},
      {"link", [] { eventlog::WriteRefusedThroughLink(L"C:\\ArdenPrinterDriverUSBLog"); },
       Message::WriteRefusedThroughLink, platform::kEventlogErrorType, {L"C:\\ArdenPrinterDriverUSBLog"}},
      {"cannot watch", [] { eventlog::CannotWatchForPrinters(0x80041002u); }, Message::CannotWatchForPrinters,
       platform::kEventlogErrorType, {L"error 0x80041002"}},
      {"no serial", [] { eventlog::DriverUpgraded(L"", L"5.1.0", L"5.2.0"); }, Message::DriverUpgraded,
       platform::kEventlogInformationType, {L"(no serial number)", L"5.1.0", L"5.2.0"}},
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
  EXPECT_EQ(eventlog::ErrorText(2), L"The system cannot find the file specified. (0x00000002)");
  EXPECT_EQ(eventlog::ErrorText(0x80070005u), L"Access is denied. (0x80070005)");
  EXPECT_EQ(eventlog::ErrorText(0x80041002u), L"error 0x80041002");
  machine.faults().Inject("FormatMessageW", {.error = platform::kErrorNotEnoughMemory, .times = 1});
  EXPECT_EQ(eventlog::ErrorText(2), L"error 0x00000002");
}

}  // namespace
