// The record, its error convention and apartment guard, and the trace events of the writer and
// reader, on the simulated machine.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "common/ErrorConvention.h"
#include "common/PrinterInfo.h"
#include "common/PrinterInfoFacts.h"
#include "platform/com.h"
#include "platform/sim/com_apartments.h"
#include "tests/support/SimTest.h"

namespace {

using diag::TraceGroup;

class PrinterInfoTest : public SimTest {
 protected:
  PrinterInfoTest() { StartTrace(); }
  sim::ComApartments& com() { return machine.Get<sim::ComApartments>(); }
  void Inject(const char* call, std::int32_t hr, std::wstring subject = {}) {
    machine.faults().Inject(call, sim::Fault{0, hr, 0, -1, std::move(subject)});
  }
  std::string Arg(TraceGroup g, std::uint16_t n, std::size_t index) {
    auto events = EventsOf(g, n);
    return events.empty() || events[0].arguments.size() <= index ? "<none>" : events[0].arguments[index];
  }
};

TEST_F(PrinterInfoTest, ConstructionValues) {
  PrinterInfo info;
  for (const auto& fact : printerinfo::DocumentOrder()) {
    SCOPED_TRACE(fact.name);
    if (fact.kind == printerinfo::FactKind::Number) EXPECT_EQ(info.*fact.number, 0);
    if (fact.kind != printerinfo::FactKind::Text) continue;
    const std::wstring name = fact.name;
    const std::wstring expected = name == L"PrinterAddress" ? L"0.0.0.0"
                                  : (name == L"Magstripe" || name == L"Smartcard") ? L"None"
                                                                                     : L"";
    EXPECT_EQ(info.*fact.text, expected);
  }
  EXPECT_TRUE(info.RibbonSequence.empty());
  EXPECT_FALSE(info.keepXmlCopy);
  EXPECT_EQ(info.rootName, L"PrinterInfo");
  EXPECT_EQ(info.document, nullptr);
  EXPECT_EQ(info.rootElement, nullptr);
  EXPECT_EQ(info.currentElement, nullptr);
  info.SetKeepXmlCopy(true);
  EXPECT_TRUE(info.keepXmlCopy);
}

TEST_F(PrinterInfoTest, HandlerTurnsExceptionsIntoHResults) {
  EXPECT_EQ(RunWithHandler([]() -> std::int32_t { throw hr_error{static_cast<std::int32_t>(0x80070005)}; }),
            static_cast<std::int32_t>(0x80070005));
  EXPECT_EQ(RunWithHandler([]() -> std::int32_t { throw std::invalid_argument("invalid stol argument"); }),
            platform::kEFail);
  EXPECT_EQ(RunWithHandler([]() -> std::int32_t { throw std::bad_alloc(); }), platform::kEOutOfMemory);
  EXPECT_EQ(RunWithHandler([]() -> std::int32_t { throw 5; }), kEUnexpected);
  EXPECT_EQ(RunWithHandler([] { return platform::kSFalse; }), platform::kSFalse);
}

TEST_F(PrinterInfoTest, RaiseHResultTracesModuleLineAndHResult) {
  EXPECT_THROW(
      {
        try {
          RaiseHResult(platform::kEFail, "common\\PrinterInfo", 77);
        } catch (const hr_error& e) {
          EXPECT_EQ(e.hr, platform::kEFail);
          throw;
        }
      },
      hr_error);
  EXPECT_EQ(EventsOf(TraceGroup::PrinterInfoError, 10).at(0).arguments,
            (std::vector<std::string>{"common\\PrinterInfo", "77", "80004005"}));
}

TEST_F(PrinterInfoTest, AThreadAlreadyInitialisedKeepsItsCount) {
  ASSERT_EQ(platform::CoInitialize(), platform::kSOk);
  PrinterInfo info;
  ASSERT_TRUE(info.ToXml().has_value());
  info.FromXml(L"<PrinterInfo/>");
  EXPECT_EQ(com().Current().count, 1);
  EXPECT_EQ(com().Current().mode, sim::ComApartments::Mode::SingleThreaded);
  platform::CoUninitialize();
  EXPECT_TRUE(com().All().empty());
}

TEST_F(PrinterInfoTest, AThreadInTheMultithreadedApartmentWorks) {
  std::thread([&] {
    ASSERT_EQ(platform::CoInitializeEx(platform::kCoinitMultithreaded), platform::kSOk);
    PrinterInfo info;
    info.MessageNumber = 9;
    PrinterInfo copy;
    copy.FromXml(info.ToXml().value());
    EXPECT_EQ(copy.MessageNumber, 9);
    EXPECT_EQ(com().Current().count, 1) << "no CoUninitialize after RPC_E_CHANGED_MODE";
    EXPECT_EQ(com().Current().mode, sim::ComApartments::Mode::MultiThreaded);
    platform::CoUninitialize();
  }).join();
  EXPECT_TRUE(com().All().empty());
}

TEST_F(PrinterInfoTest, AFailedApartmentReachesTheCallerBeforeAnyStep) {
  Inject("CoInitializeEx", platform::kEOutOfMemory);
  PrinterInfo info;
  info.MessageNumber = 3;
  EXPECT_THROW(info.FromXml(L"<PrinterInfo><MessageNumber>5</MessageNumber></PrinterInfo>"), hr_error);
  EXPECT_EQ(info.MessageNumber, 3);
  EXPECT_EQ(Arg(TraceGroup::ComApartment, 17, 0), "8007000e");
  EXPECT_EQ(machine.faults().CallCount("CoCreateInstance"), 0);
}

TEST_F(PrinterInfoTest, MissingElementsAreTracedWithSFalse) {
  PrinterInfo info;
  info.FromXml(L"<PrinterInfo><PrinterStatus>2</PrinterStatus></PrinterInfo>");
  const auto numbers = EventsOf(TraceGroup::PrinterInfo, 16);
  const auto texts = EventsOf(TraceGroup::PrinterInfo, 18);
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers[0].arguments, (std::vector<std::string>{"1", "PrinterInfo/MessageNumber"}));
  EXPECT_EQ(texts.at(0).arguments, (std::vector<std::string>{"1", "PrinterInfo/PrinterAddress"}));
  // Every fact but PrinterStatus, plus the RibbonSequence count; RibbonRegionCode is never asked.
  EXPECT_EQ(numbers.size() + texts.size(), 108u);
  EXPECT_FALSE(HasEvent(TraceGroup::PrinterInfo, 34));
}

TEST_F(PrinterInfoTest, AnUnreadableNumberEndsTheReadingWithEFail) {
  PrinterInfo info;
  info.FromXml(L"<PrinterInfo><PrinterStatus>2</PrinterStatus><MessageNumber/></PrinterInfo>");
  EXPECT_EQ(Arg(TraceGroup::PrinterInfo, 34, 0), "80004005");
  EXPECT_FALSE(HasEvent(TraceGroup::PrinterInfo, 18)) << "nothing after MessageNumber is looked up";
}

TEST_F(PrinterInfoTest, AFailedDomCallEndsTheReadingAtThatFact) {
  machine.faults().Inject("get_text", sim::Fault{0, static_cast<std::int32_t>(0x8007000E), 1, -1, {}});
  PrinterInfo info;
  info.JobQueueState = 5;
  info.FromXml(L"<PrinterInfo><PrinterStatus>2</PrinterStatus><MessageNumber>6</MessageNumber>"
               L"<JobQueueState>7</JobQueueState></PrinterInfo>");
  EXPECT_EQ(info.PrinterStatus, 2);
  EXPECT_EQ(info.MessageNumber, 0);
  EXPECT_EQ(info.JobQueueState, 5);
  EXPECT_EQ(EventsOf(TraceGroup::PrinterInfo, 17).at(0).arguments,
            (std::vector<std::string>{"8007000e", "PrinterInfo/MessageNumber"}));
  EXPECT_EQ(Arg(TraceGroup::PrinterInfoError, 10, 0), "common\\PrinterInfo");
  EXPECT_EQ(Arg(TraceGroup::PrinterInfo, 34, 0), "8007000e");
}

TEST_F(PrinterInfoTest, AFailedLoadEndsTheReadingBeforeAnyFact) {
  Inject("loadXML", platform::kEOutOfMemory);
  PrinterInfo info;
  info.PrintEngineType = 4;
  info.FromXml(L"<PrinterInfo><PrinterStatus>2</PrinterStatus></PrinterInfo>");
  EXPECT_EQ(info.PrintEngineType, 4);
  EXPECT_EQ(Arg(TraceGroup::PrinterInfo, 34, 0), "8007000e");
  EXPECT_EQ(Arg(TraceGroup::PrinterInfoError, 10, 0), "common\\PrinterInfo");
  EXPECT_FALSE(HasEvent(TraceGroup::PrinterInfo, 16));
  EXPECT_TRUE(com().All().empty());
}

TEST_F(PrinterInfoTest, ADocumentTypeDeclarationIsRefusedUnread) {
  PrinterInfo info;
  info.FromXml(L"<!DOCTYPE PrinterInfo [<!ENTITY m \"6\">]><PrinterInfo><MessageNumber>&m;</MessageNumber></PrinterInfo>");
  EXPECT_EQ(info.MessageNumber, 0);
  EXPECT_TRUE(HasEvent(TraceGroup::PrinterInfo, 35));
  EXPECT_EQ(machine.faults().CallCount("loadXML"), 0);
}

// The time it takes, against the depth, is measured in bench/printer_info_bench.cpp.
// MSXML 6 loads at most 256 levels: the document is refused early, nothing is read.
TEST_F(PrinterInfoTest, HundredThousandLevelsOfNestingAreRefusedWithoutACrash) {
  const std::size_t depth = 100000;
  std::wstring text = L"<PrinterInfo><MessageNumber>6</MessageNumber>";
  for (std::size_t i = 0; i < depth; ++i) text += L"<PrinterModel>";
  text += L"x";
  for (std::size_t i = 0; i < depth; ++i) text += L"</PrinterModel>";
  text += L"</PrinterInfo>";
  PrinterInfo info;
  info.FromXml(text);
  EXPECT_EQ(info.MessageNumber, 0);
  EXPECT_EQ(info.PrinterModel, L"");
  EXPECT_EQ(machine.faults().CallCount("loadXML"), 1);
}

TEST_F(PrinterInfoTest, AFailedElementEndsTheWriterWithNoText) {
  Inject("createElement", platform::kEOutOfMemory, L"MessageNumber");
  PrinterInfo info;
  EXPECT_FALSE(info.ToXml().has_value());
  EXPECT_EQ(Arg(TraceGroup::Xml, 10, 0), "MessageNumber");
  EXPECT_EQ(Arg(TraceGroup::Xml, 10, 1), "8007000e");
  EXPECT_EQ(Arg(TraceGroup::Xml, 28, 0), "8007000e");
  EXPECT_EQ(Arg(TraceGroup::Xml, 32, 0), "8007000e");
  EXPECT_EQ(Arg(TraceGroup::PrinterInfo, 26, 0), "8007000e");
  EXPECT_EQ(Arg(TraceGroup::PrinterInfoError, 10, 0), "common\\PrinterInfo");
  EXPECT_EQ(Arg(TraceGroup::PrinterInfo, 33, 0), "8007000e");
  EXPECT_EQ(info.document, nullptr);
  EXPECT_EQ(info.rootElement, nullptr);
  EXPECT_EQ(info.currentElement, nullptr);
}

TEST_F(PrinterInfoTest, AFailedCommentIsTracedByTheHelperAndTheWriter) {
  Inject("createComment", static_cast<std::int32_t>(0x80004001));
  PrinterInfo info;
  EXPECT_FALSE(info.ToXml().has_value());
  EXPECT_EQ(Arg(TraceGroup::Xml, 19, 0), "Printer options2 xml file.");
  EXPECT_EQ(Arg(TraceGroup::Xml, 21, 0), "80004001");
  EXPECT_EQ(Arg(TraceGroup::PrinterInfo, 33, 0), "80004001");
}

TEST_F(PrinterInfoTest, TheDiagnosticsCopyIsSavedWhenAsked) {
  fs().CreateFolder(L"c:\\ArdenDriverLog");
  PrinterInfo info;
  info.SetKeepXmlCopy(true);
  info.FirmwareNumber = L"F1.2";
  const auto text = info.ToXml();
  ASSERT_TRUE(text.has_value());
  const auto saved = fs().ReadTextFile(L"c:\\ArdenDriverLog\\PrinterInfo.xml");
  ASSERT_TRUE(saved.has_value());
  EXPECT_NE(saved->find("<FirmwareNumber>F1.2</FirmwareNumber>"), std::string::npos);
  EXPECT_FALSE(HasEvent(TraceGroup::PrinterInfo, 33));
  EXPECT_TRUE(HasEvent(TraceGroup::PrinterInfo, 32));
}

TEST_F(PrinterInfoTest, WithoutTheDiagnosticsFolderTheTextIsStillReturned) {
  PrinterInfo info;
  info.SetKeepXmlCopy(true);
  const auto text = info.ToXml();
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find(L"<CustomMonoChromePanelSupport>0</CustomMonoChromePanelSupport>"), std::wstring::npos);
  EXPECT_TRUE(HasEvent(TraceGroup::PrinterInfo, 33));
  EXPECT_EQ(Arg(TraceGroup::PrinterInfoError, 10, 0), "common\\PrinterInfo");
  EXPECT_FALSE(fs().Exists(L"c:\\ArdenDriverLog"));
}

}  // namespace
