// The trace provider on the simulated machine: enable and disable through the control
// callback, flag gating, and the exact bytes of every argument kind.
#include <gtest/gtest.h>

#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "DriverInstall/USBInstallService/diagnostics/TraceProvider.h"
#include "platform/text.h"
#include "tests/support/SimTest.h"

// Events used only by these tests, one per flag and argument shape.
namespace diag {
template <>
struct TraceEventDef<TraceGroup::Utility, 9001> {
  static constexpr std::uint32_t flag = TRACE_MAIN;
  using Args = TraceArgs<I32>;
};
template <>
struct TraceEventDef<TraceGroup::Utility, 9002> {
  static constexpr std::uint32_t flag = TRACE_WARNING;
  using Args = TraceArgs<>;
};
template <>
struct TraceEventDef<TraceGroup::Utility, 9004> {
  static constexpr std::uint32_t flag = TRACE_DETAIL;
  using Args = TraceArgs<WStr>;
};
template <>
struct TraceEventDef<TraceGroup::Utility, 9008> {
  static constexpr std::uint32_t flag = TRACE_VERBOSE;
  using Args = TraceArgs<NStr>;
};
template <>
struct TraceEventDef<TraceGroup::Bidi, 9100> {
  static constexpr std::uint32_t flag = TRACE_MAIN;
  using Args = TraceArgs<I32, U64, Bool, NStr, WStr, NStr, WStr>;
};
}  // namespace diag

namespace {

using Bytes = std::vector<std::uint8_t>;

class TraceProviderTest : public SimTest {
 protected:
  void EmitOnePerFlag() {
    TRACE_EVENT(Utility, 9001, 5);
    TRACE_EVENT(Utility, 9002);
    TRACE_EVENT(Utility, 9004, L"path");
    TRACE_EVENT(Utility, 9008, "SUCCESS");
  }
  std::vector<std::uint16_t> Numbers() {
    std::vector<std::uint16_t> n;
    for (auto& e : etw().Events()) n.push_back(e.messageNumber);
    return n;
  }
};

TEST_F(TraceProviderTest, NoSessionEmitsNothing) {
  EmitOnePerFlag();
  EXPECT_TRUE(etw().Events().empty());
  EXPECT_EQ(machine.faults().CallCount("TraceMessage"), 0);
}

TEST_F(TraceProviderTest, EachFlagBitGatesItsOwnEvents) {
  struct Case {
    std::uint32_t flags;
    std::vector<std::uint16_t> expected;
  };
  for (const Case& c : std::vector<Case>{{0x1, {9001}},
                                         {0x2, {9002}},
                                         {0x4, {9004}},
                                         {0x8, {9008}},
                                         {0x9, {9001, 9008}},
                                         {0xF, {9001, 9002, 9004, 9008}},
                                         {0xF0, {}}}) {
    const auto logger = StartTrace(c.flags);
    EmitOnePerFlag();
    EXPECT_EQ(Numbers(), c.expected) << "flags " << c.flags;
    etw().StopSession(logger);
    etw().ClearEvents();
  }
}

TEST_F(TraceProviderTest, LevelHasNoEffect) {
  for (std::uint8_t level : {0, 1, 5, 255}) {
    const auto logger = StartTrace(0x8, level);
    EmitOnePerFlag();
    EXPECT_EQ(Numbers(), std::vector<std::uint16_t>{9008}) << "level " << int(level);
    EXPECT_EQ(diag::g_traceControl.level.load(), level);
    etw().StopSession(logger);
    etw().ClearEvents();
  }
}

TEST_F(TraceProviderTest, DisableStopsEventsAndClearsTheControlRecord) {
  const auto logger = StartTrace(0xF, 4);
  EXPECT_EQ(diag::g_traceControl.logger.load(), logger);
  etw().StopSession(logger);
  EXPECT_EQ(diag::g_traceControl.logger.load(), 0u);
  EXPECT_EQ(diag::g_traceControl.flags.load(), 0u);
  EXPECT_EQ(diag::g_traceControl.level.load(), 0);
  EmitOnePerFlag();
  EXPECT_TRUE(etw().Events().empty());
}

TEST_F(TraceProviderTest, UnknownControlRequestIsRefusedAndChangesNothing) {
  const auto logger = StartTrace(0x8);
  EXPECT_EQ(etw().SendControl(7, 0), 87u);
  EXPECT_EQ(diag::g_traceControl.logger.load(), logger);
  EXPECT_EQ(diag::g_traceControl.flags.load(), 0x8u);
}

TEST(TraceProviderRegistration, FailedRegistrationLeavesEveryEventOff) {
  sim::Machine machine;
  machine.faults().Inject("RegisterTraceGuidsW", {.error = 5});
  diag::RegisterTraceProvider();
  auto& etw = machine.Get<sim::Etw>();
  etw.StartSession(0xF);
  TRACE_EVENT(Utility, 9001, 5);
  TRACE_EVENT(Utility, 9008, "SUCCESS");
  EXPECT_FALSE(etw.ProviderRegistered());
  EXPECT_TRUE(etw.Events().empty());
}

TEST_F(TraceProviderTest, NothingIsEmittedBeforeRegistration) {
  StartTrace(0xF);
  diag::g_traceControl.initialised.store(nullptr);
  EmitOnePerFlag();
  EXPECT_TRUE(etw().Events().empty());
}

TEST_F(TraceProviderTest, ArgumentsCarryTheirExactBytes) {
  const auto logger = StartTrace(0x1);
  const char* nullNarrow = nullptr;
  const wchar_t* nullWide = nullptr;
  // U+1F600 is a surrogate pair in UTF-16.
  TRACE_EVENT(Bidi, 9100, 0x80070005u, 0x1122334455667788ull, true, "ab", std::wstring(L"a\u00f1\U0001F600"),
              nullNarrow, nullWide);
  auto events = etw().Events();
  ASSERT_EQ(events.size(), 1u);
  const auto& e = events[0];
  EXPECT_EQ(e.logger, logger);
  EXPECT_EQ(e.messageFlags, 0x2Bu);
  EXPECT_EQ(e.messageGuid, diag::MessageGuid(diag::TraceGroup::Bidi));
  EXPECT_EQ(e.messageNumber, 9100);
  ASSERT_EQ(e.arguments.size(), 7u);
  EXPECT_EQ(e.arguments[0], (Bytes{0x05, 0x00, 0x07, 0x80}));
  EXPECT_EQ(e.arguments[1], (Bytes{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(e.arguments[2], (Bytes{0x01}));
  EXPECT_EQ(e.arguments[3], (Bytes{'a', 'b', 0}));
  EXPECT_EQ(e.arguments[4], (Bytes{'a', 0, 0xF1, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}));
  EXPECT_EQ(e.arguments[5], (Bytes{'N', 'U', 'L', 'L', 0}));
  EXPECT_EQ(e.arguments[6], (Bytes{'N', 0, 'U', 0, 'L', 0, 'L', 0, 0, 0}));
}

TEST_F(TraceProviderTest, AFailingTraceMessageIsIgnored) {
  StartTrace(0x8);
  machine.faults().Inject("TraceMessage", {.error = 8, .times = 1});
  TRACE_EVENT(Utility, 9008, "lost");
  TRACE_EVENT(Utility, 9008, "kept");
  ASSERT_EQ(etw().Events().size(), 1u);
  EXPECT_EQ(etw().Events()[0].arguments[0], (Bytes{'k', 'e', 'p', 't', 0}));
}

}  // namespace
