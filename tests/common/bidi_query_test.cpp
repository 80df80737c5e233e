// The Bidi printer-info query against the simulated spooler and its Bidi channel.
#include <gtest/gtest.h>

#include "common/IBidiGetPrinterInfo.h"
#include "common/PrinterInfo.h"
#include "platform/sim/bidi_channel.h"
#include "platform/sim/com_apartments.h"
#include "platform/sim/spooler.h"
#include "platform/text.h"
#include "tests/support/SimTest.h"

namespace {

using diag::TraceGroup;

constexpr wchar_t kQueue[] = L"Arden Card Printer";

class BidiQueryTest : public SimTest {
 protected:
  BidiQueryTest() { StartTrace(); }
  sim::BidiChannel& bidi() { return machine.Get<sim::BidiChannel>(); }
  void AddQueue(const std::wstring& port, std::uint32_t attributes = 0x840) {
    machine.Get<sim::Spooler>().AddQueue({kQueue, port, L"Arden Card Printer", attributes});
  }
  void Inject(const char* call, std::int32_t hr) { machine.faults().Inject(call, sim::Fault{0, hr, 0, -1, {}}); }
  std::string Arg(TraceGroup g, std::uint16_t n, std::size_t index) {
    auto events = EventsOf(g, n);
    return events.empty() || events[0].arguments.size() <= index ? "<none>" : events[0].arguments[index];
  }
  // A record whose every compared fact differs from what any document here holds.
  static void Prefill(PrinterInfo& info) {
    info.PortType = 5;
    info.FirmwareNumber = L"old";
    info.PrintEngineType = 3;
    info.RibbonSequence = {L"old"};
  }
  static void ExpectUntouched(const PrinterInfo& info) {
    EXPECT_EQ(info.PortType, 5);
    EXPECT_EQ(info.FirmwareNumber, L"old");
    EXPECT_EQ(info.PrintEngineType, 3);
    EXPECT_EQ(info.RibbonSequence, std::vector<std::wstring>{L"old"});
  }
};

struct SkipCase {
  const char* name;
  std::wstring port;
  std::uint32_t attributes;
};

class BidiSkip : public BidiQueryTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(BidiSkip, QueuesNotWorthAskingAreSkippedWithSOk) {
  AddQueue(GetParam().port, GetParam().attributes);
  bidi().SetTextAnswer(kQueue, L"<PrinterInfo><PortType>1</PortType></PrinterInfo>");
  EXPECT_FALSE(IsBidiPrinter(kQueue));
  PrinterInfo info;
  Prefill(info);
  EXPECT_EQ(BidiGetPrinterInfo(kQueue, kPrinterStatusSchema, info), platform::kSOk);
  ExpectUntouched(info);
  EXPECT_EQ(bidi().objectsCreated(), 0);
  EXPECT_EQ(Arg(TraceGroup::Bidi, 11, 0), "Arden Card Printer");
  EXPECT_EQ(machine.handles().OpenCount(), 0u) << "the printer handle is closed";
  EXPECT_TRUE(machine.Get<sim::ComApartments>().All().empty());
}

INSTANTIATE_TEST_SUITE_P(Ports, BidiSkip,
                         ::testing::Values(SkipCase{"NulUpper", L"NUL:", 0x840}, SkipCase{"NulLower", L"nul:", 0x840},
                                           SkipCase{"NulMixed", L"nUl:", 0x840},
                                           SkipCase{"Xps", L"C:\\Users\\Public\\out.XPS", 0x840},
                                           SkipCase{"Zip", L"C:\\cards\\out.zip", 0x840},
                                           SkipCase{"BidiOff", L"USB VLX22 Port", 0x40}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BidiQueryTest, ADocumentAnswerFillsTheRecord) {
  AddQueue(L"USB VLX22 Port");
  PrinterInfo printer;
  printer.PortType = 1;
  printer.PrinterAddress = L"169.254.1.2";
  printer.FirmwareNumber = L"D3.17.4";
  printer.RibbonSequence = {L"YMCKT"};
  bidi().SetTextAnswer(kQueue, printer.ToXml().value());

  PrinterInfo info;
  EXPECT_TRUE(IsBidiPrinter(kQueue));
  EXPECT_EQ(BidiGetPrinterInfo(kQueue, kPrinterStatusSchema, info), platform::kSOk);
  EXPECT_EQ(info.PortType, 1);
  EXPECT_EQ(info.PrinterAddress, L"169.254.1.2");
  EXPECT_EQ(info.FirmwareNumber, L"D3.17.4");
  EXPECT_EQ(info.RibbonSequence, std::vector<std::wstring>{L"YMCKT"});
  EXPECT_EQ(bidi().schemasAsked(), std::vector<std::wstring>{L"\\Printer.PrinterStatus:Read"});
  EXPECT_EQ(bidi().boundNow(), 0);
  EXPECT_TRUE(HasEvent(TraceGroup::Bidi, 10));
  EXPECT_TRUE(HasEvent(TraceGroup::Bidi, 12));
  EXPECT_TRUE(HasEvent(TraceGroup::Bidi, 14));
  EXPECT_FALSE(HasEvent(TraceGroup::Bidi, 13));
  EXPECT_TRUE(machine.Get<sim::ComApartments>().All().empty());
}

TEST_F(BidiQueryTest, AQueueThatDoesNotExistFailsAtBindDevice) {
  PrinterInfo info;
  Prefill(info);
  EXPECT_TRUE(IsBidiPrinter(L"No Such Printer"));
  const std::int32_t hr = BidiGetPrinterInfo(L"No Such Printer", kPrinterStatusSchema, info);
  EXPECT_EQ(hr, platform::HResultFromWin32(1801));
  ExpectUntouched(info);
  EXPECT_EQ(Arg(TraceGroup::Utility, 11, 0), "1801");
  EXPECT_EQ(Arg(TraceGroup::Utility, 13, 0), "6");
  EXPECT_EQ(Arg(TraceGroup::Bidi, 13, 0), "80070709");
  EXPECT_EQ(Arg(TraceGroup::PrinterInfoError, 10, 0), "common\\IBidiGetPrinterInfo");
  EXPECT_TRUE(HasEvent(TraceGroup::Bidi, 14));
  EXPECT_FALSE(HasEvent(TraceGroup::Bidi, 12));
}

TEST_F(BidiQueryTest, AnOpenFailureOtherThanAMissingQueueStillQueries) {
  AddQueue(L"NUL:");
  machine.faults().Inject("OpenPrinterW", sim::Fault{5, 0, 0, -1, {}});
  EXPECT_TRUE(IsBidiPrinter(kQueue));
  EXPECT_EQ(Arg(TraceGroup::Utility, 12, 0), "Arden Card Printer");
  EXPECT_EQ(Arg(TraceGroup::Utility, 12, 1), "5");
}

TEST_F(BidiQueryTest, AZeroByteAnswerLeavesTheRecordUnchanged) {
  AddQueue(L"USB VLX22 Port");
  bidi().SetAnswer(kQueue, sim::BidiAnswer{std::vector<std::uint8_t>{}, 0});
  PrinterInfo info;
  Prefill(info);
  EXPECT_EQ(BidiGetPrinterInfo(kQueue, kPrinterStatusSchema, info), platform::kSOk);
  ExpectUntouched(info);
  EXPECT_EQ(machine.faults().CallCount("CoCreateInstance"), 2) << "no DOM document: FromXml not called";
}

TEST_F(BidiQueryTest, ANonDocumentAnswerChangesOnlyTheTwoMembers) {
  AddQueue(L"USB VLX22 Port");
  bidi().SetTextAnswer(kQueue, L"ERROR: printer busy");
  PrinterInfo info;
  Prefill(info);
  EXPECT_EQ(BidiGetPrinterInfo(kQueue, kPrinterStatusSchema, info), platform::kSOk);
  EXPECT_EQ(info.PortType, 5);
  EXPECT_EQ(info.FirmwareNumber, L"old");
  EXPECT_EQ(info.PrintEngineType, 0);
  EXPECT_TRUE(info.RibbonSequence.empty());
}

TEST_F(BidiQueryTest, AnOddByteCountDropsTheLastByte) {
  AddQueue(L"USB VLX22 Port");
  auto bytes = platform::ToUtf16LeBytes(L"<PrinterInfo><PortType>1</PortType></PrinterInfo>");
  bytes.push_back('<');
  bidi().SetAnswer(kQueue, sim::BidiAnswer{bytes, 0});
  PrinterInfo info;
  EXPECT_EQ(BidiGetPrinterInfo(kQueue, kPrinterStatusSchema, info), platform::kSOk);
  EXPECT_EQ(info.PortType, 1);
}

struct StepFailure {
  const char* call;
};

class BidiStepFailure : public BidiQueryTest, public ::testing::WithParamInterface<StepFailure> {};

TEST_P(BidiStepFailure, AFailingStepEndsTheQueryWithItsHResult) {
  AddQueue(L"USB VLX22 Port");
  bidi().SetTextAnswer(kQueue, L"<PrinterInfo><PortType>1</PortType></PrinterInfo>");
  const auto hr = static_cast<std::int32_t>(0x80070015);
  Inject(GetParam().call, hr);
  PrinterInfo info;
  Prefill(info);
  EXPECT_EQ(BidiGetPrinterInfo(kQueue, kPrinterStatusSchema, info), hr);
  if (std::string(GetParam().call) != "UnbindDevice") ExpectUntouched(info);
  EXPECT_EQ(Arg(TraceGroup::Bidi, 13, 0), "80070015");
  EXPECT_EQ(Arg(TraceGroup::PrinterInfoError, 10, 0), "common\\IBidiGetPrinterInfo");
  EXPECT_EQ(bidi().boundNow(), 0) << "the spooler object is released, and with it the binding";
  EXPECT_TRUE(machine.Get<sim::ComApartments>().All().empty());
}

INSTANTIATE_TEST_SUITE_P(Steps, BidiStepFailure,
                         ::testing::Values(StepFailure{"CoCreateInstance"}, StepFailure{"BindDevice"},
                                           StepFailure{"SetSchema"}, StepFailure{"SendRecv"},
                                           StepFailure{"GetResult"}, StepFailure{"GetOutputData"},
                                           StepFailure{"UnbindDevice"}),
                         [](const auto& info) { return std::string(info.param.call); });

}  // namespace
