// Registration against the real ETW calls: it must neither fail loudly nor emit without a session.
#include <gtest/gtest.h>

#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "DriverInstall/USBInstallService/diagnostics/TraceProvider.h"

TEST(TraceProviderWine, RegistersAndStaysQuietWithoutASession) {
  diag::RegisterTraceProvider();
  EXPECT_EQ(diag::g_traceControl.initialised.load(), &diag::g_traceControl);
  EXPECT_EQ(diag::g_traceControl.flags.load(), 0u);
  EXPECT_FALSE(diag::TraceOn(diag::TRACE_MAIN));
  std::uint32_t size = 16;
  EXPECT_EQ(diag::TraceControlCallback(7, &diag::g_traceControl, &size, nullptr), 87u);
  EXPECT_EQ(size, 0u);
}
