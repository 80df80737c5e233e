// Registration against the real ETW calls: it must neither fail loudly nor emit without a
// session, and under the test's trace session (the suite's --trace-session run) it gets every
// flag, and every event reaches TraceMessage in its documented form.
#include <gtest/gtest.h>

#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "DriverInstall/USBInstallService/diagnostics/TraceProvider.h"
#include "tests/wine/TraceSessionStandIn.h"

TEST(TraceProviderWine, RegistersAndStaysQuietWithoutASession) {
  if (winetest::TraceSessionStandInActive()) GTEST_SKIP() << "the suite runs under a trace session";
  diag::RegisterTraceProvider();
  EXPECT_EQ(diag::g_traceControl.initialised.load(), &diag::g_traceControl);
  EXPECT_EQ(diag::g_traceControl.flags.load(), 0u);
  EXPECT_FALSE(diag::TraceOn(diag::TRACE_MAIN));
  std::uint32_t size = 16;
  EXPECT_EQ(diag::TraceControlCallback(7, &diag::g_traceControl, &size, nullptr), 87u);
  EXPECT_EQ(size, 0u);
}

// The figures count every message of the tests that ran before this one, and its own.
TEST(TraceProviderWine, UnderASessionEveryFlagIsOnAndEveryMessageIsWellFormed) {
  if (!winetest::TraceSessionStandInActive()) GTEST_SKIP() << "only in the suite's --trace-session run";
  const auto before = winetest::TraceSessionStandInFigures();
  EXPECT_EQ(diag::g_traceControl.logger.load(), before.logger);
  EXPECT_EQ(diag::g_traceControl.flags.load(), 0xFFFFFFFFu);
  EXPECT_EQ(diag::g_traceControl.level.load(), 5u);
  EXPECT_TRUE(diag::TraceOn(diag::TRACE_MAIN));
  TRACE_EVENT(Device, 12);
  const auto after = winetest::TraceSessionStandInFigures();
  EXPECT_GT(after.messages, before.messages);
  EXPECT_EQ(after.malformedMessages, 0u);
  EXPECT_EQ(after.foreignLoggerMessages, 0u);
  EXPECT_EQ(after.forwardedFailures, 0u);
  std::printf("trace session: %u messages, largest argument sum %u bytes\n", after.messages, after.largestArguments);
}
